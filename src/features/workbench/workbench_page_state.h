#pragma once

#include "app/page_state.h"
#include "features/pending_recordings/pending_recordings.h"
#include "features/recording/recording_session.h"
#include "features/workbench/transcript_export.h"
#include "features/workbench/upload_and_wait.h"
#include "platform/audio_file_reading.h"
#include "services/audio_recorder_service.h"
#include "services/input_level_meter.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <optional>

class ServiceRegistry;

/// The recording workbench's state: a long recording or an imported audio file
/// is uploaded once, and its processing session polled until the transcript
/// and summary are ready. An import that is not compressed audio, or too large
/// to upload, is first re-encoded in the recorder's own format on a worker,
/// the progress shown as the run's first stretch. A run that ends with results is saved as a history
/// item of mode "recording", so they outlive the screen. A recording whose run
/// fails (for any reason but the backend refusing the audio) is kept on the
/// device until it is uploaded again with results or discarded.
///
/// Start and import begin only when neither a recording nor a run is going
/// on, nor the microphone question or the file dialog is pending; stop only
/// while recording and not busy. Closing the screen cancels a recording.
class WorkbenchPageState : public PageState, private SessionSink {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool recording READ recording NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    /// The error line; empty when there is none (see hasError).
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool hasSessionId READ hasSessionId NOTIFY changed)
    Q_PROPERTY(QString sessionId READ sessionId NOTIFY changed)
    /// What the current run is of, as the status card names it: the imported
    /// file's name, or "录音 HH:mm" for a recording started then; empty before any run.
    Q_PROPERTY(QString runName READ runName NOTIFY changed)
    Q_PROPERTY(QString transcript READ transcript NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString importedName READ importedName NOTIFY changed)
    /// "mm:ss" of the running recording; re-read every second while recording.
    Q_PROPERTY(QString elapsed READ _elapsed NOTIFY changed)
    Q_PROPERTY(double busyProgress READ _busyProgress NOTIFY changed)
    /// The microphone's live level while recording (its own signals: it
    /// changes about 30 times a second, the rest of the screen does not).
    Q_PROPERTY(InputLevelMeter* inputLevel READ inputLevel CONSTANT)
    /// The kept recording of the failed run shown, offered by "重新上传"; empty when none.
    Q_PROPERTY(QString keptRecordingId READ keptRecordingId NOTIFY changed)
    /// Every kept workbench recording, for uploading again or discarding each.
    Q_PROPERTY(PendingRecordings* pending READ pending CONSTANT)

public:
    explicit WorkbenchPageState(QObject* parent = nullptr);
    /// Closing the screen: stops the clock and cancels a recording.
    ~WorkbenchPageState() override;

    [[nodiscard]] bool recording() const { return m_session->phase() == RecordingSession::Phase::Recording; }
    [[nodiscard]] bool busy() const { return m_session->phase() == RecordingSession::Phase::Processing; }
    [[nodiscard]] QString status() const { return _status; }
    [[nodiscard]] bool hasError() const { return _error.has_value(); }
    [[nodiscard]] QString error() const { return _error.value_or(QString()); }
    [[nodiscard]] bool hasSessionId() const { return _sessionId.has_value(); }
    [[nodiscard]] QString sessionId() const { return _sessionId.value_or(QString()); }
    [[nodiscard]] QString runName() const { return m_runName; }
    [[nodiscard]] QString transcript() const { return _transcript; }
    [[nodiscard]] QString summary() const { return _summary; }
    [[nodiscard]] QString importedName() const { return _importedName; }
    [[nodiscard]] const PollTiming& pollTiming() const { return m_timing; }
    /// Tests pass a shorter @p timing; it applies from the next run on.
    void setPollTiming(PollTiming timing) { m_timing = timing; }
    [[nodiscard]] InputLevelMeter* inputLevel() const { return m_inputLevel; }
    [[nodiscard]] QString keptRecordingId() const {
        return m_failedRecording ? m_failedRecording->id : QString();
    }
    [[nodiscard]] PendingRecordings* pending() { return &m_pending; }

    /// The run shown, once it has ended with a transcript: what "导出…" and
    /// "复制全部" take. None while recording or busy, or without a transcript.
    [[nodiscard]] std::optional<TranscriptDocument> finishedRun() const;

    [[nodiscard]] QString _elapsed() const;
    /// How far the run has come while busy (0 otherwise).
    [[nodiscard]] double _busyProgress() const { return m_session->progress(); }
    /// The most audio an upload may carry; tests set a smaller one.
    void setUploadLimit(qint64 bytes) { m_uploadLimit = bytes; }

    /// "mm:ss" for @p seconds: minutes without an hour field, both left-filled to two digits.
    [[nodiscard]] static QString formatElapsed(qint64 seconds);

    Q_INVOKABLE void startRec() { _startRec(); }
    Q_INVOKABLE void stopRecAndProcess() { _stopRecAndProcess(); }
    Q_INVOKABLE void cancelRec() { _cancelRec(); }
    Q_INVOKABLE void importFile() { _importFile(); }
    /// Puts @p text on the clipboard as it is and confirms with copied().
    Q_INVOKABLE void copy(const QString& label, const QString& text);
    /// Uploads the kept recording @p id again, as a new run.
    Q_INVOKABLE void reupload(const QString& id);
    /// Deletes the kept recording @p id.
    Q_INVOKABLE void discardRecording(const QString& id);

    /// Lists the recordings kept from earlier runs.
    void componentComplete() override;

Q_SIGNALS:
    void changed();
    /// A copy went to the clipboard; @p message is the confirmation to show.
    void copied(const QString& message);

private:
    QCoro::Task<> _startRec();
    QCoro::Task<> _stopRecAndProcess();
    QCoro::Task<> _cancelRec();
    QCoro::Task<> _importFile();
    /// Re-encodes the import @p audio into a private temporary file in the
    /// recorder's format, with progress: @p audio pointed at that file, none
    /// when the screen closed meanwhile. Throws Platform::AudioFileTooLarge
    /// when even the re-encoded audio exceeds the upload limit.
    QCoro::Task<std::optional<UploadAudio>> transcodeImport(UploadAudio audio);
    /// Shows how far the re-encoding has come (@p share of it done).
    void showTranscoding(double share);
    /// The shared run; without a title of its own the audio takes the last
    /// imported name. Results are saved to the history before it completes.
    QCoro::Task<RunEnd> _uploadAndWait(UploadAudio audio);
    /// Saves the shown transcript and summary as one "recording" history item.
    QCoro::Task<> saveResults();
    /// The run of a microphone recording: kept when it fails, and @p kept
    /// discarded once a run ends with results.
    QCoro::Task<> uploadRecording(AudioCapture capture, std::optional<KeptRecording> kept);
    QCoro::Task<> _reupload(KeptRecording kept);
    QCoro::Task<> refreshPending();
    /// Shows the failure of a run that ended (busy already cleared by the caller).
    void showFailure(const std::exception_ptr& failure);
    void _ensureTick();

    void apply(const SessionUpdate& update) override;
    /// Neither recording nor busy, and no microphone question or file dialog pending.
    [[nodiscard]] bool idle() const {
        return m_session->phase() == RecordingSession::Phase::Idle && !m_awaitingUser;
    }
    /// Busy with a run, showing @p status and @p progress first.
    void beginRun(const QString& status, double progress);
    /// Clears the previous run's error, results and session id.
    void clearRun();

    RecordingSession* m_session = new RecordingSession(this);
    QString _status = QStringLiteral("空闲 · 点击开始或导入音频");
    std::optional<QString> _error;
    std::optional<QString> _sessionId;
    QString _transcript;
    /// The transcript as the backend sent it, before the personal dictionary.
    QString m_recognizedTranscript;
    QString _summary;
    QList<TranscriptSegment> _segments;
    QString _importedName;
    QString m_runName;
    std::optional<QDateTime> _recStartedAt;
    /// Redraws the elapsed time every second while recording (a child, so
    /// that tests can find it).
    QTimer* _tickTimer = new QTimer(this);

    PollTiming m_timing;
    bool m_awaitingUser = false;
    InputLevelMeter* m_inputLevel = new InputLevelMeter(this);
    std::optional<KeptRecording> m_failedRecording;
    qint64 m_uploadLimit = Platform::kMaxUploadBytes;
    PendingRecordings m_pending{QStringLiteral("workbench"), QStringLiteral("有 %1 条录音尚未上传")};
};
