// pelkora-server under clients that misbehave: slow, idle, hostile or from a web
// page, and providers that never answer. All traffic stays on loopback, every
// loop is bounded in count and time.
#include "loopback_socket.h"
#include "server_database.h"
#include "server_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using nlohmann::ordered_json;

namespace {

// Whether the server closed `fd` (a read sees the end) within `ms`.
bool closedByServer(int fd, int ms) {
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[4096];
    while (true) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            return true;
        if (got < 0)
            return false; // timed out
    }
}

// A provider that takes connections and never answers: a listening socket
// that nobody accepts from (the kernel completes the connections).
class SilentProvider {
public:
    SilentProvider() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 64);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentProvider() { ::close(m_fd); }
    [[nodiscard]] QString url() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A provider that answers every request with `head` and then `chunk` over and
// over, until the server hangs up or `sends` chunks went out (0: no end).
class FloodingProvider {
public:
    FloodingProvider(std::string head, std::string chunk, int pauseMs = 0)
        : m_head(std::move(head))
        , m_chunk(std::move(chunk))
        , m_pauseMs(pauseMs) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FloodingProvider() {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    [[nodiscard]] QString url() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_port); }

private:
    void serve() {
        while (!m_stop) {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return;
            char request[65536];
            ::recv(client, request, sizeof request, 0); // the request's start is enough
            bool open = ::send(client, m_head.data(), m_head.size(), MSG_NOSIGNAL) > 0;
            while (open && !m_stop) {
                open = ::send(client, m_chunk.data(), m_chunk.size(), MSG_NOSIGNAL) > 0;
                if (m_pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(m_pauseMs));
            }
            ::close(client);
        }
    }

    std::string m_head;
    std::string m_chunk;
    int m_pauseMs;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// A 16-bit mono PCM WAV file of silence.

std::string transcribeBody() {
    return ordered_json{{"language", "zh-CN"},
                        {"mime_type", "audio/wav"},
                        {"duration_ms", 500},
                        {"audio_base64", speechWav(0.5).toBase64().toStdString()}}
        .dump();
}

std::string detailOf(const std::string& body) {
    const auto answer = ordered_json::parse(body, nullptr, false);
    return answer.is_object() && answer["detail"].is_string() ? answer["detail"].get<std::string>() : "";
}

QByteArray bodyOf(const QByteArray& answer) {
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

qint64 statusKb(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

} // namespace

class TestServerResilience : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void addressing_data();
    void addressing();
    void malformedRequests_data();
    void malformedRequests();
    void forgedLogLines();
    void slowAndIdleClients();
    void hungProvider();
    void deeplyNestedBody();
    void wideBodies_data();
    void wideBodies();
    void floodingProvider_data();
    void floodingProvider();
    void fullRecordingQueue();
    void manyIdleConnections();
    void damagedStoredSegments();

private:
    // One server for the tables: it must keep answering after every row.
    std::unique_ptr<ServerProcess> m_shared;
};

void TestServerResilience::initTestCase() {
    m_shared = std::make_unique<ServerProcess>();
    QVERIFY(m_shared->waitUntilListening());
}

void TestServerResilience::cleanupTestCase() {
    m_shared.reset();
}

void TestServerResilience::addressing_data() {
    QTest::addColumn<QByteArray>("head"); // request line and headers; PORT stands for the server's port
    QTest::addColumn<int>("status");

    const QByteArray polish = "POST /v1/polish HTTP/1.1\r\nContent-Type: text/plain\r\n";
    QTest::newRow("loopback address")
        << QByteArray("GET /health HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n") << 200;
    QTest::newRow("localhost") << QByteArray("GET /health HTTP/1.1\r\nHost: localhost:PORT\r\n") << 200;
    QTest::newRow("IPv6 loopback") << QByteArray("GET /health HTTP/1.1\r\nHost: [::1]:PORT\r\n") << 200;
    QTest::newRow("no Host at all") << QByteArray("GET /health HTTP/1.0\r\n") << 200;
    QTest::newRow("a name pointed at loopback")
        << QByteArray("GET /v1/history HTTP/1.1\r\nHost: rebind.example:PORT\r\n") << 421;
    QTest::newRow("a name that starts like a loopback address")
        << QByteArray("GET /admin HTTP/1.1\r\nHost: 127.0.0.1.rebind.example\r\n") << 421;
    QTest::newRow("cross-site form") << polish + "Host: 127.0.0.1:PORT\r\nOrigin: https://page.example\r\n"
                                     << 403;
    QTest::newRow("sandboxed page") << polish + "Host: 127.0.0.1:PORT\r\nOrigin: null\r\n" << 403;
    QTest::newRow("page on another loopback port")
        << polish + "Host: 127.0.0.1:PORT\r\nOrigin: http://127.0.0.1:1\r\n"
        << 403;
    QTest::newRow("the server's own origin")
        << polish + "Host: 127.0.0.1:PORT\r\nOrigin: http://127.0.0.1:PORT\r\n"
        << 200;
    QTest::newRow("the app (no Origin)") << polish + "Host: 127.0.0.1:PORT\r\n" << 200;
}

void TestServerResilience::addressing() {
    QFETCH(QByteArray, head);
    QFETCH(int, status);

    const QByteArray port = QByteArray::number(m_shared->port());
    const QByteArray body = head.startsWith("POST") ? R"({"text":"你好"})" : "";
    const QByteArray request = QByteArray(head).replace("PORT", port) +
                               "Content-Length: " + QByteArray::number(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body;
    const QByteArray answer = rawExchange(m_shared->port(), request);
    QCOMPARE(statusOf(answer), status);
    if (status != 200)
        QVERIFY2(!detailOf(bodyOf(answer).toStdString()).empty(), answer.constData());
}

void TestServerResilience::malformedRequests_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("halfClose"); // the client stops sending after the request
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail"); // a part of the answer's "detail"

    const QByteArray post =
        "POST /v1/polish HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    const QByteArray body = R"({"text":"你好"})";
    const QByteArray length = "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    QTest::newRow("two different lengths")
        << post + length + "Content-Length: 5\r\n\r\n" + body << false << 400 << "HTTP 格式有误";
    QTest::newRow("gzip-encoded body")
        << post + length + "Content-Encoding: gzip\r\n\r\n" + body << false << 415 << "不能压缩";
    QTest::newRow("compressed transfer coding") << post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"
                                                << false << 415 << "不能压缩";
    QTest::newRow("body shorter than its length")
        << post + "Content-Length: 100\r\n\r\n" + body << true << 400 << "请求体不完整";
    QTest::newRow("chunked body") << post + "Transfer-Encoding: chunked\r\n\r\n" +
                                         QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n"
                                  << false << 200 << "";
    QTest::newRow("header over 16 KiB")
        << "GET /health HTTP/1.1\r\nX-Filler: " + QByteArray(17000, 'a') + "\r\n\r\n"
        << false << 431 << "过大";
}

void TestServerResilience::malformedRequests() {
    QFETCH(QByteArray, request);
    QFETCH(bool, halfClose);
    QFETCH(int, status);
    QFETCH(QString, detail);

    const QByteArray answer = rawExchange(m_shared->port(), request, halfClose, 15000);
    QCOMPARE(statusOf(answer), status);
    const QString got = QString::fromStdString(detailOf(bodyOf(answer).toStdString()));
    QVERIFY2(got.contains(detail), answer.constData());
    QVERIFY(m_shared->getJson("/health")["status"] == "ok");
}

// A decoded line break in a path must not start a line of its own in the log.
void TestServerResilience::forgedLogLines() {
    const QByteArray answer =
        rawExchange(m_shared->port(), "GET /x%0AGET%20/admin%20200 HTTP/1.1\r\nConnection: close\r\n\r\n");
    QCOMPARE(statusOf(answer), 404);
    const QString log = m_shared->output();
    QVERIFY2(log.contains("GET /x\\x0AGET /admin 200 404\n"), qPrintable(log));
    QVERIFY(!log.contains("\nGET /admin 200\n"));
}

// 200 connections that send nothing and 8 that send a byte every half second
// (a header, or a body) cost the server nothing but sockets: /health answers
// meanwhile, and every one of them is closed after its deadline.
void TestServerResilience::slowAndIdleClients() {
    ServerProcess server;
    QVERIFY(server.waitUntilListening());

    std::vector<int> idle;
    for (int i = 0; i < 200; ++i)
        idle.push_back(connectTo(server.port()));
    QVERIFY(std::all_of(idle.begin(), idle.end(), [](int fd) { return fd >= 0; }));

    const QByteArray slowHeader =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const QByteArray slowBody =
        "POST /v1/polish HTTP/1.1\r\nContent-Length: 1000\r\n\r\n{\"text\":\"" + QByteArray(991, 'a');
    std::atomic<bool> stop = false;
    std::vector<std::future<int>> drippers; // each: the answer's status, 0 if none before it was closed
    for (int i = 0; i < 8; ++i) {
        drippers.push_back(std::async(std::launch::async, [&, i] {
            const int fd = connectTo(server.port());
            const QByteArray text = i % 2 ? slowBody : slowHeader;
            // The body dripper sends its header at once and then the body byte by byte.
            int sent = i % 2 ? text.indexOf("\r\n\r\n") + 4 : 0;
            if (sent > 0)
                ::send(fd, text.constData(), size_t(sent), MSG_NOSIGNAL);
            QByteArray answer;
            for (int tick = 0; tick < 30 && !stop && sent < text.size(); ++tick) { // at most 15 s
                char buffer[1024];
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got > 0)
                    answer.append(buffer, got);
                if (got >= 0 || ::send(fd, text.constData() + sent, 1, MSG_NOSIGNAL) != 1)
                    break;
                ++sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
            closedByServer(fd, 1000);
            ::close(fd);
            return statusOf(answer);
        }));
    }

    QTest::qWait(1000); // every dripper has begun
    for (int i = 0; i < 5; ++i) {
        auto client = server.client();
        client.set_read_timeout(std::chrono::seconds(5));
        const auto health = client.Get("/health");
        QVERIFY2(health && health->status == 200, "/health did not answer");
    }

    // Idle connections are closed within the header deadline; a dripper of a
    // header gets no answer, one of a body too slow for the minimum rate a 400.
    for (int fd : idle) {
        QVERIFY(closedByServer(fd, 10000));
        ::close(fd);
    }
    for (size_t i = 0; i < drippers.size(); ++i)
        QCOMPARE(drippers[i].get(), i % 2 ? 400 : 0);
    stop = true;
}

// Provider calls that never come back take their own workers and end at their
// deadline with 504; /health and the offline paths answer meanwhile, and a stop
// signal ends the server at once, failing the session it was summarising.
void TestServerResilience::hungProvider() {
    SilentProvider provider;
    QTemporaryDir dir;
    const QString database = dir.filePath("server.sqlite");
    auto server = std::make_unique<ServerProcess>(
        QStringList{"--provider-timeout", "1", "--database", database},
        QStringList{"PELKORA_LLM_URL=" + provider.url(), "PELKORA_LLM_MODEL=m"});
    QVERIFY(server->waitUntilListening());

    // More calls than provider workers: the later ones queue.
    std::vector<std::future<std::pair<int, std::string>>> polishes;
    for (int i = 0; i < 6; ++i)
        polishes.push_back(std::async(std::launch::async, [&] {
            const auto res = server->post("/v1/polish", R"({"text":"你好","mode":"dictation"})");
            return res ? std::pair(res->status, res->body) : std::pair(0, std::string());
        }));
    QTest::qWait(300);
    QVERIFY(server->getJson("/health")["status"] == "ok");
    const auto transcribed = server->post("/v1/dictation/transcribe", transcribeBody());
    QVERIFY(transcribed && transcribed->status == 200);

    for (auto& polish : polishes) {
        const auto [status, body] = polish.get();
        QCOMPARE(status, 504);
        const QString detail = QString::fromStdString(detailOf(body));
        QVERIFY2(detail.contains("没有在时限内回答"), qPrintable(detail));
        // The app calls an answer offline when it holds one of these words.
        QVERIFY(!detail.contains("无法连接") && !detail.contains("无网络"));
    }

    // A recording whose summary is waiting on the silent provider.
    const auto started = server->post("/v1/recording/process",
                                      ordered_json{{"audio_base64", speechWav(0.5).toBase64().toStdString()},
                                                   {"mime_type", "audio/wav"},
                                                   {"source", "microphone"},
                                                   {"want_summary", true}}
                                          .dump());
    QVERIFY(started && started->status == 200);
    const std::string id = ordered_json::parse(started->body)["id"];
    QTRY_VERIFY_WITH_TIMEOUT(server->getJson("/v1/recording/sessions/" + id)["status"] == "summarizing",
                             10000);
    server->terminate();
    QCOMPARE(server->waitForExit(10000), 0); // before: two minutes, waiting on the provider
    server.reset();

    ServerProcess restarted({"--database", database});
    QVERIFY(restarted.waitUntilListening());
    const auto session = restarted.getJson("/v1/recording/sessions/" + id);
    QVERIFY2(session["status"] == "failed", session.dump().c_str());
    QVERIFY2(QString::fromStdString(session.value("error", "")).contains("服务已停止"),
             session.dump().c_str());
}

// 60 MiB of '[' is refused at the 257th level, before it costs any memory
// (it once took gigabytes and kept them).
void TestServerResilience::deeplyNestedBody() {
    ServerProcess server;
    QVERIFY(server.waitUntilListening());
    const auto res = server.post("/v1/polish", std::string(60u << 20, '['));
    QVERIFY(res);
    QCOMPARE(res->status, 422);
    const auto nested =
        server.post("/v1/polish", R"({"text":)" + std::string(300, '[') + std::string(300, ']') + "}");
    QVERIFY(nested);
    QCOMPARE(nested->status, 422);
    QVERIFY2(detailOf(nested->body).find("嵌套过深") != std::string::npos, nested->body.c_str());
    // The body itself, the parser's stack and the program: well under three bodies.
    const qint64 peakKb = statusKb(server.pid(), "VmHWM:");
    QVERIFY2(peakKb > 0 && peakKb < 3 * 60 * 1024, qPrintable(QString::number(peakKb)));
}

// Bodies of many members are refused once past the bound, before they cost
// memory or time (a 60-MiB one took 1-2 GB; 200 000 distinct keys 39 s of CPU).
void TestServerResilience::wideBodies_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    QByteArray keys = "{";
    for (int i = 0; i < 200000; ++i)
        keys += "\"k" + QByteArray::number(i) + "\":0,";
    keys += R"("text":"好","mode":"dictation"})";
    QTest::newRow("200 000 distinct keys") << keys << 422;
    QByteArray small = R"({"text":"好","mode":"dictation","x":[)";
    while (small.size() < (60 << 20))
        small += "{},{},{},{},{},{},{},{},";
    small += "{}]}";
    QTest::newRow("60 MiB of small members") << small << 422;
    QByteArray repeated = "{";
    for (int i = 0; i < 20000; ++i)
        repeated += R"("text":"好",)";
    repeated += R"("mode":"dictation"})";
    QTest::newRow("one key repeated 20 000 times: its last value") << repeated << 200;
}

void TestServerResilience::wideBodies() {
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    ServerProcess server;
    QVERIFY(server.waitUntilListening());
    const auto res = server.post("/v1/polish", body.toStdString());
    QVERIFY(res);
    QCOMPARE(res->status, status);
    if (status == 422)
        QVERIFY2(detailOf(res->body).find("成员过多") != std::string::npos, res->body.c_str());
    const qint64 peakKb = statusKb(server.pid(), "VmHWM:");
    QVERIFY2(peakKb > 0 && peakKb < 3 * 60 * 1024, qPrintable(QString::number(peakKb)));
}

// A provider's answer that never ends, or that is larger than any real one, is
// cut off: a 502 within the deadline, with bounded memory (an endless answer
// once took 9.7 GB and came back after 105 s with a 10-s deadline).
void TestServerResilience::floodingProvider_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<QString>("deadlineSeconds");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");

    // The cut at 16 MiB must come before the deadline even on a busy machine:
    // those rows get a long one.
    const QByteArray chunked =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray piece(65536, '[');
    const QByteArray chunk = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    QTest::newRow("endless chunked answer") << chunked << chunk << 0 << "20" << 502 << "超过 16 MiB";
    QTest::newRow("60 MiB of [ with its length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 62914560\r\n\r\n")
        << piece << 0 << "20" << 502 << "超过 16 MiB";
    QTest::newRow("an answer that drips past the deadline")
        << chunked << QByteArray("1\r\n \r\n") << 100 << "1" << 504 << "没有在时限内回答";
}

void TestServerResilience::floodingProvider() {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, chunk);
    QFETCH(int, pauseMs);
    QFETCH(QString, deadlineSeconds);
    QFETCH(int, status);
    QFETCH(QString, detail);

    FloodingProvider provider(head.toStdString(), chunk.toStdString(), pauseMs);
    ServerProcess server({"--provider-timeout", deadlineSeconds},
                         {"PELKORA_LLM_URL=" + provider.url(), "PELKORA_LLM_MODEL=m"});
    QVERIFY(server.waitUntilListening());
    auto client = server.client();
    client.set_read_timeout(std::chrono::seconds(30));
    const auto res = client.Post("/v1/polish", R"({"text":"你好","mode":"dictation"})", "application/json");
    QVERIFY(res);
    QCOMPARE(res->status, status);
    QVERIFY2(QString::fromStdString(detailOf(res->body)).contains(detail), res->body.c_str());
    const qint64 peakKb = statusKb(server.pid(), "VmHWM:");
    QVERIFY2(peakKb > 0 && peakKb < 256 * 1024, qPrintable(QString::number(peakKb)));
}

// Recordings wait in memory: beyond a few, the next one is refused with 503
// and a message (40 of 35 MB were once all taken, 1.3 GB).
void TestServerResilience::fullRecordingQueue() {
    SilentProvider recognizer; // holds the first recording in hand
    ServerProcess server({}, {"PELKORA_ASR_URL=" + recognizer.url(), "PELKORA_ASR_MODEL=m"});
    QVERIFY(server.waitUntilListening());
    const std::string body = ordered_json{
        {"audio_base64", speechWav(0.5).toBase64().toStdString()},
        {"mime_type", "audio/wav"},
        {"source", "microphone"},
        {"want_summary", false}}.dump();
    const auto first = server.post("/v1/recording/process", body);
    QVERIFY(first && first->status == 200);
    const std::string id = ordered_json::parse(first->body)["id"];
    QTRY_VERIFY_WITH_TIMEOUT(server.getJson("/v1/recording/sessions/" + id)["status"] == "transcribing",
                             10000);
    for (int i = 0; i < 4; ++i) {
        const auto waiting = server.post("/v1/recording/process", body);
        QVERIFY(waiting && waiting->status == 200);
    }
    const auto refused = server.post("/v1/recording/process", body);
    QVERIFY(refused);
    QCOMPARE(refused->status, 503);
    QVERIFY2(detailOf(refused->body).find("队列已满") != std::string::npos, refused->body.c_str());
}

// Idle connections beyond a bound are closed, the oldest first, so that a new
// request is answered at once (1 000 of them once held answers up for 5 s).
void TestServerResilience::manyIdleConnections() {
    ServerProcess server;
    QVERIFY(server.waitUntilListening());
    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i)
        idle.push_back(connectTo(server.port()));
    QVERIFY(std::all_of(idle.begin(), idle.end(), [](int fd) { return fd >= 0; }));
    auto client = server.client();
    const auto health = client.Get("/health");
    QVERIFY2(health && health->status == 200, "/health did not answer");
    // The oldest were closed to make room; the newest still wait for a request.
    QVERIFY(closedByServer(idle.front(), 3000));
    QVERIFY(!closedByServer(idle.back(), 200));
    for (int fd : idle)
        ::close(fd);
}

// A session whose stored timings were damaged in the database file is still
// served as valid JSON, with its transcript and without the timings.
void TestServerResilience::damagedStoredSegments() {
    QTemporaryDir dir;
    const std::string database = dir.filePath("server.sqlite").toStdString();
    std::string id;
    {
        ServerDatabase stored(database);
        id = stored.createSession("microphone", std::nullopt, "audio/wav", 1000);
        stored.updateSession(id, {.status = "ready", .transcript = "你好", .segments = R"([{"start":0,)"});
    }
    ServerProcess server({"--database", QString::fromStdString(database)});
    QVERIFY(server.waitUntilListening());
    const auto res = server.client().Get("/v1/recording/sessions/" + id);
    QVERIFY(res);
    QCOMPARE(res->status, 200);
    const auto session = ordered_json::parse(res->body, nullptr, false);
    QVERIFY2(session.is_object(), res->body.c_str());
    QCOMPARE(session.value("transcript", ""), std::string("你好"));
    QVERIFY(!session.contains("segments"));
}

QTEST_GUILESS_MAIN(TestServerResilience)
#include "server_resilience_test.moc"
