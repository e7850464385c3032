/*
 * Runs a loopback HTTP/1.1 server for tests. accept() gives each new socket a Connection record.
 * readFrom() splits the bytes buffered on that record into requests, records each one and picks
 * the next scripted Response. answer() writes that response the way its Ending asks. All
 * connections share one script, and the last queued response is copied rather than taken, so it
 * repeats. closeAfterDraining() and stream() attach more handlers to the socket for the two
 * endings that outlive the first write. m_closedByClient grows when a client stops sending, and
 * waitForAnswersTaken() polls it.
 */
#include "scripted_http_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <sys/socket.h>

// Per-socket parse state. The readyRead lambda holds it through a shared_ptr, so it lives as long
// as that handler. number is the 1-based order in which sockets were accepted and is copied into
// each Request, so a test can tell a reused connection from a new one.
struct ScriptedHttpServer::Connection {
    QTcpSocket* socket;
    int number;
    QByteArray buffer;
};

// Searches in the order the headers were received, so when a header repeats the first one wins. A
// missing header gives a null QByteArray, which toLongLong() reads as 0.
QByteArray ScriptedHttpServer::Request::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::json(int status, QByteArray body) {
    return text(status, std::move(body), "application/json");
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::text(int status, QByteArray body,
                                                                QByteArray contentType) {
    Response response;
    response.status = status;
    response.body = std::move(body);
    // An empty contentType adds no Content-Type header at all, so a test can send a body with no
    // type.
    if (!contentType.isEmpty()) {
        response.headers.append({"Content-Type", std::move(contentType)});
    }
    return response;
}

ScriptedHttpServer::ScriptedHttpServer(QObject* parent)
    : QObject(parent) {
    // Port 0 lets the system choose a free port, which baseUrl() reads back. qFatal ends the whole
    // test process when listening fails.
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("scripted server cannot listen: %s", qPrintable(m_server.errorString()));
    }
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::accept);
}

ScriptedHttpServer::~ScriptedHttpServer() = default;

QString ScriptedHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void ScriptedHttpServer::enqueue(Response response) {
    m_script.append(std::move(response));
}

void ScriptedHttpServer::accept() {
    // Loops because one newConnection signal can stand for several pending connections.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Parenting to the server deletes any socket still open when the server goes. A socket
        // whose peer disconnects is deleted earlier by the deleteLater connection below.
        socket->setParent(this);
        auto connection = std::make_shared<Connection>(Connection{socket, ++m_connections, {}});
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readFrom(*connection); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // readChannelFinished fires once the client stops sending. waitForAnswersTaken counts that
        // as one answer taken in.
        connect(socket, &QTcpSocket::readChannelFinished, this, [this] { ++m_closedByClient; });
    }
}

bool ScriptedHttpServer::waitForAnswersTaken(int count, int timeoutMs) {
    // qWaitFor spins the event loop, so this server keeps reading and answering while it waits.
    // count is cumulative over the server's life: the third answer needs count 3.
    if (!QTest::qWaitFor([&] { return m_closedByClient >= count; }, timeoutMs)) {
        return false;
    }
    // The client resumes its caller from a queued call once the connection
    // is closed; a step that wrongly follows starts within a few turns.
    QTest::qWait(50);
    return true;
}

void ScriptedHttpServer::readFrom(Connection& connection) {
    connection.buffer += connection.socket->readAll();
    // Several requests may be waiting on a kept-alive connection.
    for (;;) {
        // Nothing is parsed until the blank line that ends the header arrives. A partial header
        // stays in the buffer for the next readyRead.
        const qsizetype headerEnd = connection.buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        const QList<QByteArray> lines = connection.buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        Request request;
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        request.connection = connection.number;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        // A missing or non-numeric Content-Length counts as 0, so such a request is treated as
        // having no body.
        const qsizetype bodyLength = request.header("Content-Length").toLongLong();
        // Only the response at the head of the script chooses the early path, and it is checked
        // before it is taken.
        const bool early = !m_script.isEmpty() && m_script.first().ending == Response::Ending::BeforeBody;
        if (early) {
            // Answered at once; whatever of the body came with the header is kept.
            request.body = connection.buffer.mid(headerEnd + 4, bodyLength);
            connection.buffer.clear();
        } else if (connection.buffer.size() < headerEnd + 4 + bodyLength) {
            return;
        } else {
            request.body = connection.buffer.mid(headerEnd + 4, bodyLength);
            // Only this request's bytes are removed, so a pipelined request that follows sits at
            // the start of the buffer for the next pass of the loop.
            connection.buffer.remove(0, headerEnd + 4 + bodyLength);
        }

        // When one response is left it is copied instead of taken, so it keeps answering every
        // later request.
        const Response response = m_script.isEmpty()     ? Response::json(200, "{}")
                                  : m_script.size() == 1 ? m_script.first()
                                                         : m_script.takeFirst();
        m_requests.append(std::move(request));
        // Emitted after the request is appended, so a handler already sees it in requests().
        Q_EMIT requestReceived();
        if (response.delay.count() > 0) {
            // A QPointer holds the socket because the socket may be deleted during the delay. The
            // response is captured by value, so later changes to the script do not affect it.
            QTimer::singleShot(response.delay, this,
                               [this, socket = QPointer<QTcpSocket>(connection.socket), response] {
                                   if (socket) {
                                       answer(socket, response);
                                   }
                               });
        } else {
            answer(connection.socket, response);
        }
        if (early) {
            // The rest of the body is never read.
            QObject::disconnect(connection.socket, &QTcpSocket::readyRead, this, nullptr);
            return;
        }
    }
}

void ScriptedHttpServer::answer(QTcpSocket* socket, const Response& response) {
    // The reason phrase is always "Scripted", so a client can only act on the number.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
        // A scripted Content-Length, in any letter case, suppresses the computed one, so a test
        // can send a length that does not match the body.
        hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
    }
    // An Endless answer has no length, so only the closing of the connection can end it, and it
    // carries Connection: close.
    if (response.ending == Response::Ending::Endless) {
        head += "Connection: close\r\n";
    } else if (!hasLength) {
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    }
    head += "\r\n";

    switch (response.ending) {
    case Response::Ending::Complete:
        socket->write(head + response.body);
        return;
    case Response::Ending::CloseMidHeader:
        // Sends half of the head, for example 20 bytes of 40, which cuts into the status line or a
        // header. It then falls through to the disconnect below.
        socket->write(head.left(head.size() / 2));
        break;
    case Response::Ending::CloseBeforeAnswer:
        break;
    case Response::Ending::Endless:
        socket->write(head);
        // When the body is empty, a 64 KiB run of '[' is streamed in its place.
        stream(socket, response.body.isEmpty() ? QByteArray(64 * 1024, '[') : response.body);
        return;
    case Response::Ending::BeforeBody:
        socket->write(head + response.body);
        closeAfterDraining(socket);
        return;
    }
    // Reached only by CloseMidHeader and CloseBeforeAnswer. disconnectFromHost sends any pending
    // bytes before it closes.
    socket->disconnectFromHost();
}

void ScriptedHttpServer::closeAfterDraining(QTcpSocket* socket) {
    // As HTTP servers close after answering before the request ended: the
    // answer goes out, the sending side is shut, and whatever the client still
    // sends is read and dropped until it closes. Closing at once with unread
    // data resets the connection, which can throw the answer away before the
    // client has read it.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    // Once nothing is left to write, SHUT_WR closes only the sending side. The client sees the end
    // of the answer while its remaining upload is still read and dropped.
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0) {
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
        }
    });
    // Aborts a client that never closes after 30 seconds. Because the socket is the timer's
    // context, the timer is cancelled if the socket is deleted first.
    QTimer::singleShot(std::chrono::seconds(30), socket, [socket] { socket->abort(); });
}

void ScriptedHttpServer::stream(QTcpSocket* socket, const QByteArray& chunk) {
    // Keeps the send buffer near 1 MiB. Each bytesWritten refills it, and the loop stops writing
    // once the socket leaves ConnectedState.
    const auto topUp = [socket, chunk] {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024) {
            socket->write(chunk);
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    // This first call starts the flow of data. Every later call comes from bytesWritten.
    topUp();
}
