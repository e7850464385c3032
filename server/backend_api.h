#pragma once

#include "providers.h"
#include "recording_worker.h"
#include "request_body.h"
#include "server_database.h"

#include <string>

/// An answer: status, content type and body.
struct HttpReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
};

/// Every endpoint of the backend protocol, apart from the HTTP library: a
/// method, a path and a body come in, an answer goes out. Failures become
/// {"detail": …} answers; `handle` never throws.
class BackendApi {
public:
    /// `providerBudget`: how long a provider may take for a request, counted
    /// from its arrival.
    BackendApi(ServerDatabase& database, Providers& providers, RecordingWorker& worker,
               std::chrono::seconds providerBudget)
        : m_database(database)
        , m_providers(providers)
        , m_worker(worker)
        , m_providerBudget(providerBudget) {}

    /// `receivedAt`: when the whole request had arrived.
    HttpReply handle(const std::string& method, const std::string& path, std::string body,
                     Deadline receivedAt = std::chrono::steady_clock::now());

    /// Whether answering may wait on a remote provider: such requests take turns
    /// in their own bounded set of workers, so that they never hold up the rest.
    [[nodiscard]] bool mayCallProvider(const std::string& path) const;

    /// {"detail": detail} with `status`.
    static HttpReply detail(int status, const std::string& detail);

private:
    HttpReply route(const std::string& method, const std::string& path, std::string body, Deadline deadline);
    nlohmann::ordered_json health() const;
    nlohmann::ordered_json transcribe(RequestBody& body, Deadline deadline);
    nlohmann::ordered_json polish(RequestBody& body, Deadline deadline);
    nlohmann::ordered_json translate(RequestBody& body, Deadline deadline);
    nlohmann::ordered_json speakEdit(RequestBody& body, Deadline deadline);
    nlohmann::ordered_json processRecording(RequestBody& body, Deadline deadline);
    nlohmann::ordered_json session(const std::string& id) const;
    AudioClip audioOf(const RequestBody& body, std::string encoded) const;

    ServerDatabase& m_database;
    Providers& m_providers;
    RecordingWorker& m_worker;
    std::chrono::seconds m_providerBudget;
};
