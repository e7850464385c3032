#pragma once

#include "app/page_state.h"
#include "features/workbench/transcript_export.h"
#include "features/workbench/workbench_page_state.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

/// "导出…" and "复制全部" of the workbench: the finished run of @p workbench
/// as Markdown, plain text, or (where the transcript has times) SRT and
/// WebVTT subtitles, saved through the platform's save dialog.
class WorkbenchExport : public PageState {
    Q_OBJECT
    QML_ELEMENT

    /// The screen's state whose run is exported.
    Q_PROPERTY(WorkbenchPageState* workbench READ workbench WRITE setWorkbench NOTIFY changed)
    /// A finished run with a transcript is shown.
    Q_PROPERTY(bool available READ available NOTIFY changed)
    /// Its transcript has segment times: SRT and WebVTT are offered.
    Q_PROPERTY(bool subtitlesOffered READ subtitlesOffered NOTIFY changed)
    Q_PROPERTY(bool exporting READ exporting NOTIFY changed)
    /// Why the last export failed; empty when it did not.
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    explicit WorkbenchExport(QObject* parent = nullptr);

    [[nodiscard]] WorkbenchPageState* workbench() const { return m_workbench; }
    void setWorkbench(WorkbenchPageState* workbench);
    [[nodiscard]] bool available() const;
    [[nodiscard]] bool subtitlesOffered() const;
    [[nodiscard]] bool exporting() const { return m_exporting; }
    [[nodiscard]] const QString& error() const { return m_error; }

    /// Puts the title, summary and transcript on the clipboard as plain text.
    Q_INVOKABLE void copyAll();
    /// Asks where to save, then writes the run as @p formatName ("md", "txt",
    /// "srt", "vtt"); a format not offered does nothing.
    Q_INVOKABLE void exportAs(const QString& formatName);

Q_SIGNALS:
    void changed();
    /// A copy or an export is done; @p message is the confirmation to show.
    void done(const QString& message);

private:
    QCoro::Task<> _export(TranscriptDocument document, TranscriptExport::Format format);

    QPointer<WorkbenchPageState> m_workbench;
    bool m_exporting = false;
    QString m_error;
};
