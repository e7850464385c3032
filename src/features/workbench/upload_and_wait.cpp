#include "features/workbench/upload_and_wait.h"

#include "models/json_members.h"
#include "services/api_client.h"
#include "services/api_errors.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>

namespace {

/// The status line of a poll's status text, and how far the run has come.
std::pair<QString, double> statusLabel(const QString& status) {
    if (status == u"transcribing") {
        return {QStringLiteral("正在转写…"), RunProgress::kTranscribing};
    }
    if (status == u"summarizing") {
        return {QStringLiteral("正在生成纪要…"), RunProgress::kSummarizing};
    }
    if (status == u"queued") {
        return {QStringLiteral("排队中…"), RunProgress::kUploading};
    }
    return {QStringLiteral("状态：") + status, RunProgress::kPreparing};
}

/// The update one poll answer makes, and how the run ends with it (none: it
/// goes on). An end status is folded into the same update as the results:
/// nothing is drawn in between, and the command line then prints only what a
/// screen would show.
std::pair<SessionUpdate, std::optional<RunEnd>> readPoll(const Json::Value& session) {
    const QString status = Json::readString(session, "status");
    const std::optional<QString> error = Json::readOptionalString(session, "error");
    const auto [label, progress] = statusLabel(status);
    SessionUpdate update{
        .status = label,
        .progress = progress,
        .transcript = Json::readString(session, "transcript"),
        .summary = Json::readString(session, "summary"),
        .segments = TranscriptSegment::listFromSession(session),
    };
    if (status == u"ready" || status == u"partial_ready") {
        const bool partial = status == u"partial_ready";
        update.status = partial ? QStringLiteral("转写完成（纪要部分失败）") : QStringLiteral("完成");
        update.progress = RunProgress::kDone;
        update.setsError = true;
        if (partial && error && !error->isEmpty()) {
            update.error = error;
        }
        return {update, RunEnd::Results};
    }
    if (status == u"failed") {
        update.status = QStringLiteral("失败");
        update.setsError = true;
        update.error = error.value_or(QStringLiteral("处理失败"));
        return {update, RunEnd::Failed};
    }
    return {update, std::nullopt};
}

} // namespace

QCoro::Task<RunEnd> uploadAndWait(const ApiClient& api, UploadAudio audio, PollTiming timing, QObject* owner,
                                  SessionSink& sink) {
    const QPointer<QObject> alive(owner);
    sink.apply({.status = QStringLiteral("上传并排队转写…"), .progress = RunProgress::kUploading});

    const Json::Value answer = co_await api.recordingProcess(audio.path, audio.durationMs, audio.mimeType,
                                                             audio.source, audio.title, audio.glossary);
    audio.temporary.reset();
    const std::optional<QString> id = Json::readOptionalString(answer, "id");
    if (!id) {
        throw ApiServiceException(QStringLiteral("服务器未返回会话 id"));
    }
    if (!alive) {
        co_return RunEnd::Abandoned;
    }
    sink.apply(
        {.status = QStringLiteral("转写中…"), .progress = RunProgress::kTranscribing, .sessionId = id});

    const QDeadlineTimer deadline(timing.deadline);
    while (!deadline.hasExpired()) {
        // The request after a wait goes out even if the screen closed meanwhile;
        // its answer is then dropped.
        co_await QCoro::sleepFor(timing.interval);
        const Json::Value session = co_await api.recordingSession(*id);
        if (!alive) {
            co_return RunEnd::Abandoned;
        }
        const auto [update, end] = readPoll(session);
        sink.apply(update);
        if (end) {
            co_return *end;
        }
    }
    sink.apply({.status = QStringLiteral("超时"),
                .setsError = true,
                .error = QStringLiteral("处理超时，请稍后重试或缩短音频")});
    co_return RunEnd::TimedOut;
}

namespace {

/// The MIME type of a compressed audio file named @p name, by its ending; none
/// for any other name.
std::optional<QString> compressedMimeType(const QString& name) {
    static const std::pair<const char16_t*, const char*> kEndings[] = {
        {u".mp3", "audio/mpeg"}, {u".m4a", "audio/mp4"}, {u".mp4", "audio/mp4"},
        {u".aac", "audio/aac"},  {u".ogg", "audio/ogg"}, {u".webm", "audio/ogg"},
    };
    const QString lower = name.toLower();
    for (const auto& [ending, mimeType] : kEndings) {
        if (lower.endsWith(QStringView(ending))) {
            return QString::fromLatin1(mimeType);
        }
    }
    return std::nullopt;
}

} // namespace

QString mimeTypeForFileName(const QString& name) {
    return compressedMimeType(name).value_or(QStringLiteral("audio/wav"));
}

bool isCompressedAudio(const QString& name) {
    return compressedMimeType(name).has_value();
}

QString emptyImportText() {
    return QStringLiteral("无法读取文件内容（网页请允许读取文件，或换 Chrome）。");
}
