#include "services/http_transport.h"

#include "async/resume_context.h"
#include "models/api_exceptions.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QUrl>
#include <cerrno>
#include <coroutine>
#include <curl/curl.h>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace {

/// One exchange on its way; shared by the awaiting caller and the transport
/// thread. Only the transport thread touches it until the caller resumes.
struct Transfer {
    HttpRequest request;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    /// The header block of the final answer has ended (a blank line after a
    /// status line that is not 1xx).
    bool headersComplete = false;
    bool tooLarge = false;
    /// The body device failed to give its bytes.
    bool bodyUnreadable = false;
    QByteArray answer;

    std::optional<HttpAnswer> result;
    std::exception_ptr failure;
    std::coroutine_handle<> caller;
    QObject* home = nullptr;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() { release(); }

    /// Lets the connection, the request and its body go (on the transport
    /// thread: freeing tens of megabytes is not for the caller's loop).
    void release() {
        if (easy) {
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        curl_slist_free_all(headers);
        headers = nullptr;
        request.body = std::monostate();
    }
};

bool hasBody(const HttpRequest& request) {
    return !std::holds_alternative<std::monostate>(request.body);
}

qint64 bodySize(const HttpRequest& request) {
    if (const auto* bytes = std::get_if<QByteArray>(&request.body)) {
        return bytes->size();
    }
    if (const auto* device = std::get_if<std::unique_ptr<QIODevice>>(&request.body)) {
        return (*device)->size();
    }
    return 0;
}

/// Hands curl the next part of a body read from a device.
size_t sendBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    QIODevice& device = *std::get<std::unique_ptr<QIODevice>>(transfer.request.body);
    const qint64 read = device.read(data, qint64(size * count));
    if (read < 0) {
        transfer.bodyUnreadable = true;
        return CURL_READFUNC_ABORT;
    }
    return size_t(read);
}

size_t receiveHeader(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const QByteArrayView line(data, qsizetype(size * count));
    if (line.startsWith("HTTP/")) {
        // A 100 Continue is followed by the real answer's own status line.
        transfer.headersComplete = false;
    } else if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        transfer.headersComplete = status >= 200;
    }
    return size * count;
}

size_t receiveBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const qint64 bytes = qint64(size * count);
    const qint64 needed = transfer.answer.size() + bytes;
    if (needed > transfer.request.maxAnswerBytes) {
        transfer.tooLarge = true;
        return 0; // anything but the count given stops the exchange
    }
    if (needed > transfer.answer.capacity()) {
        // The announced length when there is one; else doubling, never past
        // the limit, so the buffer stays within the limit plus nothing.
        curl_off_t announced = -1;
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        qint64 capacity = std::max(needed, 2 * qint64(transfer.answer.capacity()));
        if (announced >= needed) {
            capacity = announced;
        }
        transfer.answer.reserve(qsizetype(std::min(capacity, transfer.request.maxAnswerBytes)));
    }
    transfer.answer.append(data, qsizetype(bytes));
    return size * count;
}

/// Sets up the easy handle of @p transfer; false when curl refuses.
bool prepare(Transfer& transfer) {
    CURL* easy = curl_easy_init();
    if (!easy) {
        return false;
    }
    transfer.easy = easy;
    const HttpRequest& request = transfer.request;
    // Only the application's own Content-Type; curl's default Accept and its
    // Expect: 100-continue for large bodies are switched off.
    transfer.headers = curl_slist_append(transfer.headers, "Accept:");
    transfer.headers = curl_slist_append(transfer.headers, "Expect:");
    if (hasBody(request)) {
        transfer.headers = curl_slist_append(transfer.headers, "Content-Type: application/json");
    }
    bool ok = transfer.headers != nullptr;
    const auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, request.url.constData());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_HTTPHEADER, transfer.headers);
    set(CURLOPT_NOSIGNAL, 1L);
    // A connection of its own, closed at the end: never shared with another
    // exchange, and so never one that curl would re-send a request on.
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    // The whole exchange, measured by curl from its start.
    set(CURLOPT_TIMEOUT_MS, long(request.limit.count()));
    set(CURLOPT_CONNECTTIMEOUT_MS, long(request.limit.count()));
    set(CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.maxAnswerBytes));
    set(CURLOPT_ERRORBUFFER, transfer.errorText);
    set(CURLOPT_HEADERFUNCTION, &receiveHeader);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &receiveBody);
    set(CURLOPT_WRITEDATA, &transfer);
    if (const auto* bytes = std::get_if<QByteArray>(&request.body)) {
        // Sent from the caller's buffer as it is: no copy of the body.
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bytes->size()));
        set(CURLOPT_POSTFIELDS, bytes->constData());
    } else if (hasBody(request)) {
        // Read as it goes out, with its length announced up front.
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodySize(request)));
        set(CURLOPT_READFUNCTION, &sendBody);
        set(CURLOPT_READDATA, &transfer);
        // Large sends, as from a buffer in memory: a server that answers early
        // and closes (a 413) has its answer read rather than lost to the reset.
        set(CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024 * 1024);
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    return ok;
}

QString mebibytes(qint64 bytes) {
    return QString::number(double(bytes) / double(1 << 20), 'g', 4) + QStringLiteral(" MiB");
}

/// The failure for an exchange that ended with @p code.
std::exception_ptr failureOf(const Transfer& transfer, CURLcode code) {
    long osError = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &osError);
    const QString curlText =
        QString::fromUtf8(transfer.errorText[0] ? transfer.errorText : curl_easy_strerror(code));
    const bool reset = osError == ECONNRESET || osError == EPIPE;
    if (transfer.bodyUnreadable) {
        const auto& device = std::get<std::unique_ptr<QIODevice>>(transfer.request.body);
        return std::make_exception_ptr(std::runtime_error(device->errorString().toStdString()));
    }
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return std::make_exception_ptr(ApiTimeoutException(transfer.request.limit));
    case CURLE_COULDNT_RESOLVE_HOST:
        return std::make_exception_ptr(ApiNetworkException(
            QStringLiteral("Failed host lookup: '%1'").arg(QUrl::fromEncoded(transfer.request.url).host())));
    case CURLE_COULDNT_RESOLVE_PROXY:
        return std::make_exception_ptr(ApiNetworkException(curlText));
    case CURLE_COULDNT_CONNECT:
        switch (osError) {
        case ECONNREFUSED:
            if (isThisMachine(QUrl::fromEncoded(transfer.request.url).host())) {
                return std::make_exception_ptr(ApiLocalServiceDownException());
            }
            return std::make_exception_ptr(ApiNetworkException(QStringLiteral("Connection refused")));
        case ENETUNREACH:
            return std::make_exception_ptr(ApiNetworkException(QStringLiteral("Network is unreachable")));
        case EHOSTUNREACH:
            return std::make_exception_ptr(ApiNetworkException(QStringLiteral("No route to host")));
        default:
            return std::make_exception_ptr(ApiNetworkException(curlText));
        }
    case CURLE_FILESIZE_EXCEEDED:
        return std::make_exception_ptr(
            ApiTransportException(QStringLiteral("Answer larger than %1, not read")
                                      .arg(mebibytes(transfer.request.maxAnswerBytes))));
    default:
        break;
    }
    if (transfer.tooLarge) {
        return std::make_exception_ptr(
            ApiTransportException(QStringLiteral("Answer larger than %1, reading stopped")
                                      .arg(mebibytes(transfer.request.maxAnswerBytes))));
    }
    if (reset && (code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR)) {
        return std::make_exception_ptr(ApiNetworkException(QStringLiteral("Connection reset by peer")));
    }
    switch (code) {
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
        return std::make_exception_ptr(ApiTransportException(
            transfer.headersComplete ? QStringLiteral("Connection closed while receiving data")
                                     : QStringLiteral("Connection closed before full header was received")));
    default:
        return std::make_exception_ptr(ApiTransportException(curlText));
    }
}

/// Whether the server gave its final answer while the body was still being
/// sent, and then stopped the exchange (a 413 for an upload it would not
/// take, say): that answer is the outcome, not the broken connection.
bool answeredBeforeBodySent(const Transfer& transfer, CURLcode code) {
    if (!hasBody(transfer.request) || !transfer.headersComplete) {
        return false;
    }
    if (code != CURLE_SEND_ERROR && code != CURLE_RECV_ERROR && code != CURLE_PARTIAL_FILE) {
        return false;
    }
    curl_off_t sent = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_SIZE_UPLOAD_T, &sent);
    return sent < bodySize(transfer.request);
}

/// The thread that runs every exchange, and curl's multi handle it drives.
class Engine {
public:
    static Engine& instance() {
        static Engine engine;
        return engine;
    }

    void submit(std::shared_ptr<Transfer> transfer) {
        {
            const std::lock_guard lock(m_mutex);
            m_incoming.push_back(std::move(transfer));
        }
        curl_multi_wakeup(m_multi);
    }

private:
    Engine() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_multi = curl_multi_init();
        m_thread = std::thread([this] { loop(); });
        // Stopped while the application object still exists: no exchange may
        // finish into a loop that is gone.
        qAddPostRoutine([] { instance().stop(); });
    }

    ~Engine() {
        stop();
        curl_multi_cleanup(m_multi);
    }

    /// Ends the thread; exchanges still under way are dropped unanswered.
    void stop() {
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return;
            }
            m_stopping = true;
        }
        curl_multi_wakeup(m_multi);
        m_thread.join();
        for (auto& [easy, transfer] : m_running) {
            curl_multi_remove_handle(m_multi, easy);
            transfer->release();
        }
        m_running.clear();
    }

    void loop() {
        for (;;) {
            std::deque<std::shared_ptr<Transfer>> incoming;
            {
                const std::lock_guard lock(m_mutex);
                if (m_stopping) {
                    return;
                }
                incoming.swap(m_incoming);
            }
            for (std::shared_ptr<Transfer>& transfer : incoming) {
                start(std::move(transfer));
            }
            int running = 0;
            curl_multi_perform(m_multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
                if (message->msg == CURLMSG_DONE) {
                    finish(message->easy_handle, message->data.result);
                }
            }
            // Sleeps until a socket is ready, curl's next timer, or a wake-up.
            curl_multi_poll(m_multi, nullptr, 0, 60'000, nullptr);
        }
    }

    void start(std::shared_ptr<Transfer> transfer) {
        if (!prepare(*transfer) || curl_multi_add_handle(m_multi, transfer->easy) != CURLM_OK) {
            transfer->failure = std::make_exception_ptr(
                ApiTransportException(QStringLiteral("The HTTP client could not start the request")));
            resume(std::move(transfer));
            return;
        }
        CURL* easy = transfer->easy;
        m_running.emplace(easy, std::move(transfer));
    }

    void finish(CURL* easy, CURLcode code) {
        const auto found = m_running.find(easy);
        if (found == m_running.end()) {
            return;
        }
        std::shared_ptr<Transfer> transfer = std::move(found->second);
        m_running.erase(found);
        curl_multi_remove_handle(m_multi, easy);

        if (code == CURLE_OK || answeredBeforeBodySent(*transfer, code)) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            const char* contentType = nullptr;
            curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &contentType);
            transfer->result = HttpAnswer{int(status), QByteArray(contentType), std::move(transfer->answer)};
        } else {
            transfer->failure = failureOf(*transfer, code);
        }
        transfer->release();
        resume(std::move(transfer));
    }

    /// Continues the caller on its own thread.
    static void resume(std::shared_ptr<Transfer> transfer) {
        QObject* home = transfer->home;
        QMetaObject::invokeMethod(
            home, [transfer = std::move(transfer)] { transfer->caller.resume(); }, Qt::QueuedConnection);
    }

    CURLM* m_multi = nullptr;
    std::mutex m_mutex;
    std::deque<std::shared_ptr<Transfer>> m_incoming;
    bool m_stopping = false;
    /// Exchanges under way; only the transport thread touches it.
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> m_running;
    std::thread m_thread;
};

/// Hands a transfer to the engine and suspends the caller until it ends.
struct Exchange {
    std::shared_ptr<Transfer> transfer;

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> caller) {
        transfer->caller = caller;
        transfer->home = &threadResumeContext();
        Engine::instance().submit(transfer);
    }

    HttpAnswer await_resume() {
        if (transfer->failure) {
            std::rethrow_exception(transfer->failure);
        }
        return std::move(*transfer->result);
    }
};

} // namespace

namespace HttpTransport {

QCoro::Task<HttpAnswer> exchange(HttpRequest request) {
    auto transfer = std::make_shared<Transfer>();
    transfer->request = std::move(request);
    // Named first: g++ 12 destroys a temporary inside a co_await expression twice.
    Exchange awaiting{std::move(transfer)};
    co_return co_await awaiting;
}

} // namespace HttpTransport

bool isThisMachine(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
