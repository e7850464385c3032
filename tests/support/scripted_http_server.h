#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <chrono>

class QTcpSocket;

/// An HTTP/1.1 server on 127.0.0.1 inside the test process. It records every
/// request it receives and answers from a script: any status, headers and
/// body, after a delay, or by closing the connection early. Connections are
/// kept alive, so a test can see whether a client reuses one.
class ScriptedHttpServer : public QObject {
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Request {
        QByteArray method;
        QByteArray target; // path as sent on the request line
        Headers headers;   // in the order received, names as sent
        QByteArray body;
        int connection = 0; // which connection, counted from 1

        /// First value of the header @p name (case-insensitive), or null.
        [[nodiscard]] QByteArray header(QByteArrayView name) const;
    };

    struct Response {
        enum class Ending {
            Complete,          // the whole answer
            CloseBeforeAnswer, // close the connection without a byte
            CloseMidHeader,    // send part of the status line and headers, then close
            Endless,           // no length; the body repeats until the client goes away
            BeforeBody,        // the whole answer as soon as the request header is in, then close
        };

        int status = 200;
        Headers headers;
        QByteArray body;
        std::chrono::milliseconds delay{0};
        Ending ending = Ending::Complete;

        /// @p body with "Content-Type: application/json".
        static Response json(int status, QByteArray body);
        /// @p body with the given Content-Type (none when empty).
        static Response text(int status, QByteArray body, QByteArray contentType = "text/plain");
    };

    explicit ScriptedHttpServer(QObject* parent = nullptr);
    ~ScriptedHttpServer() override;

    /// "http://127.0.0.1:<port>", no trailing slash.
    [[nodiscard]] QString baseUrl() const;

    /// Answers are given in the order queued; the last one repeats for every
    /// later request. With none queued, requests get 200 "{}".
    void enqueue(Response response);

    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }

    /// Waits until the client has taken in @p count answers, then lets what
    /// they set off in the client run for a moment, so that a test can check
    /// that nothing follows a late answer. The app's client closes each
    /// connection once it has read its answer to the end: a connection the
    /// client closed is an answer taken in. False on a timeout.
    bool waitForAnswersTaken(int count, int timeoutMs = 5000);

Q_SIGNALS:
    void requestReceived();

private:
    struct Connection;

    void accept();
    void readFrom(Connection& connection);
    void answer(QTcpSocket* socket, const Response& response);
    /// Ends a connection answered before its request ended.
    void closeAfterDraining(QTcpSocket* socket);
    /// Keeps @p socket's send buffer topped up with @p chunk until it closes.
    void stream(QTcpSocket* socket, const QByteArray& chunk);

    QTcpServer m_server;
    QList<Response> m_script;
    QList<Request> m_requests;
    int m_connections = 0;
    int m_closedByClient = 0;
};
