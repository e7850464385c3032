// The workbench from the command line: an audio file through the same upload
// and session polling as the screen's import.

#include "commands.h"
#include "features/workbench/upload_and_wait.h"
#include "services/api_errors.h"

#include <QFileInfo>
#include <QObject>
#include <cstdio>
#include <stdexcept>

namespace {

/// Keeps what the run reports, printing each new status line to standard error.
class ProcessReport : public QObject, public SessionSink {
public:
    // The last status applied; a repeated status is not printed again, and process treats only the
    // completion status as success.
    QString status;
    std::optional<QString> error;
    // Kept across updates that carry no session id.
    std::optional<QString> sessionId;
    QString transcript;
    QString summary;

    // Each field is replaced only when the update carries it; error is replaced only when
    // setsError is set, and then it may become empty, so an update can clear an earlier error.
    void apply(const SessionUpdate& update) override {
        if (update.status && *update.status != status) {
            status = *update.status;
            const QByteArray line = (status + QLatin1Char('\n')).toUtf8();
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        }
        sessionId = update.sessionId ? update.sessionId : sessionId;
        transcript = update.transcript.value_or(transcript);
        summary = update.summary.value_or(summary);
        if (update.setsError) {
            error = update.error;
        }
    }

    /// The run failed before it could end on its own.
    void fail(const QString& text) {
        // Goes through apply, so the failure status is also printed to standard error.
        apply({.status = QStringLiteral("导入失败"), .setsError = true, .error = text});
    }

    [[nodiscard]] Json::Value toJson() const {
        // An absent error or session id becomes JSON null; transcript and summary are always
        // strings, empty if nothing arrived.
        const auto orNull = [](const std::optional<QString>& text) {
            return text ? Json::Value(text->toStdString()) : Json::Value();
        };
        return Json::Value{
            {"status", status.toStdString()},   {"error", orNull(error)},
            {"session_id", orNull(sessionId)},  {"transcript", transcript.toStdString()},
            {"summary", summary.toStdString()},
        };
    }
};

QCoro::Task<int> process(Cli::Invocation& invocation) {
    const std::optional<QString> title = invocation.takeOption("title");
    const QString path = invocation.takePositional("FILE");
    invocation.expectEnd();

    const QString name = QFileInfo(path).fileName();
    UploadAudio audio{.path = path,
                      .mimeType = mimeTypeForFileName(name),
                      .source = QStringLiteral("imported_file"),
                      .title = title.value_or(name)};

    ProcessReport report;
    // When checkInputFile gives 0, the run fails with the empty-import text and no upload is
    // tried.
    if (Cli::checkInputFile(path) == 0) {
        report.fail(emptyImportText());
    } else {
        report.apply({.status = QStringLiteral("正在上传 ") + name + QStringLiteral("…")});
        // Any exception from uploading or polling becomes a failed report through
        // describeApiError, so the JSON is printed either way.
        try {
            const PollTiming timing; // the screen's
            co_await uploadAndWait(invocation.api(), std::move(audio), timing, &report, report);
        } catch (...) {
            report.fail(describeApiError(std::current_exception()));
        }
    }
    Cli::printJson(report.toJson());
    // The exit status is 0 only when the final status is the completion status; failures,
    // including those from fail, give 1.
    co_return report.status == u"完成" ? 0 : 1;
}

} // namespace

std::vector<Cli::Command> workbenchCommands() {
    return {
        {QStringLiteral("process"), QStringLiteral("FILE [--title T]"), process},
    };
}
