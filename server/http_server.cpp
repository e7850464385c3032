#include "http_server.h"

#include "request_log.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <limits>
#include <list>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kMaxBodyBytes = 64u * 1024 * 1024;
// A body over the cap is still read and dropped, up to this much, so that the
// client gets to read the 413 instead of a reset connection.
constexpr uint64_t kMaxDrainBytes = 2 * kMaxBodyBytes;
constexpr auto kFirstHeaderTime = std::chrono::seconds(5);
constexpr auto kKeepAliveIdle = std::chrono::seconds(2);
// A body, and an answer, may take this long plus one second per 64 KiB: a
// client that sends or reads slower than that is cut off.
constexpr auto kTransferGrace = std::chrono::seconds(5);
constexpr uint64_t kMinBytesPerSecond = 64 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr uint32_t kHeaderLimit = 16 * 1024;
constexpr size_t kChunkBytes = 64 * 1024;
// Far beyond what the app opens; well within the process's descriptors.
constexpr size_t kMaxConnections = 1000;
// Connections waiting for a request beyond this many are closed, the one that
// has waited longest first: idle ones cannot crowd out the requests to come.
constexpr size_t kMaxIdleConnections = 64;

constexpr const char* kTooLarge = "请求体超过 64 MiB 上限。";
constexpr const char* kMalformed = "请求无法处理（HTTP 格式有误）。";
constexpr const char* kIncomplete = "请求体不完整：少于 Content-Length 所说的长度，或者传得太慢。";
constexpr const char* kEncoded =
    "请求体不能压缩或另行编码（Content-Encoding / Transfer-Encoding）：请直接发送 JSON。";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

Clock::duration transferTime(uint64_t bytes) {
    return kTransferGrace + std::chrono::milliseconds(bytes * 1000 / kMinBytesPerSecond);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The target's path with %XX decoded, the query left off.
std::string decodedPath(std::string_view target) {
    target = target.substr(0, target.find('?'));
    std::string path;
    path.reserve(target.size());
    for (size_t i = 0; i < target.size(); ++i) {
        const int high = target[i] == '%' && i + 2 < target.size() ? hexValue(target[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(target[i + 2]) : -1;
        if (low >= 0) {
            path.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            path.push_back(target[i]);
        }
    }
    return path;
}

std::optional<std::string> field(const http::request_header<>& header, http::field name) {
    const auto it = header.find(name);
    return it == header.end() ? std::nullopt : std::optional(std::string(it->value()));
}

} // namespace

namespace {
class Connection;
}

struct HttpServer::State {
    // Declared before the context, whose end destroys the connections it still holds.
    std::atomic<size_t> connections{0};
    /// The connections waiting for a request, the one that has waited longest first.
    std::list<std::weak_ptr<Connection>> idle;
    Screen screen;
    Dispatch dispatch;
    asio::io_context context{1};
    tcp::acceptor acceptor{context};

    void accept();
};

namespace {

// One client connection: reads requests one after another, each within its
// deadlines, and writes their answers.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, HttpServer::State& server)
        : m_server(server)
        , m_socket(std::move(socket))
        , m_timer(m_socket.get_executor()) {
        ++m_server.connections;
    }
    ~Connection() {
        leaveIdle();
        --m_server.connections;
    }

    void start() { readHeader(kFirstHeaderTime); }

private:
    // Past `at`, the operation in progress is cancelled and the connection ends.
    void expireAt(Clock::time_point at) {
        const uint64_t generation = ++m_timerGeneration;
        m_timer.expires_at(at);
        m_timer.async_wait([weak = weak_from_this(), generation](beast::error_code ec) {
            const auto self = weak.lock();
            if (ec || !self || self->m_timerGeneration != generation)
                return;
            self->m_timedOut = true;
            self->m_socket.cancel(ec);
        });
    }
    void disarm() {
        ++m_timerGeneration;
        m_timer.cancel();
    }

    void readHeader(Clock::duration patience) {
        m_parser.emplace();
        m_parser->header_limit(kHeaderLimit);
        // The cap is applied while reading, see keep(). (Boost 1.74 takes
        // `boost::none` here for a limit that every length exceeds.)
        m_parser->body_limit(std::numeric_limits<uint64_t>::max());
        m_head = {};
        m_body.clear();
        m_received = 0;
        m_early.reset();
        expireAt(Clock::now() + patience);
        enterIdle();
        http::async_read_header(
            m_socket, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
    }

    static bool endedByPeerOrClock(beast::error_code ec) {
        return ec == http::error::end_of_stream || ec == http::error::partial_message ||
               ec == asio::error::eof || ec == asio::error::operation_aborted ||
               ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
    }

    // Waiting for a request: counted among the idle, and the one that has
    // waited longest closed when there are too many.
    void enterIdle() {
        leaveIdle();
        m_idle = m_server.idle.insert(m_server.idle.end(), weak_from_this());
        if (m_server.idle.size() > kMaxIdleConnections) {
            const std::shared_ptr<Connection> oldest = m_server.idle.front().lock();
            m_server.idle.pop_front();
            if (oldest) {
                oldest->m_idle.reset();
                oldest->close();
            }
        }
    }
    void leaveIdle() {
        if (m_idle) {
            m_server.idle.erase(*m_idle);
            m_idle.reset();
        }
    }

    void onHeader(beast::error_code ec) {
        leaveIdle();
        if (ec == http::error::header_limit)
            return answerAndClose(431, "请求头过大。");
        if (ec && (m_timedOut || endedByPeerOrClock(ec)))
            return close();
        if (ec)
            return answerAndClose(400, kMalformed);

        const auto& header = m_parser->get();
        m_head.method = std::string(header.method_string());
        const auto target = header.target();
        m_head.path = decodedPath({target.data(), target.size()});
        m_head.host = field(header, http::field::host);
        m_head.origin = field(header, http::field::origin);
        beast::error_code peerError;
        const auto peer = m_socket.remote_endpoint(peerError);
        auto address = peer.address();
        if (address.is_v6() && address.to_v6().is_v4_mapped())
            address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
        m_head.fromLoopback = !peerError && address.is_loopback();
        m_keepAlive = m_parser->keep_alive();
        if (header.count(http::field::host) > 1 || header.count(http::field::origin) > 1)
            return answerAndClose(400, kMalformed);

        m_early = m_server.screen(m_head);
        const auto encoding = field(header, http::field::content_encoding);
        const auto transfer = field(header, http::field::transfer_encoding);
        const bool encoded = (encoding && !beast::iequals(*encoding, "identity")) ||
                             (transfer && !beast::iequals(*transfer, "chunked"));
        if (!m_early && encoded)
            m_early = BackendApi::detail(415, kEncoded);
        const auto length = m_parser->content_length();
        if (!m_early && length && *length > kMaxBodyBytes)
            m_early = BackendApi::detail(413, kTooLarge);

        if (m_parser->is_done())
            return finishRequest();
        // A client that waits for leave to send its body only gets the refusal,
        // and so does one that announces more than is worth reading.
        const auto expect = field(header, http::field::expect);
        const bool waits = expect && beast::iequals(*expect, "100-continue");
        if (m_early && (waits || (length && *length > kMaxDrainBytes))) {
            m_keepAlive = false;
            return answer(std::move(*m_early));
        }
        m_bodyStart = Clock::now();
        if (!m_early && length)
            m_body.reserve(*length);
        if (!waits)
            return readBody();
        expireAt(Clock::now() + kTransferGrace);
        asio::async_write(m_socket, asio::buffer(kContinue.data(), kContinue.size()),
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec)
                                  return self->close();
                              self->readBody();
                          });
    }

    void readBody() {
        if (m_chunk.empty())
            m_chunk.resize(kChunkBytes);
        auto& body = m_parser->get().body();
        body.data = m_chunk.data();
        body.size = m_chunk.size();
        expireAt(m_bodyStart + transferTime(m_received));
        http::async_read_some(
            m_socket, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->onBody(ec); });
    }

    void onBody(beast::error_code ec) {
        if (ec == http::error::need_buffer)
            ec = {};
        keep(m_chunk.size() - m_parser->get().body().size);
        if (ec && (m_timedOut || endedByPeerOrClock(ec)))
            return answerAndClose(400, kIncomplete);
        if (ec)
            return answerAndClose(400, kMalformed);
        if (m_parser->is_done())
            return finishRequest();
        if (m_received > kMaxDrainBytes)
            return answerAndClose(413, kTooLarge);
        readBody();
    }

    // Takes `bytes` of body from the chunk, or drops them once the request has
    // been refused or has grown past the cap.
    void keep(size_t bytes) {
        m_received += bytes;
        if (m_early)
            return;
        if (m_body.size() + bytes > kMaxBodyBytes) {
            std::string().swap(m_body);
            m_early = BackendApi::detail(413, kTooLarge);
            return;
        }
        m_body.append(m_chunk.data(), bytes);
    }

    void finishRequest() {
        disarm();
        std::vector<char>().swap(m_chunk);
        if (m_early)
            return answer(std::move(*m_early));
        HttpRequest request{m_head, std::move(m_body), Clock::now()};
        m_server.dispatch(std::move(request), [self = shared_from_this()](HttpReply reply) {
            asio::post(self->m_socket.get_executor(),
                       [self, reply = std::move(reply)]() mutable { self->answer(std::move(reply)); });
        });
    }

    void answerAndClose(int status, const char* detail) {
        m_keepAlive = false;
        answer(BackendApi::detail(status, detail));
    }

    void answer(HttpReply reply) {
        m_response.emplace(static_cast<http::status>(reply.status), 11);
        m_response->set(http::field::content_type, reply.contentType);
        m_response->keep_alive(m_keepAlive);
        const size_t size = reply.body.size();
        if (m_head.method == "HEAD") {
            m_response->content_length(size);
        } else {
            m_response->body() = std::move(reply.body);
            m_response->prepare_payload();
        }
        m_status = reply.status;
        expireAt(Clock::now() + transferTime(size));
        http::async_write(m_socket, *m_response,
                          [self = shared_from_this()](beast::error_code ec, size_t) { self->onWritten(ec); });
    }

    void onWritten(beast::error_code ec) {
        // Method, path and status only: bodies carry audio and the user's texts.
        if (!m_head.method.empty())
            std::fprintf(stderr, "%s %s %d\n", m_head.method.c_str(), printablePath(m_head.path).c_str(),
                         m_status);
        m_response.reset();
        if (ec)
            return close();
        if (!m_keepAlive)
            return linger();
        readHeader(kKeepAliveIdle);
    }

    // Closing while the client still sends would reset the connection, and a
    // reset can destroy the answer before the client has read it: stop sending,
    // and read and drop what still comes for a moment before closing.
    void linger() {
        beast::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        m_chunk.resize(kChunkBytes);
        expireAt(Clock::now() + kLingerTime);
        drain();
    }
    void drain() {
        m_socket.async_read_some(asio::buffer(m_chunk),
                                 [self = shared_from_this()](beast::error_code ec, size_t) {
                                     if (ec)
                                         return self->close();
                                     self->drain();
                                 });
    }

    void close() {
        leaveIdle();
        disarm();
        beast::error_code ignored;
        m_socket.close(ignored);
    }

    HttpServer::State& m_server;
    std::optional<std::list<std::weak_ptr<Connection>>::iterator> m_idle; // while waiting for a request
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    uint64_t m_timerGeneration = 0;
    bool m_timedOut = false;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::buffer_body>> m_parser;
    RequestHead m_head;
    bool m_keepAlive = false;
    std::optional<HttpReply> m_early; // decided before the body was read
    std::vector<char> m_chunk;        // only while a body is being read
    std::string m_body;
    uint64_t m_received = 0;
    Clock::time_point m_bodyStart;
    std::optional<http::response<http::string_body>> m_response;
    int m_status = 0;
};

} // namespace

void HttpServer::State::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!acceptor.is_open())
            return;
        if (!ec && connections < kMaxConnections)
            std::make_shared<Connection>(std::move(socket), *this)->start();
        accept();
    });
}

HttpServer::HttpServer(Screen screen, Dispatch dispatch)
    : m_state(std::make_shared<State>()) {
    m_state->screen = std::move(screen);
    m_state->dispatch = std::move(dispatch);
}

HttpServer::~HttpServer() = default;

int HttpServer::bind(const std::string& host, int port) {
    const std::string name =
        host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
    beast::error_code ec;
    tcp::resolver resolver(m_state->context);
    const auto endpoints = resolver.resolve(name, std::to_string(port), tcp::resolver::passive, ec);
    if (ec || endpoints.empty())
        return -1;
    const tcp::endpoint endpoint = endpoints.begin()->endpoint();
    auto& acceptor = m_state->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    // Only a quick restart's lingering port is reused; never a port that
    // another listener holds.
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        acceptor.close(ec);
        return -1;
    }
    return acceptor.local_endpoint().port();
}

void HttpServer::run() {
    m_state->accept();
    m_state->context.run();
}

void HttpServer::stop() {
    m_state->context.stop();
}
