#include "loopback_backend.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace {

void serve(QTcpSocket* socket, const Bench::LoopbackBackend::Answer& answer) {
    auto header = std::make_shared<QByteArray>();
    auto remaining = std::make_shared<qint64>(-1); // body bytes still to come; -1 until the header is in
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, header, remaining, answer] {
        if (*remaining < 0) {
            *header += socket->read(4096);
            const qsizetype end = header->indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            const QByteArray lower = header->left(end).toLower();
            const qsizetype at = lower.indexOf("content-length:");
            // The header is lowercased, so the match ignores case; 15 is the length of
            // "content-length:". A missing header means no body. Example: with Content-Length: 10
            // and 4 body bytes already in the 4096-byte read, 6 bytes are left to skip.
            const qint64 length =
                at < 0 ? 0 : lower.mid(at + 15, lower.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            *remaining = length - (header->size() - end - 4);
        }
        *remaining -= socket->skip(socket->bytesAvailable());
        if (*remaining > 0) {
            return;
        }
        const QByteArray body = answer ? answer(header->left(header->indexOf("\r\n"))) : QByteArray("{}");
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

} // namespace

namespace Bench {

LoopbackBackend::LoopbackBackend(Answer answer) {
    m_thread.start();
    m_server = new QTcpServer;
    m_server->moveToThread(&m_thread);
    QMetaObject::invokeMethod(
        m_server,
        [this, answer = std::move(answer)] {
            m_server->listen(QHostAddress::LocalHost, 0);
            QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this, answer] {
                while (QTcpSocket* socket = m_server->nextPendingConnection()) {
                    serve(socket, answer);
                }
            });
            m_port = m_server->serverPort();
        },
        Qt::BlockingQueuedConnection);
}

// The server lives on m_thread, so it is deleted there, and the thread is stopped only after that.
LoopbackBackend::~LoopbackBackend() {
    QMetaObject::invokeMethod(
        m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString LoopbackBackend::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

} // namespace Bench
