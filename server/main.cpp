// pelkora-server: the local reference backend. Speaks the app's backend protocol
// over HTTP on loopback; see `pelkora-server --help` and its /admin page.
#include "backend_api.h"
#include "server_options.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <httplib.h>
#include <optional>
#include <pthread.h>

namespace {

constexpr size_t kMaxBodyBytes = 64u * 1024 * 1024;

nlohmann::ordered_json loadHistoryFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the history file " + path);
    auto items = nlohmann::ordered_json::parse(in, nullptr, false);
    if (items.is_discarded())
        throw std::runtime_error("the history file " + path + " is not valid JSON");
    try {
        checkHistory(items);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("the history file " + path + ": " + e.what());
    }
    return items;
}

void answer(httplib::Response& res, const HttpReply& reply) {
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType.c_str());
}

constexpr const char* kTooLarge = "请求体超过 64 MiB 上限。";

// Reads a POST body of at most kMaxBodyBytes and hands it to the API. A longer
// body is read to its end and dropped, so that the client gets the answer rather
// than a broken connection (the library does the same when the announced length
// is too large, and then reports 413 in `res.status`). Form uploads are read and
// dropped too: the protocol only takes JSON.
HttpReply handlePost(BackendApi& api, const httplib::Request& req, const httplib::Response& res,
                     const httplib::ContentReader& read) {
    std::string body;
    bool tooLarge = false;
    bool complete = false;
    if (req.is_multipart_form_data()) {
        complete = read([](const httplib::MultipartFormData&) { return true; },
                        [](const char*, size_t) { return true; });
    } else {
        complete = read([&](const char* data, size_t length) {
            tooLarge = tooLarge || body.size() + length > kMaxBodyBytes;
            if (tooLarge)
                std::string().swap(body);
            else
                body.append(data, length);
            return true;
        });
    }
    if (tooLarge || (!complete && res.status == 413))
        return BackendApi::detail(413, kTooLarge);
    if (!complete)
        return BackendApi::detail(400, "请求体不完整。");
    return api.handle(req.method, req.path, body);
}

void installRoutes(httplib::Server& server, BackendApi& api) {
    const auto forward = [&api](const httplib::Request& req, httplib::Response& res) {
        answer(res, api.handle(req.method, req.path, req.body));
    };
    server.Get(".*", forward);
    server.Put(".*", forward);
    server.Patch(".*", forward);
    server.Delete(".*", forward);
    server.Options(".*", forward);
    // POST bodies are read here rather than by the library, which would cap
    // bodies labelled as web forms at 8 KiB and parse them.
    server.Post(".*",
                [&api](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& read) { answer(res, handlePost(api, req, res, read)); });

    // Answers the HTTP layer makes by itself (oversized or unreadable requests)
    // get a JSON detail like every other failure.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty())
            return;
        answer(res, BackendApi::detail(res.status, res.status == 413   ? kTooLarge
                                                   : res.status == 404 ? "Not Found"
                                                                       : "请求无法处理（HTTP 格式有误）。"));
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        answer(res, BackendApi::detail(500, "服务器内部错误。"));
    });
    // Method, path and status only: bodies carry audio and the user's texts.
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
}

int serve(const ServerOptions& options, const sigset_t& stopSignals) {
    Providers providers = Providers::fromEnvironment();
    ServerDatabase database(options.database);
    if (const int interrupted = database.failUnfinishedSessions())
        std::fprintf(
            stderr, "pelkora-server: %d recording session(s) left unfinished by the last run marked failed\n",
            interrupted);
    database.replaceHistory(options.historyFile.empty() ? nlohmann::ordered_json::array()
                                                        : loadHistoryFile(options.historyFile));
    RecordingWorker worker(database, *providers.recognizer, *providers.language);
    BackendApi api(database, providers, worker);

    httplib::Server server;
    server.set_payload_max_length(kMaxBodyBytes);
    installRoutes(server, api);
    // The library's default also shares the port with any other listener
    // (SO_REUSEPORT): a second server would then silently take half of the
    // first one's requests. Only a quick restart's lingering port is reused.
    server.set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const int port = options.port == 0
                         ? server.bind_to_any_port(options.host)
                         : (server.bind_to_port(options.host, options.port) ? options.port : -1);
    if (port < 0) {
        std::fprintf(stderr,
                     "pelkora-server: cannot listen on %s port %d (in use, or not an address of this host)\n",
                     options.host.c_str(), options.port);
        return 1;
    }
    if (!isLoopbackHost(options.host))
        std::fprintf(
            stderr,
            "pelkora-server: WARNING: listening on %s, which is not a loopback address. This server has "
            "no authentication: anyone who can reach it can use it, and the providers configured for it.\n",
            options.host.c_str());
    const bool ipv6 = options.host.find(':') != std::string::npos && options.host.front() != '[';
    std::printf("pelkora-server listening on http://%s%s%s:%d (asr: %s, llm: %s)\n", ipv6 ? "[" : "",
                options.host.c_str(), ipv6 ? "]" : "", port, providers.recognizer->name().c_str(),
                providers.language->name().c_str());
    std::fflush(stdout);

    std::thread watcher([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    });
    const bool served = server.listen_after_bind();
    // Wakes the watcher if the server ended on its own.
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    return served ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    ServerOptions options;
    try {
        options = parseServerOptions(argc, argv, portOfUrl(PELKORA_API_BASE_URL));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "pelkora-server: %s\n\n%s", e.what(), kServerUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kServerUsage, stdout);
        return 0;
    }

    // SIGINT and SIGTERM stop the server cleanly: blocked in every thread, and
    // awaited by one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        return serve(options, stopSignals);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelkora-server: %s\n", e.what());
        return 1;
    }
}
