#pragma once

#include "backend_api.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

/// A request whose header has arrived: what decides whether it is read at all.
struct RequestHead {
    std::string method;
    std::string path; // percent-decoded, without the query
    std::optional<std::string> host;
    std::optional<std::string> origin;
    /// Whether the connection comes from this machine (a loopback address).
    bool fromLoopback = false;
};

/// A whole request, ready to be answered.
struct HttpRequest {
    RequestHead head;
    std::string body;
    Deadline receivedAt;
};

/// The HTTP side of pelkora-server: HTTP/1.1 with keep-alive on one thread
/// that waits on every connection at once, so that a slow or idle client costs
/// a socket and never a worker. Every request is held to its deadlines: the
/// header within a few seconds, the body at a minimum rate, the answer read by
/// the client at a minimum rate; an idle kept-alive connection is closed after
/// a short while. Bodies are capped at 64 MiB (413) and must not be encoded
/// (415); a cut-off body is answered 400.
class HttpServer {
public:
    /// Decides on a request from its header alone (on the network thread; must
    /// be quick): an answer, or nullopt to read the body and dispatch it.
    using Screen = std::function<std::optional<HttpReply>(const RequestHead&)>;
    /// Answers a whole request by calling `done` once, from any thread; may
    /// hand the work to other threads.
    using Dispatch = std::function<void(HttpRequest request, std::function<void(HttpReply)> done)>;

    HttpServer(Screen screen, Dispatch dispatch);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Listens on `host` (an address) and `port` (0: any free one). The port,
    /// or -1 when it cannot (in use, not an address of this host). A port that
    /// another listener holds is never shared.
    int bind(const std::string& host, int port);
    /// Serves on the calling thread until `stop`.
    void run();
    /// From any thread: stops accepting and serving; `run` returns. Answers
    /// still being worked on are dropped with their connections.
    void stop();

    /// The network side; only its own file knows it.
    struct State;

private:
    std::shared_ptr<State> m_state;
};
