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
    BackendApi(ServerDatabase& database, Providers& providers, RecordingWorker& worker)
        : m_database(database)
        , m_providers(providers)
        , m_worker(worker) {}

    HttpReply handle(const std::string& method, const std::string& path, const std::string& body);

    /// {"detail": detail} with `status`.
    static HttpReply detail(int status, const std::string& detail);

private:
    HttpReply route(const std::string& method, const std::string& path, const std::string& body);
    nlohmann::ordered_json health() const;
    nlohmann::ordered_json transcribe(const RequestBody& body);
    nlohmann::ordered_json polish(const RequestBody& body);
    nlohmann::ordered_json translate(const RequestBody& body);
    nlohmann::ordered_json speakEdit(const RequestBody& body);
    nlohmann::ordered_json processRecording(const RequestBody& body);
    nlohmann::ordered_json session(const std::string& id) const;
    AudioClip audioOf(const RequestBody& body, std::string encoded) const;

    ServerDatabase& m_database;
    Providers& m_providers;
    RecordingWorker& m_worker;
};
