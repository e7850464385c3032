#include "features/workbench/workbench_page_state.h"

#include "app/service_registry.h"
#include "platform/open_file_dialog.h"
#include "services/api_errors.h"
#include "services/audio_recorder_service.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

/// Workbench recordings may run for half an hour.
constexpr qint64 kMaxRecordingMs = 30 * 60 * 1000;

QString startFailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AudioPermissionException& refused) {
        return refused.message();
    } catch (const std::exception& other) {
        return QStringLiteral("启动录音失败：") + QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("启动录音失败：") + describeApiError(failure);
    }
}

} // namespace

WorkbenchPageState::WorkbenchPageState(QObject* parent)
    : WorkbenchPageState(PollTiming{}, parent) {}

WorkbenchPageState::WorkbenchPageState(PollTiming timing, QObject* parent)
    : PageState(parent)
    , m_timing(timing) {
    // Precise: a coarse timer may fire early and show the previous second for another second.
    _tickTimer.setTimerType(Qt::PreciseTimer);
    connect(&_tickTimer, &QTimer::timeout, this, [this] {
        if (_recording) {
            Q_EMIT changed(); // _elapsed is read anew from the clock
        }
    });
}

WorkbenchPageState::~WorkbenchPageState() {
    _tickTimer.stop();
    if (m_recorderRegistry) {
        // No microphone stays open behind a closed screen. The cancel finishes
        // on its own; it never fails.
        m_recorderRegistry->audioRecorderProvider().cancel();
    }
}

QString WorkbenchPageState::_elapsed() const {
    if (!_recStartedAt || !_recording) {
        return QStringLiteral("00:00");
    }
    return formatElapsed(_recStartedAt->secsTo(QDateTime::currentDateTime()));
}

double WorkbenchPageState::_busyProgress() const {
    return progressFor(_busy, _status);
}

QString WorkbenchPageState::formatElapsed(qint64 seconds) {
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

double WorkbenchPageState::progressFor(bool busy, const QString& status) {
    if (!busy) {
        return 0;
    }
    if (status.contains(u"上传") || status.contains(u"排队")) {
        return 0.25;
    }
    if (status.contains(u"转写")) {
        return 0.55;
    }
    if (status.contains(u"纪要")) {
        return 0.82;
    }
    return status == u"完成" ? 1.0 : 0.4;
}

void WorkbenchPageState::copy(const QString& label, const QString& text) {
    if (text.trimmed().isEmpty()) {
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    Q_EMIT copied(QStringLiteral("已复制") + label);
}

void WorkbenchPageState::clearRun() {
    _error.reset();
    _transcript.clear();
    _summary.clear();
    _sessionId.reset();
}

QCoro::Task<> WorkbenchPageState::_startRec() {
    if (!idle()) {
        co_return;
    }
    const QPointer<ServiceRegistry> services(&registry());
    AudioRecorderService& recorder = services->audioRecorderProvider();
    clearRun();
    _status = QStringLiteral("正在请求麦克风…");
    m_awaitingUser = true;
    Q_EMIT changed();

    const QPointer<WorkbenchPageState> self(this);
    std::exception_ptr failure;
    try {
        co_await recorder.start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        // Closed while the microphone was being asked for: stop what just began.
        if (!failure && services) {
            co_await recorder.cancel();
        }
        co_return;
    }
    m_awaitingUser = false;
    if (failure) {
        _error = startFailureText(failure);
        _status = QStringLiteral("无法录音");
    } else {
        _recording = true;
        _recStartedAt = QDateTime::currentDateTime();
        _status = QStringLiteral("录音进行中…");
        m_recorderRegistry = services;
        m_inputLevel->startForRecorder(services);
    }
    Q_EMIT changed();
    _ensureTick();
}

void WorkbenchPageState::_ensureTick() {
    _tickTimer.stop();
    if (_recording) {
        _tickTimer.start(1000);
    }
}

QCoro::Task<> WorkbenchPageState::_stopRecAndProcess() {
    if (!_recording || _busy) {
        co_return;
    }
    AudioRecorderService& recorder = registry().audioRecorderProvider();
    _tickTimer.stop();
    m_recorderRegistry.clear();
    m_inputLevel->stop();
    _busy = true;
    _recording = false;
    _status = QStringLiteral("正在保存录音…");
    _error.reset();
    Q_EMIT changed();

    const QPointer<WorkbenchPageState> self(this);
    try {
        AudioCapture capture = co_await recorder.stop(kMaxRecordingMs);
        if (!self) {
            co_return;
        }
        // Named first: g++ 12 destroys a braced temporary inside a co_await twice.
        UploadAudio audio{.bytes = std::move(capture.bytes),
                          .durationMs = capture.durationMs,
                          .mimeType = capture.mimeType,
                          .source = QStringLiteral("microphone")};
        co_await _uploadAndWait(std::move(audio));
    } catch (const AudioCaptureException& unusable) {
        if (!self) {
            co_return;
        }
        _error = unusable.message();
        _status = QStringLiteral("录音失败");
    } catch (...) {
        if (!self) {
            co_return;
        }
        _error = describeApiError(std::current_exception());
        _status = QStringLiteral("失败");
    }
    if (self) {
        _busy = false;
        Q_EMIT changed();
    }
}

QCoro::Task<> WorkbenchPageState::_cancelRec() {
    AudioRecorderService& recorder = registry().audioRecorderProvider();
    _tickTimer.stop();
    m_recorderRegistry.clear();
    m_inputLevel->stop();
    const QPointer<WorkbenchPageState> self(this);
    co_await recorder.cancel();
    if (!self) {
        co_return;
    }
    _recording = false;
    _recStartedAt.reset();
    _status = QStringLiteral("已取消录音");
    Q_EMIT changed();
}

QCoro::Task<> WorkbenchPageState::_importFile() {
    if (!idle()) {
        co_return;
    }
    OpenFileDialog& dialog = registry().openFileDialogProvider();
    clearRun();
    m_awaitingUser = true;
    Q_EMIT changed();

    const QPointer<WorkbenchPageState> self(this);
    try {
        std::optional<PickedFile> file = co_await dialog.pickAudioFile(this);
        if (!self) {
            co_return;
        }
        m_awaitingUser = false;
        if (file && file->content.isEmpty()) {
            _error = emptyImportText();
            _status = QStringLiteral("导入失败");
        } else if (file) {
            const QString mimeType = mimeTypeForFileName(file->name);
            _busy = true;
            _importedName = file->name;
            _status = QStringLiteral("正在上传 ") + file->name + QStringLiteral("…");
            Q_EMIT changed();
            UploadAudio audio{.bytes = std::move(file->content),
                              .mimeType = mimeType,
                              .source = QStringLiteral("imported_file"),
                              .title = file->name};
            co_await _uploadAndWait(std::move(audio));
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        _error = describeApiError(std::current_exception());
        _status = QStringLiteral("导入失败");
    }
    if (self) {
        m_awaitingUser = false;
        _busy = false;
        Q_EMIT changed();
    }
}

QCoro::Task<> WorkbenchPageState::_uploadAndWait(UploadAudio audio) {
    // A recording made after an import on this screen carries that file's name.
    if (audio.title.isEmpty()) {
        audio.title = _importedName;
    }
    co_await uploadAndWait(registry().apiClientProvider(), std::move(audio), m_timing, this, *this);
}

void WorkbenchPageState::apply(const SessionUpdate& update) {
    if (update.status) {
        _status = *update.status;
    }
    if (update.sessionId) {
        _sessionId = update.sessionId;
    }
    if (update.transcript) {
        _transcript = *update.transcript;
    }
    if (update.summary) {
        _summary = *update.summary;
    }
    if (update.setsError) {
        _error = update.error;
    }
    Q_EMIT changed();
}
