/*
 * Runs press-and-hold dictation. The microphone button drives a RecordingSession whose phase
 * decides which actions may run, and releasing the button hands the recording to
 * DictationPipeline. The pipeline reports each step through hooks that write this object's fields
 * and send changed(). Each pipeline run or retry gets an owner QObject from beginSequence().
 * Deleting that owner, by a cancel, a new sequence or the screen being destroyed, makes the run's
 * next owner check return Abandoned. endSequence() then shows any failure and ends processing, but
 * only while that owner still exists.
 */
#include "features/dictation/dictation_page_state.h"

#include "app/service_registry.h"
#include "dictionary/corrected_markup.h"
#include "dictionary/personal_dictionary.h"
#include "features/dictation/dictation_pipeline.h"
#include "services/audio_recorder_service.h"
#include "services/ime_channel.h"

#include <QClipboard>
#include <QGuiApplication>

Q_LOGGING_CATEGORY(lcDictation, "pelkora.dictation")

DictationPageState::DictationPageState(QObject* parent)
    : PageState(parent) {
    // holding, listening, processing and releasePending are read from the session, so its changes
    // must also send changed().
    connect(m_session, &RecordingSession::phaseChanged, this, &DictationPageState::changed);
    connect(m_session, &RecordingSession::stopPendingChanged, this, &DictationPageState::changed);
    m_messageTimer->setObjectName(QStringLiteral("messageTimer"));
    // Single-shot and restarted by each showMessage(), so a message stays 4000 ms after the latest
    // one.
    m_messageTimer->setSingleShot(true);
    m_messageTimer->setInterval(kMessageMs);
    connect(m_messageTimer, &QTimer::timeout, this, [this] {
        m_message.clear();
        Q_EMIT changed();
    });
    // A discarded recording that the error offers is no longer offered.
    connect(&m_pending, &PendingRecordings::discarded, this, [this](const QString& id) {
        // The offer is cleared only when the discarded id is the one the error box offers.
        if (m_failedRecording && m_failedRecording->id == id) {
            m_failedRecording.reset();
            Q_EMIT changed();
        }
    });
}

// Each of these QML entry points starts a coroutine and drops its task; the coroutine keeps
// running on the UI loop by itself.
void DictationPageState::_onMicPointerDown() {
    _onPressStart();
}

void DictationPageState::_onMicPointerUp() {
    _onPressEnd();
}

void DictationPageState::_onCancel() {
    runCancel();
}

void DictationPageState::_retryPolishOnly() {
    runRetryPolishOnly();
}

void DictationPageState::_copy() {
    runCopy();
}

void DictationPageState::componentComplete() {
    refreshPending();
}

void DictationPageState::_cancelProcessing() {
    if (!processing()) {
        return;
    }
    // std::exchange sets m_sequence to null before the delete. Every QPointer the pipeline holds
    // then reads null, and at its next check it returns Abandoned without saving.
    delete std::exchange(m_sequence, nullptr);
    m_session->finish();
    _status = QStringLiteral("已取消");
    _error.reset();
    _retryPolishAllowed = false;
    m_failedRecording.reset();
    Q_EMIT changed();
}

void DictationPageState::_retryRecognition(const QString& id) {
    if (m_session->phase() != RecordingSession::Phase::Idle) {
        return;
    }
    // The pending list is checked first. The failure shown is the fallback, which covers a failed
    // recording the list has not picked up yet.
    std::optional<KeptRecording> kept = m_pending.find(id);
    if (!kept && m_failedRecording && m_failedRecording->id == id) {
        kept = m_failedRecording;
    }
    if (kept) {
        runRetryRecognition(*kept);
    }
}

void DictationPageState::_discardRecording(const QString& id) {
    // A discard while any sequence is processing is ignored.
    if (!processing()) {
        m_pending.discard(registry().keptRecordingsProvider(), id);
    }
}

void DictationPageState::_closeSettingsDialog(bool openSettings) {
    if (!m_settingsDialogOpen) {
        return;
    }
    m_settingsDialogOpen = false;
    Q_EMIT changed();
    if (openSettings) {
        openMicrophoneSettings();
    }
}

QCoro::Task<> DictationPageState::_onPressStart() {
    // A press while the recorder starts asks it to start again.
    if (listening() || processing()) {
        co_return;
    }
    // The previous run's results are cleared before the microphone is requested, so nothing old
    // shows during a permission prompt.
    m_messageTimer->stop();
    m_message.clear();
    _error.reset();
    _retryPolishAllowed = false;
    m_failedRecording.reset();
    _status = QStringLiteral("正在请求麦克风…");
    _recognizedText.clear();
    m_corrections.clear();
    m_receivedPolished.clear();
    m_suggestion.reset();
    _polishedText.clear();
    _changeNotes.clear();
    Q_EMIT changed();

    // If the result stays Gone, neither branch below runs and the status keeps its text.
    RecordingSession::Start started = RecordingSession::Start::Gone;
    try {
        started = co_await m_session->start(registry());
    } catch (...) {
        // A permission refusal keeps its own message and whether it is permanent. Any other
        // exception becomes "启动录音失败：" followed by its text, and is never permanent.
        const DictationPipeline::StartFailure refused =
            DictationPipeline::startFailure(std::current_exception());
        _retryPolishAllowed = false;
        _status = QStringLiteral("无法录音");
        _error = refused.message;
        Q_EMIT changed();
        if (refused.permanent) {
            _showOpenSettings();
        }
        co_return;
    }
    // StopRequested means the press ended while the recorder was still starting, so the pipeline
    // runs right away.
    if (started == RecordingSession::Start::StopRequested) {
        co_await _finishPipeline();
    } else if (started == RecordingSession::Start::Recording) {
        _status = QStringLiteral("聆听中…松开结束");
        Q_EMIT changed();
        m_inputLevel->start(m_session->peakLevel());
    }
}

QCoro::Task<> DictationPageState::_onPressEnd() {
    // The pipeline runs only when requestStop() returns true. Otherwise the StopRequested branch
    // of _onPressStart() starts it.
    if (m_session->requestStop()) {
        co_await _finishPipeline();
    }
}

QCoro::Task<> DictationPageState::_finishPipeline() {
    // Both the release and the StopRequested path end up here; only a session in the Recording
    // phase goes on.
    if (!listening()) {
        co_return;
    }
    m_inputLevel->stop();
    const QPointer<const QObject> owner = beginSequence(QStringLiteral("正在处理录音…"));

    std::exception_ptr failure;
    try {
        const DictationPipeline::Outcome outcome =
            co_await DictationPipeline::finish(owner, registry(), pipelineHooks());
        // The owner is gone, which means a cancel or a newer sequence has already set the fields,
        // so they are not touched here.
        if (outcome == DictationPipeline::Outcome::Abandoned) {
            co_return;
        }
        // The text was empty after corrections: a message is shown and no retry is offered.
        if (outcome == DictationPipeline::Outcome::Empty) {
            _status = DictationPipeline::kEmptyStatus;
            _error = DictationPipeline::kEmptyMessage;
            _retryPolishAllowed = false;
            Q_EMIT changed();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Without the owner, _cancelProcessing() has already finished the session, so endSequence()
    // must not run again.
    if (owner) {
        endSequence(failure);
    }
}

// @p kept is taken by value, so the coroutine holds its own copy. beginSequence() resets
// m_failedRecording, which may be where the caller took it from.
QCoro::Task<> DictationPageState::runRetryRecognition(KeptRecording kept) {
    m_messageTimer->stop();
    m_message.clear();
    _recognizedText.clear();
    m_corrections.clear();
    m_receivedPolished.clear();
    m_suggestion.reset();
    _polishedText.clear();
    _changeNotes.clear();
    const QPointer<const QObject> owner = beginSequence(QStringLiteral("正在读取录音…"));

    std::exception_ptr failure;
    try {
        const DictationPipeline::Outcome outcome =
            co_await DictationPipeline::retryKept(owner, registry(), kept, pipelineHooks());
        if (outcome == DictationPipeline::Outcome::Abandoned) {
            co_return;
        }
        if (outcome == DictationPipeline::Outcome::Empty) {
            _status = DictationPipeline::kEmptyStatus;
            _error = DictationPipeline::kEmptyMessage;
            Q_EMIT changed();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (owner) {
        endSequence(failure);
        refreshPending(); // recognised, or gone: the list changes either way
    }
}

QCoro::Task<> DictationPageState::refreshPending() {
    co_await m_pending.refresh(registry().keptRecordingsProvider());
}

QCoro::Task<> DictationPageState::runRetryPolishOnly() {
    // A retry needs an idle session and text that is not just blanks; for example, "  " trims to
    // empty and does nothing.
    if (m_session->phase() != RecordingSession::Phase::Idle || _recognizedText.trimmed().isEmpty()) {
        co_return;
    }
    const QPointer<const QObject> owner = beginSequence(QStringLiteral("正在重试润色…"));

    std::exception_ptr failure;
    try {
        // The same recognised text is polished again and saved as a new history item.
        const DictationPipeline::Outcome outcome =
            co_await DictationPipeline::polishAndSave(owner, registry(), _recognizedText, pipelineHooks());
        if (outcome == DictationPipeline::Outcome::Abandoned) {
            co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (owner) {
        endSequence(failure);
    }
}

QCoro::Task<> DictationPageState::runCancel() {
    // self guards the status update after the await, in case the screen is destroyed meanwhile.
    QPointer<DictationPageState> self(this);
    m_inputLevel->stop();
    _error.reset();
    Q_EMIT changed();
    if (processing()) {
        // The run goes on with its audio; the recorder has nothing left to cancel.
        co_await registry().audioRecorderProvider().cancel();
    } else {
        co_await m_session->cancel();
    }
    if (!self) {
        co_return;
    }
    _status = QStringLiteral("已取消");
    Q_EMIT changed();
}

QCoro::Task<> DictationPageState::runCopy() {
    // An empty polished text leaves nothing to hand on, so nothing happens.
    if (_polishedText.isEmpty()) {
        co_return;
    }
    QPointer<DictationPageState> self(this);
    try {
        co_await registry().imeChannelProvider().commitText(_polishedText);
    } catch (const std::exception& error) {
        qCWarning(lcDictation) << "copy failed:" << error.what();
        co_return;
    }
    if (self) {
        showMessage(QStringLiteral("已复制，可粘贴到其他 App"));
    }
}

void DictationPageState::_showOpenSettings() {
    m_settingsDialogOpen = true;
    Q_EMIT changed();
}

QCoro::Task<> DictationPageState::openMicrophoneSettings() {
    // The answer does not matter: the dialog has done its part by asking.
    try {
        co_await registry().audioRecorderProvider().microphonePermission().openSettings();
    } catch (const std::exception& error) {
        qCWarning(lcDictation) << "opening the microphone settings failed:" << error.what();
    }
}

QPointer<const QObject> DictationPageState::beginSequence(const QString& status) {
    // Deleting the previous owner makes any earlier sequence that is still waiting abandon. The
    // new owner is a child of this object, so destroying the screen also ends the sequence.
    delete m_sequence;
    m_sequence = new QObject(this);
    _status = status;
    m_session->beginProcessing();
    _error.reset();
    _retryPolishAllowed = false;
    m_failedRecording.reset();
    Q_EMIT changed();
    return m_sequence;
}

DictationPipeline::Hooks DictationPageState::pipelineHooks() {
    DictationPipeline::Hooks hooks;
    // The hooks capture this without a guard. The pipeline calls each one only after checking the
    // owner, a child of this object, with no await in between.
    hooks.recorded = [this](const AudioCapture& capture) {
        _status =
            QStringLiteral("正在上传并识别…（") + QString::number(capture.size) + QStringLiteral(" 字节）");
        Q_EMIT changed();
    };
    hooks.kept = [this](const std::optional<KeptRecording>& kept) {
        // nullopt clears the "重新识别" offer.
        m_failedRecording = kept;
        refreshPending();
    };
    hooks.corrected = [this](const QList<DictionaryCorrection>& corrections) {
        m_corrections = corrections;
    };
    hooks.recognized = [this](const QString& raw, const QString& engine) {
        _recognizedText = raw;
        _status = QStringLiteral("正在润色…（ASR: ") + engine + QStringLiteral("）");
        m_simulatedRecognition = engine == QLatin1String("mock");
        Q_EMIT changed();
    };
    hooks.polished = [this](const PolishResult& polished) {
        _polishedText = polished.polished;
        // The unedited text is the baseline that _onResultEdited() compares each edit against.
        m_receivedPolished = polished.polished;
        m_suggestion.reset();
        _changeNotes = polished.changes;
        _status = QStringLiteral("完成 · 引擎 ") + polished.provider;
        Q_EMIT changed();
        // Ready to paste anywhere as soon as it is done; 复制 puts it back later.
        if (!polished.polished.isEmpty()) {
            QGuiApplication::clipboard()->setText(polished.polished);
            showMessage(QStringLiteral("已复制，可粘贴到其他 App"));
        }
    };
    return hooks;
}

void DictationPageState::_onResultEdited(const QString& text) {
    // An edit is ignored while processing, and also when the text equals the current one, as when
    // the field only echoes what was set.
    if (processing() || text == _polishedText) {
        return;
    }
    _polishedText = text;
    // The comparison is against the backend's text, not the previous edit, so several edits still
    // produce a single suggestion pair.
    m_suggestion = singleSubstitution(m_receivedPolished, text);
    Q_EMIT changed();
}

void DictationPageState::_acceptSuggestion() {
    if (m_suggestion) {
        // The suggestion is cleared before the asynchronous save starts, so the offer disappears
        // at once and cannot be accepted twice.
        runAcceptSuggestion(*std::exchange(m_suggestion, std::nullopt));
        Q_EMIT changed();
    }
}

void DictationPageState::_dismissSuggestion() {
    m_suggestion.reset();
    Q_EMIT changed();
}

QCoro::Task<> DictationPageState::runAcceptSuggestion(EditSubstitution suggestion) {
    const QPointer<DictationPageState> self(this);
    PersonalDictionary& dictionary = registry().personalDictionaryProvider();
    // An existing entry for the term gets the heard form added; otherwise a new entry is started
    // from the term alone.
    DictionaryEntry entry = dictionary.find(suggestion.term).value_or(DictionaryEntry{suggestion.term});
    entry.heard.append(suggestion.heard);
    QString outcome = QStringLiteral("已加入个人词典：") + suggestion.term;
    try {
        co_await dictionary.put(entry);
    } catch (const std::exception& error) {
        outcome = QStringLiteral("未能加入个人词典：") + QString::fromUtf8(error.what());
    }
    if (self) {
        showMessage(outcome);
    }
}

QString DictationPageState::recognizedMarkup() const {
    return CorrectedMarkup::styled(_recognizedText, m_corrections);
}

QVariantList DictationPageState::corrections() const {
    return CorrectedMarkup::list(m_corrections);
}

QString DictationPageState::correctionNote(const QString& link) const {
    return CorrectedMarkup::noteFor(m_corrections, link);
}

void DictationPageState::endSequence(const std::exception_ptr& failure) {
    // Only a failure changes the texts here. A successful run keeps the status its last hook set.
    // A capture failure shows "录音失败" with no retry; any other failure shows "无网络" or "失败" and
    // allows the polish retry.
    if (failure) {
        const DictationPipeline::Failure shown = DictationPipeline::failure(failure);
        _error = shown.message;
        _status = shown.status;
        _retryPolishAllowed = shown.retryPolish;
    }
    // Processing ends whether the run succeeded or failed.
    m_session->finish();
    Q_EMIT changed();
}

void DictationPageState::showMessage(const QString& text) {
    m_message = text;
    // Restarting the timer gives each new message the full display time.
    m_messageTimer->start();
    Q_EMIT changed();
}
