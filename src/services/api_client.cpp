#include "services/api_client.h"

#include "models/api_exceptions.h"
#include "services/api_answers.h"

#include <QCoro/QCoroFuture>
#include <QLoggingCategory>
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

/// The personal dictionary's terms: a member of its own, left out when there are none,
/// so a request without a dictionary is what it always was.
void addGlossary(std::vector<Member>& members, const QStringList& glossary) {
    if (glossary.isEmpty()) {
        return;
    }
    Json::Value terms = Json::Value::array();
    for (const QString& term : glossary) {
        terms.push_back(utf8(term));
    }
    members.push_back({"glossary", std::move(terms)});
}

/// The script Chinese text comes back in, when one was chosen; backends that
/// do not know the member ignore it.
void addScript(std::vector<Member>& members, const QString& script) {
    if (!script.isEmpty()) {
        members.push_back({"chinese_script", utf8(script)});
    }
}

std::vector<Member> transcribeMembers(QByteArray audio, qint64 durationMs, const QString& mimeType,
                                      const QStringList& glossary, const QString& script) {
    std::vector<Member> members{
        {"language", "zh-CN"},
        {"mime_type", utf8(mimeType)},
        {"duration_ms", durationMs},
    };
    addGlossary(members, glossary);
    addScript(members, script);
    members.push_back({"audio_base64", Base64Of{std::move(audio)}});
    return members;
}

QByteArray polishBody(const QString& text, const QStringList& glossary, const QString& script) {
    std::vector<Member> members{{"text", utf8(text)}, {"mode", "dictation"}};
    addGlossary(members, glossary);
    addScript(members, script);
    return writeBody(members);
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
                                            const QString& title, const QStringList& glossary,
                                            const QString& script) {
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
    addGlossary(members, glossary);
    addScript(members, script);
    return members;
}

/// Answers above this size are decoded on a worker: parsing megabytes of
/// JSON is not for the UI loop.
constexpr qsizetype kDecodeOnLoop = 64 * 1024;

/// Runs @p read over @p answer: at once for a small answer, else on a worker.
/// The worker's failure is carried back and thrown here, on the caller's
/// thread (QtConcurrent would wrap it in another exception type).
template <typename Read>
QCoro::Task<std::invoke_result_t<Read&, const QByteArray&>> readAnswer(QByteArray answer, Read read) {
    using Result = std::invoke_result_t<Read&, const QByteArray&>;
    if (answer.size() <= kDecodeOnLoop) {
        co_return read(answer);
    }
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr failure;
    };
    QFuture<Outcome> reading = QtConcurrent::run([answer = std::move(answer), read]() mutable {
        Outcome outcome;
        try {
            outcome.value.emplace(read(answer));
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        answer.clear(); // freed here, not on the caller's loop
        return outcome;
    });
    Outcome outcome = co_await reading;
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
    co_return std::move(*outcome.value);
}

/// Time limits in the order of ApiClient::Operation.
// A model action answers at once (a download runs on in the server); removing
// a large model's files may take a few seconds.
constexpr std::chrono::milliseconds kTimeLimits[] = {8s, 60s, 60s, 60s, 60s, 90s, 20s, 15s, 30s};

} // namespace

ApiClient::ApiClient(QString baseUrl, double timeScale)
    : m_baseUrl(std::move(baseUrl))
    , m_timeScale(timeScale) {}

std::chrono::milliseconds ApiClient::timeLimit(Operation operation) const {
    const auto full = kTimeLimits[static_cast<int>(operation)];
    return std::chrono::milliseconds(qRound64(double(full.count()) * m_timeScale));
}

QCoro::Task<HttpAnswer> ApiClient::exchange(Operation operation, QString path,
                                            std::optional<QByteArray> body) const {
    HttpRequest request{.url = QUrl(m_baseUrl + path).toEncoded(),
                        .body = std::move(body),
                        .limit = timeLimit(operation),
                        .maxAnswerBytes = kMaxAnswerBytes};
    try {
        co_return co_await HttpTransport::exchange(std::move(request));
    } catch (const ApiException& error) {
        qCDebug(lcApi).noquote() << path << "failed:" << error.what();
        throw;
    }
}

template <typename Read>
auto ApiClient::readChecked(QString path, HttpAnswer answer, Read read) const {
    qCDebug(lcApi).noquote() << path << "answered" << answer.status;
    return readAnswer(
        std::move(answer.body),
        [status = answer.status, contentType = std::move(answer.contentType), read](const QByteArray& body) {
            ApiAnswers::ensureSuccess(status, body, contentType);
            return read(body);
        });
}

QCoro::Task<Json::Value> ApiClient::postForObject(Operation operation, QString path, QByteArray body) const {
    HttpAnswer answer = co_await exchange(operation, path, std::move(body));
    co_return co_await readChecked(path, std::move(answer), &ApiAnswers::decodeObject);
}

QCoro::Task<Json::Value> ApiClient::getObject(Operation operation, QString path) const {
    HttpAnswer answer = co_await exchange(operation, path, std::nullopt);
    co_return co_await readChecked(path, std::move(answer), &ApiAnswers::decodeObject);
}

QCoro::Task<Json::Value> ApiClient::probeHealth() const {
    co_return co_await getObject(Operation::Health, QStringLiteral("/health"));
}

QCoro::Task<std::optional<Json::Value>> ApiClient::health() const {
    std::optional<Json::Value> result;
    try {
        result = co_await probeHealth();
    } catch (...) {
        // Health is a probe: any failure just means "no answer".
    }
    co_return result;
}

QCoro::Task<Json::Value> ApiClient::transcribe(QByteArray audio, qint64 durationMs, QString mimeType,
                                               QStringList glossary) const {
    QByteArray body = co_await writeBodyOffLoop(
        transcribeMembers(std::move(audio), durationMs, mimeType, glossary, m_chineseScript));
    co_return co_await postForObject(Operation::Transcribe, QStringLiteral("/v1/dictation/transcribe"),
                                     std::move(body));
}

QCoro::Task<PolishResult> ApiClient::polish(QString text, QStringList glossary) const {
    const Json::Value answer = co_await postForObject(Operation::Polish, QStringLiteral("/v1/polish"),
                                                      polishBody(text, glossary, m_chineseScript));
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
                                                     QString mimeType, QString source, QString title,
                                                     QStringList glossary) const {
    QByteArray body = co_await writeBodyOffLoop(recordingProcessMembers(
        std::move(audio), durationMs, mimeType, source, title, glossary, m_chineseScript));
    co_return co_await postForObject(Operation::RecordingProcess, QStringLiteral("/v1/recording/process"),
                                     std::move(body));
}

QCoro::Task<Json::Value> ApiClient::recordingSession(QString sessionId) const {
    // The id is escaped so that it always stays one path segment, whatever it holds.
    const QString path =
        QStringLiteral("/v1/recording/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(sessionId));
    co_return co_await getObject(Operation::RecordingSession, path);
}

QCoro::Task<QList<HistoryItem>> ApiClient::history() const {
    const QString path = QStringLiteral("/v1/history");
    HttpAnswer answer = co_await exchange(Operation::History, path, std::nullopt);
    co_return co_await readChecked(path, std::move(answer), &ApiAnswers::decodeHistory);
}

QCoro::Task<Json::Value> ApiClient::localModels() const {
    co_return co_await getObject(Operation::LocalModels, QStringLiteral("/v1/local/models"));
}

QCoro::Task<Json::Value> ApiClient::localModelAction(QString name, QString action, QString mirror) const {
    const QString path = QStringLiteral("/v1/local/models/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('/') + action;
    Json::Value body = Json::Value::object();
    if (!mirror.isEmpty())
        body["mirror"] = mirror.toStdString();
    co_return co_await postForObject(Operation::LocalModels, path, QByteArray::fromStdString(body.dump()));
}

QCoro::Task<Json::Value> ApiClient::setLocalModelMirror(QString mirror) const {
    const Json::Value body = {{"mirror", mirror.toStdString()}};
    co_return co_await postForObject(Operation::LocalModels, QStringLiteral("/v1/local/models/mirror"),
                                     QByteArray::fromStdString(body.dump()));
}
