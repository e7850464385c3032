#pragma once

#include "backend_api.h"
#include "model_manager.h"

#include <string>

/// The endpoints under /v1/local/models, for the app and the command line:
///   GET  /v1/local/models                 the list (see ModelManager::list)
///   POST /v1/local/models/mirror          {"mirror": "auto" | id}
///   POST /v1/local/models/NAME/install    {"mirror": …} optional
///   POST /v1/local/models/NAME/pause | cancel | remove | use
/// Every successful answer is the list as it is afterwards.
class LocalModelsApi {
public:
    explicit LocalModelsApi(ModelManager& manager)
        : m_manager(manager) {}

    static bool handles(const std::string& path);
    /// Never throws: failures are {"detail": …} answers.
    HttpReply handle(const std::string& method, const std::string& path, const std::string& body);

private:
    ModelManager& m_manager;
};
