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
    m_messageTimer.setSingleShot(true);
    m_messageTimer.setInterval(kMessageMs);
    connect(&m_messageTimer, &QTimer::timeout, this, [this] {
        m_message.clear();
        Q_EMIT changed();
    });
    // A discarded recording that the error offers is no longer offered.
    connect(&m_pending, &PendingRecordings::discarded, this, [this](const QString& id) {
        if (m_failedRecording && m_failedRecording->id == id) {
            m_failedRecording.reset();
            Q_EMIT changed();
        }
    });
}

DictationPageState::~DictationPageState() {
    // No microphone stays open once its screen is gone. (A recorder still
    // starting is stopped by _onPressStart when its start completes.)
    if (_listening && m_recordingRegistry) {
        m_recordingRegistry->audioRecorderProvider().cancel();
    }
}

void DictationPageState::_onMicPointerDown() {
    if (!_processing) {
        _onPressStart();
    }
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
    if (!_processing) {
        return;
    }
    delete std::exchange(m_sequence, nullptr);
    _processing = false;
    _status = QStringLiteral("已取消");
    _error.reset();
    _retryPolishAllowed = false;
    m_failedRecording.reset();
    Q_EMIT changed();
}

void DictationPageState::_retryRecognition(const QString& id) {
    if (_processing || _listening || _holding) {
        return;
    }
    std::optional<KeptRecording> kept = m_pending.find(id);
    if (!kept && m_failedRecording && m_failedRecording->id == id) {
        kept = m_failedRecording;
    }
    if (kept) {
        runRetryRecognition(*kept);
    }
}

void DictationPageState::_discardRecording(const QString& id) {
    if (!_processing) {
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
    if (_processing || _listening) {
        co_return;
    }
    QPointer<DictationPageState> self(this);
    m_messageTimer.stop();
    m_message.clear();
    _error.reset();
    _retryPolishAllowed = false;
    m_failedRecording.reset();
    _holding = true;
    _releasePending = false;
    _status = QStringLiteral("正在请求麦克风…");
    _recognizedText.clear();
    m_corrections.clear();
    m_receivedPolished.clear();
    m_suggestion.reset();
    _polishedText.clear();
    _changeNotes.clear();
    Q_EMIT changed();

    QPointer<ServiceRegistry> services(&registry());
    m_recordingRegistry = services;
    std::exception_ptr failure;
    try {
        co_await services->audioRecorderProvider().start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (!failure && services) {
            co_await services->audioRecorderProvider().cancel();
        }
        co_return;
    }

    if (failure) {
        const DictationPipeline::StartFailure refused = DictationPipeline::startFailure(failure);
        _holding = false;
        _listening = false;
        _releasePending = false;
        _retryPolishAllowed = false;
        _status = QStringLiteral("无法录音");
        _error = refused.message;
        Q_EMIT changed();
        if (refused.permanent) {
            _showOpenSettings();
        }
        co_return;
    }

    if (_releasePending) {
        _holding = false;
        _listening = true;
        Q_EMIT changed();
        co_await _finishPipeline();
        co_return;
    }
    _listening = true;
    _status = QStringLiteral("聆听中…松开结束");
    Q_EMIT changed();
    m_inputLevel->startForRecorder(services);
}

QCoro::Task<> DictationPageState::_onPressEnd() {
    if (_processing) {
        co_return;
    }
    _holding = false;
    _releasePending = true;
    Q_EMIT changed();
    if (_listening) {
        co_await _finishPipeline();
    }
}

QCoro::Task<> DictationPageState::_finishPipeline() {
    if (_processing) {
        co_return;
    }
    m_inputLevel->stop();
    _listening = false;
    _releasePending = false;
    const QPointer<const QObject> owner = beginSequence(QStringLiteral("正在处理录音…"));

    std::exception_ptr failure;
    try {
        const DictationPipeline::Outcome outcome =
            co_await DictationPipeline::finish(owner, registry(), pipelineHooks());
        if (outcome == DictationPipeline::Outcome::Abandoned) {
            co_return;
        }
        if (outcome == DictationPipeline::Outcome::Empty) {
            _status = DictationPipeline::kEmptyStatus;
            _error = DictationPipeline::kEmptyMessage;
            _retryPolishAllowed = false;
            Q_EMIT changed();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (owner) {
        endSequence(failure);
    }
}

QCoro::Task<> DictationPageState::runRetryRecognition(KeptRecording kept) {
    m_messageTimer.stop();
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
    if (_processing || _recognizedText.trimmed().isEmpty()) {
        co_return;
    }
    const QPointer<const QObject> owner = beginSequence(QStringLiteral("正在重试润色…"));

    std::exception_ptr failure;
    try {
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
    QPointer<DictationPageState> self(this);
    m_inputLevel->stop();
    _holding = false;
    _releasePending = true;
    _listening = false;
    _error.reset();
    Q_EMIT changed();
    co_await registry().audioRecorderProvider().cancel();
    if (!self) {
        co_return;
    }
    _status = QStringLiteral("已取消");
    _releasePending = false;
    Q_EMIT changed();
}

QCoro::Task<> DictationPageState::runCopy() {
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
    delete m_sequence;
    m_sequence = new QObject(this);
    _processing = true;
    _status = status;
    _error.reset();
    _retryPolishAllowed = false;
    m_failedRecording.reset();
    Q_EMIT changed();
    return m_sequence;
}

DictationPipeline::Hooks DictationPageState::pipelineHooks() {
    DictationPipeline::Hooks hooks;
    hooks.recorded = [this](const AudioCapture& capture) {
        _status = QStringLiteral("正在上传并识别…（") + QString::number(capture.bytes.size()) +
                  QStringLiteral(" 字节）");
        Q_EMIT changed();
    };
    hooks.kept = [this](const std::optional<KeptRecording>& kept) {
        m_failedRecording = kept;
        refreshPending();
    };
    hooks.corrected = [this](const QList<DictionaryCorrection>& corrections) {
        m_corrections = corrections;
    };
    hooks.recognized = [this](const QString& raw, const QString& engine) {
        _recognizedText = raw;
        _status = QStringLiteral("正在润色…（ASR: ") + engine + QStringLiteral("）");
        Q_EMIT changed();
    };
    hooks.polished = [this](const PolishResult& polished) {
        _polishedText = polished.polished;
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
    if (_processing || text == _polishedText) {
        return;
    }
    _polishedText = text;
    m_suggestion = singleSubstitution(m_receivedPolished, text);
    Q_EMIT changed();
}

void DictationPageState::_acceptSuggestion() {
    if (m_suggestion) {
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
    if (failure) {
        const DictationPipeline::Failure shown = DictationPipeline::failure(failure);
        _error = shown.message;
        _status = shown.status;
        _retryPolishAllowed = shown.retryPolish;
    }
    _processing = false;
    Q_EMIT changed();
}

void DictationPageState::showMessage(const QString& text) {
    m_message = text;
    m_messageTimer.start();
    Q_EMIT changed();
}
