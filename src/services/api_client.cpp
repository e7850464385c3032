#include "services/api_client.h"

#include "services/api_errors.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QThread>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <variant>
#include <vector>

// Failures reach the user through the callers; the log is for whoever enables it
// (QT_LOGGING_RULES="pelkora.api.debug=true").
Q_LOGGING_CATEGORY(lcApi, "pelkora.api", QtInfoMsg)

using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------
// Request bodies

/// Bytes to be written as a standard Base64 string (RFC 4648, padded, one line).
struct Base64Of {
    QByteArray bytes;
};

struct Member {
    const char* key;
    std::variant<Json::Value, Base64Of> value;
};

/// Compact JSON object with the members in the given order. Base64 text never
/// needs escaping, so audio is encoded piecewise straight into the body: the
/// body is allocated once, at its final size, and no whole-size intermediate
/// (Base64 string, JSON tree, dump) ever exists.
QByteArray writeBody(const std::vector<Member>& members) {
    std::vector<std::string> texts; // "key": and, for plain members, the value
    qsizetype size = 2 + qsizetype(members.size()) - 1;
    for (const Member& member : members) {
        texts.push_back(Json::Value(member.key).dump() + ':');
        size += qsizetype(texts.back().size());
        if (const auto* plain = std::get_if<Json::Value>(&member.value)) {
            texts.push_back(plain->dump());
            size += qsizetype(texts.back().size());
        } else {
            size += 2 + (std::get<Base64Of>(member.value).bytes.size() + 2) / 3 * 4;
        }
    }

    QByteArray body;
    body.reserve(size);
    body.append('{');
    auto text = texts.cbegin();
    for (const Member& member : members) {
        if (body.size() > 1) {
            body.append(',');
        }
        body.append(text->data(), qsizetype(text->size()));
        ++text;
        if (std::holds_alternative<Json::Value>(member.value)) {
            body.append(text->data(), qsizetype(text->size()));
            ++text;
            continue;
        }
        const QByteArray& bytes = std::get<Base64Of>(member.value).bytes;
        constexpr qsizetype kPiece = 3 * 16 * 1024; // a multiple of 3: no padding inside
        body.append('"');
        for (qsizetype at = 0; at < bytes.size(); at += kPiece) {
            body.append(QByteArray::fromRawData(bytes.constData() + at, std::min(kPiece, bytes.size() - at))
                            .toBase64());
        }
        body.append('"');
    }
    body.append('}');
    Q_ASSERT(body.size() == size);
    return body;
}

/// Bodies that carry audio are built on a worker thread, off the UI loop.
QFuture<QByteArray> writeBodyOffLoop(std::vector<Member> members) {
    return QtConcurrent::run([members = std::move(members)] { return writeBody(members); });
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// The request bodies, member by member in the order the backend documents.

std::vector<Member> transcribeMembers(QByteArray audio, qint64 durationMs, const QString& mimeType) {
    return {
        {"language", "zh-CN"},
        {"mime_type", utf8(mimeType)},
        {"duration_ms", durationMs},
        {"audio_base64", Base64Of{std::move(audio)}},
    };
}

QByteArray polishBody(const QString& text) {
    return writeBody({{"text", utf8(text)}, {"mode", "dictation"}});
}

QByteArray translateBody(const QString& text, const QString& sourceLang, const QString& targetLang) {
    return writeBody(
        {{"text", utf8(text)}, {"source_lang", utf8(sourceLang)}, {"target_lang", utf8(targetLang)}});
}

QByteArray speakEditBody(const QString& selectedText, const QString& instruction) {
    return writeBody({{"selected_text", utf8(selectedText)}, {"instruction", utf8(instruction)}});
}

std::vector<Member> recordingProcessMembers(QByteArray audio, std::optional<qint64> durationMs,
                                            const QString& mimeType, const QString& source,
                                            const QString& title) {
    std::vector<Member> members{
        {"audio_base64", Base64Of{std::move(audio)}},
        {"mime_type", utf8(mimeType)},
        {"language", "zh-CN"},
        {"source", utf8(source)},
        {"want_summary", true},
    };
    if (durationMs) {
        members.push_back({"duration_ms", *durationMs});
    }
    if (!title.isEmpty()) {
        members.push_back({"title", utf8(title)});
    }
    return members;
}

// ---------------------------------------------------------------------------
// Failures of the exchange itself

enum class Kind { Network, Transport };

struct FailureRow {
    QNetworkReply::NetworkError error;
    Kind kind;
    /// Our message; null = the one Qt gives.
    const char* message;
};

/// How each Qt error that means "the exchange itself failed" maps to our kinds.
/// Socket-level failures to reach or talk to the host are network errors.
/// Qt reports a connection reset and an orderly close alike
/// (RemoteHostClosedError), so both count as the exchange breaking early.
/// Errors that only restate an HTTP status (404, 500 …) are not listed: those
/// answers go through the status check.
constexpr FailureRow kFailureTable[] = {
    {QNetworkReply::ConnectionRefusedError, Kind::Network, "Connection refused"},
    {QNetworkReply::HostNotFoundError, Kind::Network, "Failed host lookup"},
    {QNetworkReply::TimeoutError, Kind::Network, "Connection timed out"},
    {QNetworkReply::TemporaryNetworkFailureError, Kind::Network, nullptr},
    {QNetworkReply::NetworkSessionFailedError, Kind::Network, nullptr},
    {QNetworkReply::UnknownNetworkError, Kind::Network, nullptr}, // no route, unreachable
    {QNetworkReply::ProxyConnectionRefusedError, Kind::Network, nullptr},
    {QNetworkReply::ProxyConnectionClosedError, Kind::Network, nullptr},
    {QNetworkReply::ProxyNotFoundError, Kind::Network, nullptr},
    {QNetworkReply::ProxyTimeoutError, Kind::Network, nullptr},
    {QNetworkReply::UnknownProxyError, Kind::Network, nullptr},
    {QNetworkReply::RemoteHostClosedError, Kind::Transport, nullptr}, // message depends on progress
    {QNetworkReply::OperationCanceledError, Kind::Transport, "Request aborted"},
    {QNetworkReply::SslHandshakeFailedError, Kind::Transport, nullptr},
    {QNetworkReply::TooManyRedirectsError, Kind::Transport, nullptr},
    {QNetworkReply::InsecureRedirectError, Kind::Transport, nullptr},
    {QNetworkReply::ProxyAuthenticationRequiredError, Kind::Transport, nullptr},
    {QNetworkReply::ProtocolUnknownError, Kind::Transport, nullptr},
    {QNetworkReply::ProtocolFailure, Kind::Transport, nullptr},
};

/// Throws the matching failure when the reply broke off instead of answering.
void throwIfExchangeFailed(const QNetworkReply& reply, bool haveStatus) {
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError) {
        return;
    }
    const auto row = std::find_if(std::begin(kFailureTable), std::end(kFailureTable),
                                  [error](const FailureRow& r) { return r.error == error; });
    if (row == std::end(kFailureTable) && haveStatus) {
        return; // an HTTP status Qt also reports as an error
    }
    QString message = row != std::end(kFailureTable) && row->message ? QString::fromLatin1(row->message)
                                                                     : reply.errorString();
    if (error == QNetworkReply::RemoteHostClosedError) {
        message = haveStatus ? QStringLiteral("Connection closed while receiving data")
                             : QStringLiteral("Connection closed before full header was received");
    } else if (error == QNetworkReply::HostNotFoundError) {
        message += QStringLiteral(": '%1'").arg(reply.url().host());
    }
    qCDebug(lcApi) << reply.url().path() << "failed:" << reply.errorString();
    if (row != std::end(kFailureTable) && row->kind == Kind::Network) {
        throw ApiNetworkException(message);
    }
    throw ApiTransportException(message);
}

// ---------------------------------------------------------------------------
// Answers

/// The charset parameter of a Content-Type value, lower-cased; empty if none.
QByteArray charsetOf(const QByteArray& contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        if (part.toLower().startsWith("charset=")) {
            QByteArray name = part.mid(8).trimmed();
            if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"')) {
                name = name.mid(1, name.size() - 2);
            }
            return name.toLower();
        }
    }
    return {};
}

/// An error body as text in the charset its Content-Type names: UTF-8 for JSON
/// without a charset, the named charset if known, Latin-1 otherwise.
QString errorBodyText(const QByteArray& body, const QByteArray& contentType) {
    QByteArray charset = charsetOf(contentType);
    if (charset.isEmpty() && contentType.split(';').first().trimmed().toLower() == "application/json") {
        charset = "utf-8";
    }
    QStringDecoder decoder(charset.isEmpty() ? "latin1" : charset.constData(),
                           QStringDecoder::Flag::Stateless);
    if (!decoder.isValid()) {
        decoder = QStringDecoder(QStringDecoder::Latin1);
    }
    QString text = decoder.decode(body);
    if (decoder.hasError()) {
        throw ApiFormatException(
            QStringLiteral("error answer is not valid %1 text").arg(QLatin1String(charset)));
    }
    return text;
}

constexpr auto kNotConfigured = u"服务未配置";

/// The status check: anything outside 200–299 fails with a service error whose
/// message is the answer's "detail" when it has one, else its body.
void ensureSuccess(const QString& path, int status, const QByteArray& body, const QByteArray& contentType) {
    if (status >= 200 && status <= 299) {
        return;
    }
    QString message = errorBodyText(body, contentType);
    try {
        const Json::Value answer = Json::parse(body);
        if (answer.is_object()) {
            if (const auto detail = Json::readAsText(answer, "detail")) {
                message = *detail;
            }
        }
    } catch (const ApiFormatException&) {
        // Not JSON: the body text stays the message.
    }
    qCDebug(lcApi) << path << "answered" << status;
    const QString notConfigured = QString::fromUtf16(kNotConfigured);
    if (status == 503 || message.contains(notConfigured)) {
        throw ApiServiceException(message.contains(notConfigured) ? message : notConfigured);
    }
    throw ApiServiceException(QStringLiteral("API ") + QString::number(status) + QStringLiteral(": ") +
                              message);
}

Json::Value decodeObject(const QByteArray& body) {
    Json::Value answer = Json::parse(body);
    Json::requireObject(answer, "the answer");
    return answer;
}

/// Destroys a manager whose exchange has ended. Its destructor waits for the
/// manager's HTTP thread to stop, which can take tens of milliseconds on a busy
/// machine: that wait happens on a thread of its own, never on the UI loop.
void dispose(QNetworkAccessManager* manager) {
    static QThread* disposal = nullptr;
    if (!disposal) {
        disposal = new QThread;
        disposal->setObjectName(QStringLiteral("pelkora-api-disposal"));
        disposal->start();
        // Finish what is queued while the application object still exists.
        qAddPostRoutine([] {
            disposal->quit();
            disposal->wait();
            delete disposal;
            disposal = nullptr;
        });
    }
    manager->moveToThread(disposal);
    manager->deleteLater();
}

/// Time limits in the order of ApiClient::Operation.
constexpr std::chrono::milliseconds kTimeLimits[] = {8s, 60s, 60s, 60s, 60s, 90s, 20s, 15s};

} // namespace

ApiClient::ApiClient(QString baseUrl, double timeScale)
    : m_baseUrl(std::move(baseUrl))
    , m_timeScale(timeScale) {}

std::chrono::milliseconds ApiClient::timeLimit(Operation operation) const {
    const auto full = kTimeLimits[static_cast<int>(operation)];
    return std::chrono::milliseconds(qRound64(double(full.count()) * m_timeScale));
}

QCoro::Task<ApiClient::Answer> ApiClient::exchange(Operation operation, QString path,
                                                   std::optional<QByteArray> body) const {
    QNetworkRequest request(QUrl(m_baseUrl + path));
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    // A manager of its own per exchange: a fresh connection that no later
    // operation reuses, and an empty cookie jar. It goes away with the reply.
    auto* manager = new QNetworkAccessManager;
    QNetworkReply* reply = body ? manager->post(request, *body) : manager->get(request);
    body.reset();

    const std::chrono::milliseconds limit = timeLimit(operation);
    if (!co_await qCoro(reply).waitForFinished(limit)) {
        // Abandoned, not cancelled: whatever it does later is ignored.
        QObject::connect(reply, &QNetworkReply::finished, manager, [manager] { dispose(manager); });
        qCDebug(lcApi) << path << "timed out after" << limit.count() << "ms";
        throw ApiTimeoutException(limit);
    }
    const auto disposeManager = qScopeGuard([manager] { dispose(manager); });

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    throwIfExchangeFailed(*reply, status.isValid());
    co_return Answer{status.toInt(), reply->rawHeader("Content-Type"), reply->readAll()};
}

QCoro::Task<Json::Value> ApiClient::postForObject(Operation operation, QString path, QByteArray body) const {
    const Answer answer = co_await exchange(operation, path, std::move(body));
    ensureSuccess(path, answer.status, answer.body, answer.contentType);
    co_return decodeObject(answer.body);
}

QCoro::Task<Json::Value> ApiClient::getChecked(Operation operation, QString path) const {
    const Answer answer = co_await exchange(operation, path, std::nullopt);
    ensureSuccess(path, answer.status, answer.body, answer.contentType);
    co_return Json::parse(answer.body);
}

QCoro::Task<std::optional<Json::Value>> ApiClient::health() const {
    std::optional<Json::Value> result;
    try {
        const Answer answer = co_await exchange(Operation::Health, QStringLiteral("/health"), std::nullopt);
        if (answer.status >= 200 && answer.status <= 299) {
            Json::Value decoded = Json::parse(answer.body);
            if (decoded.is_object()) {
                result = std::move(decoded);
            }
        }
    } catch (...) {
        // Health is a probe: any failure just means "no answer".
    }
    co_return result;
}

QCoro::Task<Json::Value> ApiClient::transcribe(QByteArray audio, qint64 durationMs, QString mimeType) const {
    QByteArray body = co_await writeBodyOffLoop(transcribeMembers(std::move(audio), durationMs, mimeType));
    co_return co_await postForObject(Operation::Transcribe, QStringLiteral("/v1/dictation/transcribe"),
                                     std::move(body));
}

QCoro::Task<PolishResult> ApiClient::polish(QString text) const {
    const Json::Value answer =
        co_await postForObject(Operation::Polish, QStringLiteral("/v1/polish"), polishBody(text));
    co_return PolishResult::fromJson(answer);
}

QCoro::Task<Json::Value> ApiClient::translate(QString text, QString sourceLang, QString targetLang) const {
    co_return co_await postForObject(Operation::Translate, QStringLiteral("/v1/translate"),
                                     translateBody(text, sourceLang, targetLang));
}

QCoro::Task<Json::Value> ApiClient::speakEdit(QString selectedText, QString instruction) const {
    co_return co_await postForObject(Operation::SpeakEdit, QStringLiteral("/v1/speak-edit"),
                                     speakEditBody(selectedText, instruction));
}

QCoro::Task<Json::Value> ApiClient::recordingProcess(QByteArray audio, std::optional<qint64> durationMs,
                                                     QString mimeType, QString source, QString title) const {
    QByteArray body = co_await writeBodyOffLoop(
        recordingProcessMembers(std::move(audio), durationMs, mimeType, source, title));
    co_return co_await postForObject(Operation::RecordingProcess, QStringLiteral("/v1/recording/process"),
                                     std::move(body));
}

QCoro::Task<Json::Value> ApiClient::recordingSession(QString sessionId) const {
    // The id is escaped so that it always stays one path segment, whatever it holds.
    const QString path =
        QStringLiteral("/v1/recording/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(sessionId));
    Json::Value answer = co_await getChecked(Operation::RecordingSession, path);
    Json::requireObject(answer, "the answer");
    co_return answer;
}

QCoro::Task<QList<HistoryItem>> ApiClient::history() const {
    const Json::Value answer = co_await getChecked(Operation::History, QStringLiteral("/v1/history"));
    if (!answer.is_array()) {
        throw ApiTypeException(QStringLiteral("the history answer is %1, expected an array")
                                   .arg(QLatin1String(answer.type_name())));
    }
    QList<HistoryItem> items;
    items.reserve(qsizetype(answer.size()));
    for (const Json::Value& element : answer) {
        Json::requireObject(element, "a history entry");
        items.append(HistoryItem::fromJson(element));
    }
    co_return items;
}
