#pragma once

#include "models/history_item.h"
#include "models/json_members.h"
#include "models/polish_result.h"
#include "services/http_transport.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

/// The app's only way to the backend service: HTTP with JSON bodies.
///
/// Stateless: each operation opens its own connection, sends no credentials and
/// keeps nothing. Every operation but health() fails with one of the
/// ApiException kinds; callers turn them into text with describeApiError().
/// Answer objects are returned as received; read their members with the
/// Json::read… functions.
class ApiClient {
public:
    enum class Operation {
        Health,
        Transcribe,
        Polish,
        Translate,
        SpeakEdit,
        RecordingProcess,
        RecordingSession,
        History,
        LocalModels
    };

    /// @p baseUrl: scheme and host without a trailing slash. @p timeScale
    /// multiplies every time limit (tests run with small limits).
    explicit ApiClient(QString baseUrl, double timeScale = 1.0);

    [[nodiscard]] const QString& baseUrl() const { return m_baseUrl; }
    /// The script the backend writes Chinese text in ("simplified",
    /// "traditional" or "unchanged"), sent with transcribe(), polish() and
    /// recordingProcess(); empty: not sent, the backend's own choice.
    void setChineseScript(QString script) { m_chineseScript = std::move(script); }
    /// How long the whole exchange of @p operation may take.
    [[nodiscard]] std::chrono::milliseconds timeLimit(Operation operation) const;

    /// The most bytes of an answer body that are read: room for the
    /// transcript of a 30-minute recording and a long history many times over.
    static constexpr qint64 kMaxAnswerBytes = qint64(64) << 20;

    /// GET /health: the answer object, or nothing on any failure. Never throws.
    QCoro::Task<std::optional<Json::Value>> health() const;
    /// GET /health, failing as every other operation fails (the status check,
    /// a type error for an answer that is not an object): for callers that
    /// show why the backend cannot be reached.
    QCoro::Task<Json::Value> probeHealth() const;
    /// POST /v1/dictation/transcribe with the audio file at @p audioPath in
    /// Base64, encoded from the file as the body is sent; @p glossary (terms
    /// the recogniser should expect) is sent when not empty. Throws
    /// std::runtime_error when the file cannot be read.
    QCoro::Task<Json::Value> transcribe(QString audioPath, qint64 durationMs, QString mimeType,
                                        QStringList glossary = {}) const;
    /// POST /v1/polish; @p glossary (terms to keep as they are) is sent when not empty.
    QCoro::Task<PolishResult> polish(QString text, QStringList glossary = {}) const;
    /// POST /v1/translate; languages are "zh" or "en".
    QCoro::Task<Json::Value> translate(QString text, QString sourceLang, QString targetLang) const;
    /// POST /v1/speak-edit.
    QCoro::Task<Json::Value> speakEdit(QString selectedText, QString instruction) const;
    /// POST /v1/recording/process; "duration_ms" is sent only when given, "title"
    /// only when not empty. @p source: "microphone" or "imported_file".
    /// @p glossary is sent when not empty; the audio goes as with transcribe().
    QCoro::Task<Json::Value> recordingProcess(QString audioPath, std::optional<qint64> durationMs,
                                              QString mimeType, QString source, QString title = {},
                                              QStringList glossary = {}) const;
    /// GET /v1/recording/sessions/<id>; the id is sent as one path segment.
    QCoro::Task<Json::Value> recordingSession(QString sessionId) const;
    /// GET /v1/history: the backend's items in its order.
    QCoro::Task<QList<HistoryItem>> history() const;
    /// GET /v1/local/models: the offline models, their states and the mirrors.
    QCoro::Task<Json::Value> localModels() const;
    /// POST /v1/local/models/<name>/<action> (install, pause, cancel, remove,
    /// use); @p mirror goes along with install when not empty. The answer is
    /// the list as it is afterwards.
    QCoro::Task<Json::Value> localModelAction(QString name, QString action, QString mirror = {}) const;
    /// POST /v1/local/models/mirror: "auto" or a mirror's id, kept by the server.
    QCoro::Task<Json::Value> setLocalModelMirror(QString mirror) const;

private:
    /// One exchange on its own connection, within the operation's limit. No body = GET.
    QCoro::Task<HttpAnswer> exchange(Operation operation, QString path, HttpBody body) const;
    /// A POST whose answer must pass the status check and be a JSON object.
    QCoro::Task<Json::Value> postForObject(Operation operation, QString path, HttpBody body) const;
    /// The same for a GET.
    QCoro::Task<Json::Value> getObject(Operation operation, QString path) const;
    /// The status check, then @p read over the body (off the loop when large).
    template <typename Read>
    auto readChecked(QString path, HttpAnswer answer, Read read) const;

    QString m_baseUrl;
    double m_timeScale;
    QString m_chineseScript;
};
