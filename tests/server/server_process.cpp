/*
 * Runs the server binary as a child process for tests and talks to it over HTTP or raw sockets.
 * ServerProcess starts it with a trimmed environment, merged stdout/stderr, an empty model
 * directory and port 0 unless the caller gives them. waitUntilListening must succeed before
 * client, getJson, post or pollSession, because it sets m_port from the server's printed address.
 * Printed output is read from m_output after each collect() call. Free helpers exchange raw bytes
 * with a port, pull the status code from an answer, and build speech WAV files with espeak-ng and
 * sox.
 */
#include "server_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using nlohmann::ordered_json;

ServerProcess::ServerProcess(QStringList args, const QStringList& env) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The PELKORA ASR and LLM variables of the host are removed first, so that env entries of the
    // form NAME=VALUE decide them; each entry is split at its first '=', so a value may itself
    // contain '='.
    for (const char* name : {"PELKORA_ASR_URL", "PELKORA_ASR_KEY", "PELKORA_ASR_MODEL", "PELKORA_LLM_URL",
                             "PELKORA_LLM_KEY", "PELKORA_LLM_MODEL"})
        environment.remove(name);
    for (const auto& pair : env)
        environment.insert(pair.section('=', 0, 0), pair.section('=', 1));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // The user's own models stay out of the tests.
    if (!args.contains("--model-dir"))
        args << "--model-dir" << m_noModels.path();
    // Port 0 lets the server pick a free port. contains matches only the separate argument
    // "--port", not a "--port=N" form.
    if (!args.contains("--port"))
        args << "--port"
             << "0";
    m_process.start(PELKORA_SERVER_BINARY, args);
}

ServerProcess::~ServerProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        // SIGTERM first, then up to 10 s for the server to exit.
        m_process.waitForFinished(10000);
    }
}

bool ServerProcess::waitUntilListening() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        collect();
        const auto match = QRegularExpression("listening on http://[^ ]+:(\\d+)").match(m_output);
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            return true;
        }
        if (m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(100);
    }
    return false;
}

int ServerProcess::waitForExit(int ms) {
    // -1 means still running after ms; otherwise the exit code, with the last output collected.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(ms))
        return -1;
    collect();
    return m_process.exitCode();
}

httplib::Client ServerProcess::client() const {
    httplib::Client c("127.0.0.1", m_port);
    c.set_read_timeout(std::chrono::seconds(30));
    return c;
}

ordered_json ServerProcess::getJson(const std::string& path) const {
    auto c = client();
    const auto res = c.Get(path.c_str());
    // Parsing without exceptions turns a non-JSON body into a discarded value, and a failed
    // request yields null JSON.
    return res ? ordered_json::parse(res->body, nullptr, false) : ordered_json();
}

httplib::Result ServerProcess::post(const std::string& path, const std::string& body) const {
    auto c = client();
    return c.Post(path.c_str(), body, "application/json");
}

QStringList ServerProcess::pollSession(const std::string& id, ordered_json& last) const {
    QStringList seen;
    QElapsedTimer timer;
    timer.start();
    // Keeps the statuses in order with consecutive repeats collapsed; a missing or non-string
    // status is recorded as an empty string. Stops at ready, partial_ready or failed, or after 20
    // s.
    while (timer.elapsed() < 20000) {
        last = getJson("/v1/recording/sessions/" + id);
        const QString status =
            QString::fromStdString(last["status"].is_string() ? last["status"].get<std::string>() : "");
        if (seen.isEmpty() || seen.back() != status)
            seen << status;
        if (status == "ready" || status == "partial_ready" || status == "failed")
            break;
        QTest::qWait(20);
    }
    return seen;
}

QString ServerProcess::output() {
    // A program that has ended has printed everything.
    if (m_process.state() != QProcess::NotRunning)
        QTest::qWait(200);
    collect();
    return m_output;
}

namespace {

/// @p answer holds a whole answer: its header and as much body as its
/// Content-Length gives (an answer without one ends when the server closes).
bool isWholeAnswer(const QByteArray& answer) {
    const qsizetype headerEnd = answer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return false;
    }
    const auto length =
        QRegularExpression("\r\ncontent-length: *(\\d+)\r\n", QRegularExpression::CaseInsensitiveOption)
            .match(QString::fromLatin1(answer.left(headerEnd + 2)));
    // Example: "\r\n\r\n" at index 40 puts the body at 44, so Content-Length 5 needs at least 49
    // bytes. The header search keeps the last line's "\r\n" that the pattern needs.
    return length.hasMatch() && answer.size() - (headerEnd + 4) >= length.captured(1).toLongLong();
}

} // namespace

QByteArray rawExchange(int port, const QByteArray& request, bool halfClose, int waitMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray answer;
    // A failed connect or partial send returns an empty answer. halfClose shuts the write side so
    // the server sees end of input.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        if (halfClose)
            ::shutdown(fd, SHUT_WR);
        QElapsedTimer timer;
        timer.start();
        pollfd watch{fd, POLLIN, 0};
        // Reading stops when waitMs has passed in total, the peer closes or errs, or a whole
        // answer has arrived; each poll waits only for the time left.
        while (timer.elapsed() < waitMs && ::poll(&watch, 1, int(waitMs - timer.elapsed())) > 0) {
            char buffer[65536];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            answer.append(buffer, got);
            if (isWholeAnswer(answer))
                break;
        }
    }
    ::close(fd);
    return answer;
}

int statusOf(const QByteArray& answer) {
    const auto match =
        QRegularExpression("^HTTP/1\\.[01] (\\d{3}) ").match(QString::fromLatin1(answer.left(32)));
    // 0 when the first 32 bytes do not start an HTTP/1.0 or 1.1 status line.
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QByteArray speechWav(double seconds, int rate) {
    // The static directory caches files for the whole run: the phrase is spoken once, and each
    // seconds and rate pair is converted once. sox converts to mono 16-bit at rate, pads silence
    // and trims to exactly seconds. Returns empty if a tool fails or the file cannot be read.
    static QTemporaryDir dir;
    const QString spoken = dir.filePath("spoken.wav");
    const QString shaped = dir.filePath(QString("speech-%1-%2.wav").arg(seconds).arg(rate));
    if (!QFile::exists(spoken) &&
        QProcess::execute("espeak-ng", {"-v", "cmn", "-w", spoken, "你好，今天开会。"}) != 0)
        return {};
    if (!QFile::exists(shaped) &&
        QProcess::execute("sox", {spoken, "-r", QString::number(rate), "-c", "1", "-b", "16", shaped, "pad",
                                  "0", QString::number(seconds), "trim", "0", QString::number(seconds)}) != 0)
        return {};
    QFile file(shaped);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
