#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <httplib.h>
#include <nlohmann/json.hpp>

/// The pelkora-server program, started with `--port 0` (unless the arguments
/// give a port) and no provider variables but those given, and stopped
/// (SIGTERM) on destruction.
class ServerProcess {
public:
    explicit ServerProcess(QStringList args = {}, const QStringList& env = {});
    ~ServerProcess();

    /// Waits for the "listening on" line; false if the program ended first.
    bool waitUntilListening();
    /// Waits up to `ms` for the program to end by itself; its exit code, or -1.
    int waitForExit(int ms = 10000);

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    void terminate() { m_process.terminate(); }

    [[nodiscard]] httplib::Client client() const;
    [[nodiscard]] nlohmann::ordered_json getJson(const std::string& path) const;
    [[nodiscard]] httplib::Result post(const std::string& path, const std::string& body) const;

    /// Polls a session until it ends (or 20 s pass) and returns every status seen.
    QStringList pollSession(const std::string& id, nlohmann::ordered_json& last) const;

    /// Everything the program printed so far, both streams. A request is logged
    /// just after its answer went out, so a running program's log is given a
    /// moment to arrive.
    QString output();

private:
    void collect() { m_output += QString::fromUtf8(m_process.readAllStandardOutput()); }

    QTemporaryDir m_noModels;
    QProcess m_process;
    QString m_output;
    int m_port = 0;
};

/// Sends `request` as it is over a new loopback connection, optionally shuts
/// the sending side, and reads until a whole answer has come (as long as its
/// Content-Length), the server closes or `waitMs` pass: a connection kept
/// alive after the answer costs no wait. Everything the server sent.
QByteArray rawExchange(int port, const QByteArray& request, bool halfClose = false, int waitMs = 10000);

/// A 16-bit mono PCM WAV file of spoken Chinese (the server refuses audio
/// without speech), cut or padded with silence to exactly `seconds`.
QByteArray speechWav(double seconds, int rate = 16000);

/// The status of a raw answer ("HTTP/1.1 400 …" → 400), or 0.
int statusOf(const QByteArray& answer);
