#include "features/dictation/dictation_page_state.h"

#include "app/service_registry.h"
#include "services/api_client.h"
#include "services/api_errors.h"
#include "services/audio_recorder_service.h"
#include "services/history_provider.h"
#include "services/ime_channel.h"
#include "services/local_store.h"

Q_LOGGING_CATEGORY(lcDictation, "pelkora.dictation")

namespace {

const QString kDictationMode = QStringLiteral("dictation");

/// The textual form of any failure, for "启动录音失败：…".
QString textOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

} // namespace

DictationPageState::DictationPageState(QObject* parent)
    : PageState(parent) {
    m_messageTimer.setSingleShot(true);
    m_messageTimer.setInterval(kMessageMs);
    connect(&m_messageTimer, &QTimer::timeout, this, [this] {
        m_message.clear();
        Q_EMIT changed();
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
    _holding = true;
    _releasePending = false;
    _status = QStringLiteral("正在请求麦克风…");
    _recognizedText.clear();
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
        _holding = false;
        _listening = false;
        _releasePending = false;
        _status = QStringLiteral("无法录音");
        bool permanent = false;
        try {
            std::rethrow_exception(failure);
        } catch (const AudioPermissionException& refused) {
            _retryPolishAllowed = false;
            _error = refused.message();
            permanent = refused.permanent();
        } catch (...) {
            _error = QStringLiteral("启动录音失败：") + textOf(failure);
        }
        Q_EMIT changed();
        if (permanent) {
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
    QPointer<DictationPageState> self(this);
    _processing = true;
    _listening = false;
    _releasePending = false;
    _status = QStringLiteral("正在处理录音…");
    _error.reset();
    _retryPolishAllowed = false;
    Q_EMIT changed();

    std::exception_ptr failure;
    try {
        ServiceRegistry& services = registry();
        AudioRecorderService& recorder = services.audioRecorderProvider();
        ApiClient& api = services.apiClientProvider();

        const AudioCapture capture = co_await recorder.stop();
        if (!self) {
            co_return;
        }
        _status = QStringLiteral("正在上传并识别…（") + QString::number(capture.bytes.size()) +
                  QStringLiteral(" 字节）");
        Q_EMIT changed();

        const Json::Value recognition =
            co_await api.transcribe(capture.bytes, capture.durationMs, capture.mimeType);
        if (!self) {
            co_return;
        }
        const QString raw = Json::readString(recognition, "raw_text");
        const QString engine = Json::readString(recognition, "provider");
        _recognizedText = raw;
        _status = QStringLiteral("正在润色…（ASR: ") + engine + QStringLiteral("）");
        Q_EMIT changed();

        if (raw.trimmed().isEmpty()) {
            _status = QStringLiteral("识别结果为空");
            _error = QStringLiteral("未识别到有效语音，请靠近麦克风再说一遍。");
            _retryPolishAllowed = false;
            Q_EMIT changed();
        } else if (!co_await polishAndSave(raw)) {
            co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        endSequence(failure);
    }
}

QCoro::Task<> DictationPageState::runRetryPolishOnly() {
    if (_processing || _recognizedText.trimmed().isEmpty()) {
        co_return;
    }
    QPointer<DictationPageState> self(this);
    _processing = true;
    _error.reset();
    _retryPolishAllowed = false;
    _status = QStringLiteral("正在重试润色…");
    Q_EMIT changed();

    std::exception_ptr failure;
    try {
        if (!co_await polishAndSave(_recognizedText)) {
            co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        endSequence(failure);
    }
}

QCoro::Task<> DictationPageState::runCancel() {
    QPointer<DictationPageState> self(this);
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

QCoro::Task<bool> DictationPageState::polishAndSave(QString raw) {
    QPointer<DictationPageState> self(this);
    ServiceRegistry& services = registry();
    const PolishResult polished = co_await services.apiClientProvider().polish(raw);
    if (!self) {
        co_return false;
    }
    _polishedText = polished.polished;
    _changeNotes = polished.changes;
    _status = QStringLiteral("完成 · 引擎 ") + polished.provider;
    Q_EMIT changed();

    LocalStore& store = services.localStoreProvider();
    co_await store.saveHistoryItem(store.createLocalHistory(kDictationMode, raw, polished.polished));
    if (!self) {
        co_return false;
    }
    services.historyProvider().invalidate();
    co_return true;
}

void DictationPageState::endSequence(const std::exception_ptr& failure) {
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const AudioCaptureException& noRecording) {
            // No usable recording: only a new one helps, so no retry.
            _error = noRecording.message();
            _status = QStringLiteral("录音失败");
            _retryPolishAllowed = false;
        } catch (...) {
            _error = describeApiError(failure);
            _status = looksLikeOffline(failure) ? QStringLiteral("无网络") : QStringLiteral("失败");
            _retryPolishAllowed = true;
        }
    }
    _processing = false;
    Q_EMIT changed();
}

void DictationPageState::showMessage(const QString& text) {
    m_message = text;
    m_messageTimer.start();
    Q_EMIT changed();
}
