#pragma once

#include "app/page_state.h"
#include "dictionary/edit_substitution.h"
#include "features/dictation/dictation_pipeline.h"
#include "features/pending_recordings/pending_recordings.h"
#include "features/recording/recording_session.h"
#include "services/input_level_meter.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <exception>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcDictation)

/// The dictation screen's state: press and hold the microphone, release, and
/// the recording is stopped, recognised, polished, shown and saved as one
/// history item. The polish step can be retried on its own; a recording whose
/// recognition failed is kept on the device (see DictationPipeline) and can be
/// recognised again or discarded, here or after a restart.
///
/// Everything runs on the UI loop; the recording session's phase is the only
/// guard against overlapping runs (holding, listening, releasePending and
/// processing are read from it). Every update of the fields is one changed()
/// signal. A sequence whose screen has been closed, or that the user cancelled
/// while it waited, drops its results and stops at its next step: it writes no
/// history. Closing the screen while recording cancels the recording.
class DictationPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    /// The pointer is down on the microphone button.
    Q_PROPERTY(bool holding READ holding NOTIFY changed)
    /// Stop, recognise, polish and save (or a polish retry) is running.
    Q_PROPERTY(bool processing READ processing NOTIFY changed)
    /// The recorder has started and is recording.
    Q_PROPERTY(bool listening READ listening NOTIFY changed)
    /// The press ended while the recorder was still starting.
    Q_PROPERTY(bool releasePending READ releasePending NOTIFY changed)
    Q_PROPERTY(QString recognizedText READ recognizedText NOTIFY changed)
    /// The recognised text as styled text, each span the personal dictionary
    /// replaced a link "fix:N" (see correctionNote()).
    Q_PROPERTY(QString recognizedMarkup READ recognizedMarkup NOTIFY changed)
    /// The personal dictionary's replacements in the recognised text, in order:
    /// maps with "term", "heard" and "note".
    Q_PROPERTY(QVariantList corrections READ corrections NOTIFY changed)
    Q_PROPERTY(QString polishedText READ polishedText NOTIFY changed)
    /// The user's edit of the polished text replaced one word by another:
    /// offered for the personal dictionary as heard → term (empty when not).
    Q_PROPERTY(QString suggestedHeard READ suggestedHeard NOTIFY changed)
    Q_PROPERTY(QString suggestedTerm READ suggestedTerm NOTIFY changed)
    Q_PROPERTY(QStringList changeNotes READ changeNotes NOTIFY changed)
    /// The one-line status at the top of the result card.
    Q_PROPERTY(QString status READ status NOTIFY changed)
    /// Whether the error box is shown, and its text.
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    /// The error box offers the retry-polish button.
    Q_PROPERTY(bool retryPolishAllowed READ retryPolishAllowed NOTIFY changed)
    /// The transient message currently shown; empty when none.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    /// The last recognition was simulated (the backend's recogniser is the
    /// mock): the screen says so, with the way to real recognition.
    Q_PROPERTY(bool simulatedRecognition READ simulatedRecognition NOTIFY changed)
    /// The dialog that leads to the system settings after a permanent refusal.
    Q_PROPERTY(bool settingsDialogOpen READ settingsDialogOpen NOTIFY changed)
    /// The microphone's live level while listening (its own signals: it
    /// changes about 30 times a second, the rest of the screen does not).
    Q_PROPERTY(InputLevelMeter* inputLevel READ inputLevel CONSTANT)
    /// The kept recording of the failure shown, offered by "重新识别"; empty when none.
    Q_PROPERTY(QString keptRecordingId READ keptRecordingId NOTIFY changed)
    /// Every kept recording of dictation, for retrying or discarding each.
    Q_PROPERTY(PendingRecordings* pending READ pending CONSTANT)

public:
    /// How long the copy confirmation stays.
    static constexpr int kMessageMs = 4000;

    explicit DictationPageState(QObject* parent = nullptr);

    [[nodiscard]] bool holding() const { return m_session->capturing() && !m_session->stopPending(); }
    [[nodiscard]] bool processing() const {
        return m_session->phase() == RecordingSession::Phase::Processing;
    }
    [[nodiscard]] bool listening() const { return m_session->phase() == RecordingSession::Phase::Recording; }
    [[nodiscard]] bool releasePending() const { return m_session->stopPending(); }
    [[nodiscard]] QString recognizedText() const { return _recognizedText; }
    [[nodiscard]] QString recognizedMarkup() const;
    [[nodiscard]] QVariantList corrections() const;
    [[nodiscard]] QString polishedText() const { return _polishedText; }
    [[nodiscard]] QString suggestedHeard() const { return m_suggestion ? m_suggestion->heard : QString(); }
    [[nodiscard]] QString suggestedTerm() const { return m_suggestion ? m_suggestion->term : QString(); }
    [[nodiscard]] QStringList changeNotes() const { return _changeNotes; }
    [[nodiscard]] QString status() const { return _status; }
    [[nodiscard]] bool hasError() const { return _error.has_value(); }
    [[nodiscard]] QString error() const { return _error.value_or(QString()); }
    [[nodiscard]] bool retryPolishAllowed() const { return _retryPolishAllowed; }
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] bool settingsDialogOpen() const { return m_settingsDialogOpen; }
    [[nodiscard]] bool simulatedRecognition() const { return m_simulatedRecognition; }
    [[nodiscard]] InputLevelMeter* inputLevel() const { return m_inputLevel; }
    [[nodiscard]] QString keptRecordingId() const {
        return m_failedRecording ? m_failedRecording->id : QString();
    }
    [[nodiscard]] PendingRecordings* pending() { return &m_pending; }

    /// Pointer down on the microphone button; ignored while processing.
    Q_INVOKABLE void _onMicPointerDown();
    /// Pointer up on the microphone button.
    Q_INVOKABLE void _onMicPointerUp();
    /// The pointer was taken away from the microphone button.
    Q_INVOKABLE void _onCancel();
    /// Polishes the recognised text again, without recording again.
    Q_INVOKABLE void _retryPolishOnly();
    /// Hands the polished text to the text output channel, then confirms.
    Q_INVOKABLE void _copy();
    /// Closes the settings dialog; with @p openSettings, then asks the platform
    /// to show this app's microphone settings.
    Q_INVOKABLE void _closeSettingsDialog(bool openSettings);
    /// Abandons the sequence that is processing (uploading or waiting for the
    /// backend): its late answers are ignored, nothing is saved or kept.
    Q_INVOKABLE void _cancelProcessing();
    /// Sends the kept recording @p id to recognition again.
    Q_INVOKABLE void _retryRecognition(const QString& id);
    /// Deletes the kept recording @p id.
    Q_INVOKABLE void _discardRecording(const QString& id);

    /// The user edited the polished text into @p text: it is what "复制"
    /// hands on from now; a single word substituted is offered for the
    /// personal dictionary.
    Q_INVOKABLE void _onResultEdited(const QString& text);
    /// Adds the offered pair to the personal dictionary (the user confirmed it).
    Q_INVOKABLE void _acceptSuggestion();
    Q_INVOKABLE void _dismissSuggestion();

    /// What was heard where the link @p link of recognizedMarkup points; empty
    /// for any other link.
    Q_INVOKABLE QString correctionNote(const QString& link) const;

    /// Lists the recordings kept from earlier runs.
    void componentComplete() override;

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> _onPressStart();
    QCoro::Task<> _onPressEnd();
    QCoro::Task<> _finishPipeline();
    QCoro::Task<> runRetryPolishOnly();
    QCoro::Task<> runRetryRecognition(KeptRecording kept);
    QCoro::Task<> refreshPending();
    QCoro::Task<> runCancel();
    QCoro::Task<> runCopy();
    QCoro::Task<> runAcceptSuggestion(EditSubstitution suggestion);
    QCoro::Task<> openMicrophoneSettings();
    void _showOpenSettings();

    /// Starts a sequence: processing, no error, @p status. Returns its owner
    /// for the pipeline, which lives until the sequence is cancelled or the
    /// next one starts.
    QPointer<const QObject> beginSequence(const QString& status);
    /// Shows each step of a recognition and the polished text as they arrive.
    DictationPipeline::Hooks pipelineHooks();
    /// The last update of a pipeline or a retry: its failure, if any, shown
    /// (with the retry button unless the recording itself failed), and
    /// processing ended.
    void endSequence(const std::exception_ptr& failure);
    void showMessage(const QString& text);

    RecordingSession* m_session = new RecordingSession(this);
    QString _recognizedText;
    /// Where the personal dictionary changed _recognizedText.
    QList<DictionaryCorrection> m_corrections;
    /// The polished text as the backend sent it, before any edit.
    QString m_receivedPolished;
    std::optional<EditSubstitution> m_suggestion;
    QString _polishedText;
    QStringList _changeNotes;
    QString _status = QStringLiteral("按住下方按钮开始口述");
    std::optional<QString> _error;
    bool _retryPolishAllowed = false;

    QString m_message;
    /// Hides the message (a child, so that tests can find it and run it out).
    QTimer* m_messageTimer = new QTimer(this);
    bool m_simulatedRecognition = false;
    /// The running sequence's owner: cancelling deletes it, so the
    /// sequence's later steps find they no longer own the screen.
    QObject* m_sequence = nullptr;
    std::optional<KeptRecording> m_failedRecording;
    PendingRecordings m_pending{QStringLiteral("dictation"), QStringLiteral("有 %1 条录音尚未识别")};
    bool m_settingsDialogOpen = false;
    InputLevelMeter* m_inputLevel = new InputLevelMeter(this);
};
