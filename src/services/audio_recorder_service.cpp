#include "services/audio_recorder_service.h"

#include "services/audio_file_io.h"

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

RecordingFile::RecordingFile(QString path, bool temporary)
    : m_path(std::move(path))
    , m_temporary(temporary) {}

RecordingFile::~RecordingFile() {
    if (m_temporary) {
        QFile::remove(m_path);
    }
}

void RecordingFile::movedTo(QString path) {
    m_path = std::move(path);
    m_temporary = false;
}

AudioPermissionException::AudioPermissionException(QString message, bool permanent)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
    , m_permanent(permanent) {}

AudioCaptureException::AudioCaptureException(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8()) {}

RecordConfig AudioRecorderService::recordConfig() {
    // AAC-LC, 16 kHz, mono, into an MPEG-4 audio file (the ".m4a" path). No
    // gain control, echo cancellation or noise suppression: the desktop
    // capture applies none, and desktops have no audio interruptions to pause on.
    //
    // The bit rate asked for is 128000 bit/s, more than AAC-LC can carry at
    // 16 kHz mono: 6144 bits per 1024-sample frame make 96000 bit/s. The
    // encoder caps the request at that ceiling, so recordings come out at
    // 96 kbit/s (about 21.6 MB for the workbench's 30 minutes).
    return RecordConfig{.bitRate = 128000, .sampleRate = 16000, .channelCount = 1};
}

AudioRecorderService::AudioRecorderService(std::unique_ptr<AudioRecorder> recorder,
                                           std::unique_ptr<MicrophonePermission> permission, Clock clock)
    : m_recorder(std::move(recorder))
    , m_permission(std::move(permission))
    , m_clock(std::move(clock)) {}

QCoro::Task<PermissionStatus> AudioRecorderService::requestMicrophonePermission() {
    const PermissionStatus status = co_await m_permission->status();
    if (status == PermissionStatus::Granted || status == PermissionStatus::Limited) {
        co_return status;
    }
    // Asked again even when refused for good: the platform then answers at once.
    const std::optional<PermissionStatus> answer = co_await m_permission->request();
    co_return answer.value_or(PermissionStatus::Denied);
}

QCoro::Task<> AudioRecorderService::start() {
    const PermissionStatus status = co_await requestMicrophonePermission();
    if (status == PermissionStatus::PermanentlyDenied) {
        throw AudioPermissionException(QStringLiteral("麦克风权限被永久拒绝，请到系统设置中开启后重试。"),
                                       true);
    }
    if (status != PermissionStatus::Granted && status != PermissionStatus::Limited) {
        throw AudioPermissionException(QStringLiteral("需要麦克风权限才能口述。请允许后重试。"), false);
    }
    const QString path = co_await createTempAudioPath();
    RecordConfig config = recordConfig();
    config.inputDevice = m_inputDevice;
    std::exception_ptr failure;
    try {
        co_await m_recorder->start(config, path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await deleteAudioQuietly(path);
        std::rethrow_exception(failure);
    }
    m_currentPath = path;
    m_startTime = m_clock();
}

QCoro::Task<AudioCapture> AudioRecorderService::stop(qint64 maxDurationMs) {
    const auto startTime = m_startTime;
    const std::optional<QString> written = co_await m_recorder->stop();
    m_startTime.reset();
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const qint64 elapsedMs = startTime ? duration_cast<milliseconds>(m_clock() - *startTime).count() : 0;

    const QString path = written && !written->isEmpty() ? *written : m_currentPath.value_or(QString());
    m_currentPath.reset();
    if (path.isEmpty()) {
        throw AudioCaptureException(QStringLiteral("录音失败：未得到音频文件。请重试。"));
    }
    const QFileInfo recorded(path);
    if (!recorded.exists()) {
        throw AudioCaptureException(QStringLiteral("录音文件不存在，请重试。"));
    }
    if (!recorded.isFile()) {
        throw AudioCaptureException(QStringLiteral("读取录音文件失败：") + path +
                                    QStringLiteral(" 不是普通文件"));
    }
    // Owned from here: deleted once the caller lets go of the capture.
    auto file = std::make_shared<RecordingFile>(path, true);
    if (recorded.size() == 0) {
        throw AudioCaptureException(QStringLiteral("录音为空，请按住说话至少 1 秒。"));
    }
    // Case-sensitive and anywhere in the path, which covers a ".wav" ending.
    const QString mimeType =
        path.contains(u"wav") ? QStringLiteral("audio/wav") : QStringLiteral("audio/mp4");
    co_return AudioCapture{std::move(file), mimeType, qBound<qint64>(200, elapsedMs, maxDurationMs),
                           recorded.size()};
}

QCoro::Task<> AudioRecorderService::cancel() {
    try {
        if (co_await m_recorder->isRecording()) {
            co_await m_recorder->stop();
        }
    } catch (...) {
        qCWarning(lcAudio) << "cancel: the recorder failed to stop; the recording is deleted all the same";
    }
    m_startTime.reset();
    if (const std::optional<QString> path = std::exchange(m_currentPath, std::nullopt)) {
        co_await deleteAudioQuietly(*path);
    }
}

QCoro::Task<> AudioRecorderService::dispose() {
    co_await cancel();
    co_await m_recorder->dispose();
}
