// pelkora-server from outside, on loopback only, every loop bounded:
//  1. /health latency while 200 connections sit idle and 8 send one byte every
//     3 s (each reconnects when the server closes it);
//  2. how long SIGTERM takes while 8 calls wait on a provider that never answers;
//  3. the server's peak memory for 60 MiB of '[' to /v1/polish, and for a
//     60 MiB transcription body, and what it holds afterwards;
//  4. fetching a 20 000-item history, raw and through the app's client.
//
// Goals: /health within 100 ms, stop within 2 s, peak <= 3 x the body,
// history within 1 s.

#include "loopback_socket.h"
#include "services/api_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <future>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The server program on a free port; SIGTERM on destruction.
class Server {
public:
    // Each env entry is "NAME=value" and is split at its first '=', so the value keeps any later
    // '='. Standard output is made the read channel so that port() can read the listening line.
    explicit Server(const QStringList& args, const QStringList& env = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& pair : env)
            environment.insert(pair.section('=', 0, 0), pair.section('=', 1));
        m_process.setProcessEnvironment(environment);
        // The request log is not wanted; the "listening on" line is.
        m_process.setStandardErrorFile(QProcess::nullDevice());
        // "--port 0" lets the server pick a free port; port() learns it from the server's output.
        m_process.start(PELKORA_SERVER_BINARY, QStringList{"--port", "0"} + args);
        m_process.setReadChannel(QProcess::StandardOutput);
    }
    // SIGTERM is sent only if the server still runs, and the wait is bounded to 10 s. After
    // stopWithHungProvider has already terminated it, nothing more is sent.
    ~Server() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(10000);
        }
    }
    // The port is cached after the first success. Output is accumulated across 100 ms polls
    // because the line may come in pieces. The search gives up after 10 s and then returns 0,
    // which callers use as is.
    int port() {
        if (m_port)
            return m_port;
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (!m_port && timer.elapsed() < 10000) {
            m_process.waitForReadyRead(100);
            out += m_process.readAllStandardOutput();
            // The port is the digits between ':' and " (asr": an output line holding ":43817 (asr"
            // gives 43817.
            const auto match = QRegularExpression(":(\\d+) \\(asr").match(QString::fromUtf8(out));
            if (match.hasMatch())
                m_port = match.captured(1).toInt();
        }
        return m_port;
    }
    // Reads the field from /proc/<pid>/status in kB. It skips the field name and one separator,
    // trims, and keeps the first token: "VmHWM:\t  123456 kB" gives 123456. It returns -1 when the
    // file cannot be opened or the field is absent.
    qint64 statusKb(const char* field) const {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(field))
                return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toLongLong();
        return -1;
    }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    int m_port = 0;
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Opens 200 connections that never send anything, and starts 8 threads that each drip one byte of
// an unfinished request every 3 s. After a 1 s settling pause, it probes /health every 200 ms for
// 12 s, each time with a fresh client. Last, it counts the idle connections the server has closed.
void healthUnderSlowClients() {
    Server server({});
    const int port = server.port();
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i)
        idle.push_back(connectTo(port));
    std::atomic<bool> stop = false;
    std::vector<std::thread> drippers;
    for (int i = 0; i < 8; ++i)
        drippers.emplace_back([&] {
            const std::string header =
                "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaa";
            const auto end = Clock::now() + std::chrono::seconds(20);
            int fd = connectTo(port);
            size_t sent = 0;
            while (!stop && Clock::now() < end) {
                // The index wraps modulo the header length, and the header has no blank line, so
                // the request never completes. On reconnect, sent restarts at 0, so the new
                // connection begins again with "G". Each dripper stops on its own after 20 s.
                if (::send(fd, header.data() + sent % header.size(), 1, MSG_NOSIGNAL) != 1) {
                    ::close(fd);
                    fd = connectTo(port);
                    sent = 0;
                    continue;
                }
                ++sent;
                // The 3 s pause is split into 100 ms slices, so that stop is noticed, and the join
                // returns, within about 100 ms.
                for (int t = 0; t < 30 && !stop; ++t)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ::close(fd);
        });
    std::this_thread::sleep_for(std::chrono::seconds(1));

    std::vector<double> latencies;
    int answered = 0;
    const auto end = Clock::now() + std::chrono::seconds(12);
    while (Clock::now() < end) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::seconds(10));
        const auto start = Clock::now();
        const auto res = client.Get("/health");
        latencies.push_back(ms(Clock::now() - start));
        // A failed or timed-out request still records its time, up to the 10 s read timeout, but
        // is not counted as answered.
        answered += res && res->status == 200;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    stop = true;
    for (auto& thread : drippers)
        thread.join();
    int closedIdle = 0;
    for (int fd : idle) {
        char byte;
        // With MSG_DONTWAIT, recv returns 0 only at end of stream, that is, when the server has
        // closed the connection. "Would block" (-1) counts as still open.
        closedIdle += ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
        ::close(fd);
    }
    // The 12 s loop always records at least one sample, so the median index size/2 and the p90
    // index size*9/10 are valid.
    std::sort(latencies.begin(), latencies.end());
    std::printf(
        "1. /health with 200 idle + 8 dripping connections: %d of %zu answered; latency median %.2f ms, "
        "p90 %.2f ms, max %.2f ms; idle connections closed by the server after 13 s: %d of 200\n",
        answered, latencies.size(), latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10],
        latencies.back(), closedIdle);
}

// The fake provider listens but never accepts. Connections still complete in the kernel's backlog
// of up to 64, yet nothing is ever answered. Binding port 0 lets the kernel choose the port, which
// getsockname reads back for the server's LLM URL.
void stopWithHungProvider() {
    // A provider that takes connections and never answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(silent, 64);
    socklen_t length = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    Server server({}, {QStringLiteral("PELKORA_LLM_URL=http://127.0.0.1:%1/v1").arg(ntohs(address.sin_port)),
                       "PELKORA_LLM_MODEL=m"});
    const int port = server.port();
    std::vector<std::future<void>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [port] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(std::chrono::seconds(60));
            client.Post("/v1/polish", R"({"text":"你好","mode":"dictation"})", "application/json");
        }));
    // The 1 s pause gives the 8 polish calls time to reach the server and hang on the provider
    // before /health and SIGTERM are timed.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto healthStart = Clock::now();
    httplib::Client client("127.0.0.1", port);
    const auto health = client.Get("/health");
    const double healthMs = ms(Clock::now() - healthStart);
    const auto start = Clock::now();
    // The wait is bounded at 30 s, so stopMs tops out near 30000 if the server ignores SIGTERM.
    server.process().terminate();
    server.process().waitForFinished(30000);
    const double stopMs = ms(Clock::now() - start);
    // Each call ends when the server closes its connection or after its 60 s read timeout. The
    // futures are waited on before the fake provider's socket is closed.
    for (auto& call : calls)
        call.wait();
    ::close(silent);
    std::printf(
        "2. 8 calls waiting on a silent provider: /health %s in %.2f ms; SIGTERM to exit %.0f ms (exit "
        "code %d)\n",
        health && health->status == 200 ? "answered" : "NOT answered", healthMs, stopMs,
        server.process().exitCode());
}

// Each body goes to a fresh server, so VmHWM, the peak RSS over the process's life, covers only
// start-up plus this one request. The 300 ms pause gives the server time to release memory before
// the "after" reading. The status prints as 0 when there is no response.
void memoryForBody(const char* what, const std::string& path, const std::string& body) {
    Server server({});
    const int port = server.port();
    const qint64 before = server.statusKb("VmRSS:");
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(120));
    client.set_write_timeout(std::chrono::seconds(120));
    const auto start = Clock::now();
    const auto res = client.Post(path, body, "application/json");
    const double elapsed = ms(Clock::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double mb = body.size() / 1048576.0;
    const double peak = server.statusKb("VmHWM:") / 1024.0;
    std::printf(
        "3. %s (%.0f MiB): status %d in %.0f ms; server RSS before %.1f MiB, peak %.1f MiB (%.2f x body), "
        "after %.1f MiB\n",
        what, mb, res ? res->status : 0, elapsed, before / 1024.0, peak, peak / mb,
        server.statusKb("VmRSS:") / 1024.0);
}

// A 16-bit mono PCM WAV file of a tone, `bytes` of samples.
std::string wav(size_t bytes) {
    // Writes the 44-byte RIFF/WAVE header: a RIFF size of 36 plus the data size, a 16-byte fmt
    // chunk, PCM format 1, one channel, 16000 Hz, byte rate 32000 (16000 × 2), block align 2 and
    // 16 bits.
    std::string out = "RIFF";
    const auto put32 = [&out](uint32_t v) {
        out.append(reinterpret_cast<const char*>(&v), 4);
    };
    const auto put16 = [&out](uint16_t v) {
        out.append(reinterpret_cast<const char*>(&v), 2);
    };
    put32(uint32_t(36 + bytes));
    out += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(1);
    put32(16000);
    put32(32000);
    put16(2);
    put16(16);
    out += "data";
    put32(uint32_t(bytes));
    // The square wave flips every 18 samples: samples 0–17 are -8000 and samples 18–35 are +8000.
    // That is a period of 36 samples, about 444 Hz at 16 kHz.
    for (size_t i = 0; i < bytes / 2; ++i)
        put16(uint16_t(int16_t(8000 * ((i / 18) % 2 ? 1 : -1))));
    return out;
}

// Writes 20 000 items into a history file and starts a server on it. The raw GET turns off
// decompression and offers gzip, deflate and br, so the body size and Content-Encoding show what
// the server actually sends. Then three fetches go through ApiClient.
void historyFetch(QTemporaryDir& dir) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (int i = 0; i < 20000; ++i)
        items.push_back(
            {{"id", "item-" + std::to_string(i)},
             {"mode", "dictation"},
             {"raw_text", "嗯，今天下午三点，不对，四点在三号会议室开项目周会，讨论第" + std::to_string(i) +
                              "个版本的发布计划和测试安排，请大家提前准备好材料。"},
             {"result_text", "今天下午四点在三号会议室开项目周会，讨论第" + std::to_string(i) +
                                 "个版本的发布计划和测试安排，请大家提前准备好材料。"},
             {"created_at", "2024-05-01T10:00:00Z"}});
    const QString file = dir.filePath("history.json");
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(QByteArray::fromStdString(items.dump()));
    out.close();

    Server server({"--history-file", file});
    const int port = server.port();
    httplib::Client client("127.0.0.1", port);
    client.set_decompress(false);
    client.set_read_timeout(std::chrono::seconds(60));
    auto start = Clock::now();
    const auto res = client.Get("/v1/history", {{"Accept-Encoding", "gzip, deflate, br"}});
    const double rawMs = ms(Clock::now() - start);
    std::printf(
        "4. history of 20 000 items (%.1f MB JSON): raw GET %.0f ms, %zu bytes, Content-Encoding \"%s\"\n",
        out.size() / 1e6, rawMs, res ? res->body.size() : 0,
        res ? res->get_header_value("Content-Encoding").c_str() : "-");
    const ApiClient api(QStringLiteral("http://127.0.0.1:%1").arg(port));
    for (int run = 1; run <= 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        // waitFor runs the event loop until the task ends. An exception is printed and reported as
        // -1 items.
        const auto fetched = QCoro::waitFor([&]() -> QCoro::Task<qsizetype> {
            try {
                co_return (co_await api.history()).size();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "history failed: %s\n", error.what());
            }
            co_return -1;
        }());
        std::printf("   through the app's client, run %d: %lld items in %lld ms\n", run,
                    static_cast<long long>(fetched), static_cast<long long>(timer.elapsed()));
    }
}

} // namespace

// Each test starts and stops its own server, so the figures do not affect one another.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    healthUnderSlowClients();
    stopWithHungProvider();
    memoryForBody("60 MiB of '[' to /v1/polish", "/v1/polish", std::string(60u << 20, '['));
    // Base64 turns 44 MiB into about 58.7 MiB (× 4/3), which makes this JSON body close in size to
    // the 60 MiB of '['.
    const std::string audio = wav(44u << 20);
    const std::string base64 =
        QByteArray::fromRawData(audio.data(), qsizetype(audio.size())).toBase64().toStdString();
    memoryForBody(
        "transcription of 44 MiB of WAV", "/v1/dictation/transcribe",
        nlohmann::ordered_json{
            {"language", "zh-CN"}, {"mime_type", "audio/wav"}, {"duration_ms", 1}, {"audio_base64", base64}}
            .dump());
    historyFetch(dir);
    return 0;
}
