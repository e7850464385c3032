#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QIODevice>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

/// The JSON body of a POST: whole in memory, or read from a device while it
/// is sent (size() bytes, read on the transport thread; for bodies too large
/// to hold). None makes the exchange a GET.
using HttpBody = std::variant<std::monostate, QByteArray, std::unique_ptr<QIODevice>>;

/// One exchange as the backend client makes it.
struct HttpRequest {
    /// The full URL, already percent-encoded.
    QByteArray url;
    HttpBody body;
    /// How long the whole exchange may take, from the moment it starts.
    std::chrono::milliseconds limit{0};
    /// The most answer-body bytes that are read; a longer answer fails.
    qint64 maxAnswerBytes = 0;
};

/// A complete answer, whatever its status.
struct HttpAnswer {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

/// The backend client's HTTP: every exchange on a fresh connection that is
/// closed afterwards, sent exactly once (never re-sent, not even when the
/// connection drops before an answer), within a limit on the whole exchange.
///
/// All network work runs on one thread of its own, so nothing of it (name
/// lookup, connecting, sending tens of megabytes, reading the answer) ever
/// holds up the caller's event loop; the caller resumes on its own thread.
namespace HttpTransport {

/// Runs @p request to its end. A failure of the exchange itself throws
/// ApiTimeoutException, ApiNetworkException (socket level: lookup, refused,
/// unreachable, reset) or ApiTransportException (above the socket, and an
/// answer longer than request.maxAnswerBytes); a body device that fails to
/// give its bytes throws std::runtime_error with the device's error text. An answer with any status is
/// returned, also one that came while the body was still being sent.
QCoro::Task<HttpAnswer> exchange(HttpRequest request);

} // namespace HttpTransport

/// Whether @p host names this machine (a loopback name or address).
[[nodiscard]] bool isThisMachine(const QString& host);
