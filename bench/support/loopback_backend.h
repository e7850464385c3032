#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>
#include <functional>

class QTcpServer;

namespace Bench {

/// An HTTP backend on 127.0.0.1, on a thread of its own so that its work is
/// not counted against the client's event loop. It reads each request to its
/// end, keeps none of it, and answers 200 with the JSON body that the answer
/// function gives for the request's first line.
class LoopbackBackend {
public:
    using Answer = std::function<QByteArray(const QByteArray& requestLine)>;

    /// With no answer function every request gets "{}".
    explicit LoopbackBackend(Answer answer = {});
    ~LoopbackBackend();

    LoopbackBackend(const LoopbackBackend&) = delete;
    LoopbackBackend& operator=(const LoopbackBackend&) = delete;

    /// "http://127.0.0.1:<port>".
    [[nodiscard]] QString baseUrl() const;

private:
    QThread m_thread;
    QTcpServer* m_server = nullptr; ///< lives on m_thread
    quint16 m_port = 0;
};

} // namespace Bench
