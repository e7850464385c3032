/*
 * Exports or copies the finished run that a WorkbenchPageState holds. Every read goes through
 * finishedRun(), so nothing is offered while recording or processing. The workbench's changed
 * signal is forwarded, so QML re-reads the properties. An export runs as a coroutine: it asks the
 * platform's save dialog for a path, then renders the text and writes it off the GUI thread,
 * reporting through exporting, error and done.
 */
#include "features/workbench/workbench_export.h"

#include "app/service_registry.h"
#include "features/workbench/workbench_page_state.h"
#include "platform/save_file_dialog.h"
#include "services/export_file.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

namespace {

// The label of the file type, passed to the save dialog.
QString formatLabel(TranscriptExport::Format format) {
    switch (format) {
    case TranscriptExport::Format::Markdown:
        return QStringLiteral("Markdown 文档");
    case TranscriptExport::Format::PlainText:
        return QStringLiteral("纯文本");
    case TranscriptExport::Format::Srt:
        return QStringLiteral("SRT 字幕");
    case TranscriptExport::Format::WebVtt:
        return QStringLiteral("WebVTT 字幕");
    }
    return {};
}

} // namespace

WorkbenchExport::WorkbenchExport(QObject* parent)
    : PageState(parent) {}

void WorkbenchExport::setWorkbench(WorkbenchPageState* workbench) {
    if (workbench == m_workbench) {
        return;
    }
    if (m_workbench) {
        // Drops the old workbench's forwarding, so its changes no longer reach this object.
        disconnect(m_workbench, nullptr, this, nullptr);
    }
    m_workbench = workbench;
    if (m_workbench) {
        connect(m_workbench, &WorkbenchPageState::changed, this, &WorkbenchExport::changed);
    }
    // Emitted once for the new workbench, since every property depends on it.
    Q_EMIT changed();
}

bool WorkbenchExport::available() const {
    return m_workbench && m_workbench->finishedRun().has_value();
}

bool WorkbenchExport::subtitlesOffered() const {
    // SRT stands for both subtitle formats, because offered() treats SRT and WebVTT alike.
    const std::optional<TranscriptDocument> run = m_workbench ? m_workbench->finishedRun() : std::nullopt;
    return run && TranscriptExport::offered(TranscriptExport::Format::Srt, *run);
}

void WorkbenchExport::copyAll() {
    const std::optional<TranscriptDocument> run = m_workbench ? m_workbench->finishedRun() : std::nullopt;
    // Without a finished run nothing is copied and no done follows.
    if (!run) {
        return;
    }
    QGuiApplication::clipboard()->setText(
        TranscriptExport::render(*run, TranscriptExport::Format::PlainText));
    Q_EMIT done(QStringLiteral("已复制全部"));
}

void WorkbenchExport::exportAs(const QString& formatName) {
    const std::optional<TranscriptExport::Format> format = TranscriptExport::formatNamed(formatName);
    const std::optional<TranscriptDocument> run = m_workbench ? m_workbench->finishedRun() : std::nullopt;
    // An export already under way blocks a second one. An unknown name or a format that is not
    // offered does nothing.
    if (format && run && !m_exporting && TranscriptExport::offered(*format, *run)) {
        _export(*run, *format);
    }
}

// The document is taken by value, so it stays fixed even if the workbench changes during the
// dialog; self tells whether this object survived each co_await.
QCoro::Task<> WorkbenchExport::_export(TranscriptDocument document, TranscriptExport::Format format) {
    QPointer<WorkbenchExport> self(this);
    m_exporting = true;
    m_error.clear();
    Q_EMIT changed();
    const SaveRequest request{QStringLiteral("导出录音结果"),
                              TranscriptExport::suggestedFileName(document, format), formatLabel(format),
                              TranscriptExport::extension(format)};
    std::optional<QString> path;
    QString error;
    try {
        path = co_await registry().saveFileDialogProvider().chooseSavePath(this, request);
    } catch (const std::exception& failure) {
        // The dialog's failure becomes the error line, and path stays empty, so nothing is
        // written.
        error = QStringLiteral("无法打开保存对话框：") + QString::fromUtf8(failure.what());
    }
    if (self && path) {
        // The lambda captures copies, because the render runs on another thread.
        std::function<QByteArray()> render = [document, format] {
            return TranscriptExport::render(document, format).toUtf8();
        };
        error = co_await ExportFile::writeOffThread(*path, std::move(render));
    }
    // Once this object is gone, its members must not be touched.
    if (!self) {
        co_return;
    }
    m_exporting = false;
    m_error = error;
    Q_EMIT changed();
    // A dismissed dialog leaves path empty: there is no error and no confirmation.
    if (path && error.isEmpty()) {
        Q_EMIT done(QStringLiteral("已导出到 ") + QFileInfo(*path).fileName());
    }
}
