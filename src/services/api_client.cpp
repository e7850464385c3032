#include "services/api_client.h"

#include "models/api_exceptions.h"
#include "services/api_answers.h"
#include "services/audio_upload_body.h"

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

/// Where the recording goes in a body, as a standard Base64 string (RFC 4648,
/// padded, one line) of the file's bytes.
struct AudioBase64 {};

struct Member {
    const char* key;
    std::variant<Json::Value, AudioBase64> value;
};

/// A compact JSON object with the members in the given order, as the text
/// before the audio's Base64 and the text after it (empty without audio).
/// Base64 never needs escaping, so the audio can be sent between the two as
/// it is read from its file.
struct BodyText {
    QByteArray before;
    QByteArray after;
};

BodyText writeBody(const std::vector<Member>& members) {
    BodyText text;
    QByteArray* out = &text.before;
    out->append('{');
    for (const Member& member : members) {
        if (&member != &members.front()) {
            out->append(',');
        }
        out->append(QByteArray::fromStdString(Json::Value(member.key).dump() + ':'));
        if (const auto* plain = std::get_if<Json::Value>(&member.value)) {
            out->append(QByteArray::fromStdString(plain->dump()));
        } else {
            out->append('"');
            out = &text.after;
            out->append('"');
        }
    }
    out->append('}');
    return text;
}

/// A body without audio.
QByteArray plainBody(const std::vector<Member>& members) {
    return writeBody(members).before;
}

/// A body with the audio member's value read from the file at @p audioPath
/// while it is sent. Throws std::runtime_error when the file cannot be opened.
HttpBody audioBody(const std::vector<Member>& members, const QString& audioPath) {
    BodyText text = writeBody(members);
    return AudioUploadBody::open(std::move(text.before), audioPath, std::move(text.after));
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

std::vector<Member> transcribeMembers(qint64 durationMs, const QString& mimeType, const QStringList& glossary,
                                      const QString& script) {
    std::vector<Member> members{
        {"language", "zh-CN"},
        {"mime_type", utf8(mimeType)},
        {"duration_ms", durationMs},
    };
    addGlossary(members, glossary);
    addScript(members, script);
    members.push_back({"audio_base64", AudioBase64{}});
    return members;
}

QByteArray polishBody(const QString& text, const QStringList& glossary, const QString& script) {
    std::vector<Member> members{{"text", utf8(text)}, {"mode", "dictation"}};
    addGlossary(members, glossary);
    addScript(members, script);
    return plainBody(members);
}

QByteArray translateBody(const QString& text, const QString& sourceLang, const QString& targetLang) {
    return plainBody(
        {{"text", utf8(text)}, {"source_lang", utf8(sourceLang)}, {"target_lang", utf8(targetLang)}});
}

QByteArray speakEditBody(const QString& selectedText, const QString& instruction) {
    return plainBody({{"selected_text", utf8(selectedText)}, {"instruction", utf8(instruction)}});
}

std::vector<Member> recordingProcessMembers(std::optional<qint64> durationMs, const QString& mimeType,
                                            const QString& source, const QString& title,
                                            const QStringList& glossary, const QString& script) {
    std::vector<Member> members{
        {"audio_base64", AudioBase64{}}, {"mime_type", utf8(mimeType)}, {"language", "zh-CN"},
        {"source", utf8(source)},        {"want_summary", true},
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

QCoro::Task<HttpAnswer> ApiClient::exchange(Operation operation, QString path, HttpBody body) const {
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

QCoro::Task<Json::Value> ApiClient::postForObject(Operation operation, QString path, HttpBody body) const {
    HttpAnswer answer = co_await exchange(operation, path, std::move(body));
    co_return co_await readChecked(path, std::move(answer), &ApiAnswers::decodeObject);
}

QCoro::Task<Json::Value> ApiClient::getObject(Operation operation, QString path) const {
    HttpAnswer answer = co_await exchange(operation, path, std::monostate());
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

QCoro::Task<Json::Value> ApiClient::transcribe(QString audioPath, qint64 durationMs, QString mimeType,
                                               QStringList glossary) const {
    HttpBody body = audioBody(transcribeMembers(durationMs, mimeType, glossary, m_chineseScript), audioPath);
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

QCoro::Task<Json::Value> ApiClient::recordingProcess(QString audioPath, std::optional<qint64> durationMs,
                                                     QString mimeType, QString source, QString title,
                                                     QStringList glossary) const {
    HttpBody body = audioBody(
        recordingProcessMembers(durationMs, mimeType, source, title, glossary, m_chineseScript), audioPath);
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
    HttpAnswer answer = co_await exchange(Operation::History, path, std::monostate());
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
