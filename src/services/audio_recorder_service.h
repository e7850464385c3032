#pragma once

#include "platform/audio_recorder.h"
#include "platform/microphone_permission.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

/// A recording's file. A temporary one (a fresh recording, a transcoded
/// import) is deleted as soon as nothing holds it any more; once it is moved
/// into the kept recordings it belongs to that folder and is left alone.
class RecordingFile {
public:
    /// @p temporary: deleted with the last holder.
    RecordingFile(QString path, bool temporary);
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    [[nodiscard]] const QString& path() const { return m_path; }
    /// The file was moved to @p path, where something else keeps it.
    void movedTo(QString path);

private:
    QString m_path;
    bool m_temporary;
};

/// A finished recording, handed to the caller by AudioRecorderService::stop:
/// its file stays on disk (private) and is read from there when uploaded.
/// Copies share the file.
struct AudioCapture {
    std::shared_ptr<RecordingFile> file;
    QString mimeType; ///< "audio/mp4" or "audio/wav"
    qint64 durationMs = 0;
    qint64 size = 0; ///< the file's length in bytes

    [[nodiscard]] const QString& path() const { return file->path(); }
};

/// The microphone was refused. Callers show message() unchanged.
class AudioPermissionException : public std::exception {
public:
    AudioPermissionException(QString message, bool permanent);

    [[nodiscard]] const QString& message() const { return m_message; }
    /// True when the user has refused for good: only the system settings can grant it now.
    [[nodiscard]] bool permanent() const { return m_permanent; }
    [[nodiscard]] const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
    bool m_permanent;
};

/// A stopped recording gave no usable file. Callers show message() unchanged.
class AudioCaptureException : public std::exception {
public:
    explicit AudioCaptureException(QString message);

    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

/// Records the microphone into a private temporary file (see
/// createTempAudioPath()) and hands each finished recording back as one
/// AudioCapture that owns the file; a cancelled or failed one is deleted. Asks for the
/// microphone permission before every recording. Shared by dictation (short
/// recordings) and the workbench (up to half an hour); runs on the UI loop.
///
/// Idle or recording: start() moves to recording once audio flows, stop() and
/// cancel() back to idle. A second start() while recording is not guarded
/// against; callers start only when idle.
class AudioRecorderService {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// The configuration of every recording.
    [[nodiscard]] static RecordConfig recordConfig();

    /// @p clock measures recording lengths; tests pass a clock they move.
    AudioRecorderService(std::unique_ptr<AudioRecorder> recorder,
                         std::unique_ptr<MicrophonePermission> permission,
                         Clock clock = &std::chrono::steady_clock::now);

    /// The current status, after asking the user when it is neither granted nor limited.
    QCoro::Task<PermissionStatus> requestMicrophonePermission();

    /// Makes ahead, off the UI thread, what the first start() would otherwise
    /// make while the user waits (see AudioRecorder::prepare). Never fails.
    QCoro::Task<> prepare() { return m_recorder->prepare(); }

    /// Completes once recording has begun. Throws AudioPermissionException when
    /// the microphone is refused, or the platform's error when it cannot record.
    QCoro::Task<> start();

    /// Stops and hands over the recording's file. durationMs is the time since
    /// start() completed, measured once the recorder has stopped, clamped to
    /// 200…@p maxDurationMs. Throws AudioCaptureException when there is no
    /// usable file (an empty one is deleted).
    QCoro::Task<AudioCapture> stop(qint64 maxDurationMs = 120000);

    /// Stops a running recording, deletes its file and forgets it. Never fails.
    QCoro::Task<> cancel();

    /// cancel(), then releases the platform recorder. Runs once, at the end.
    QCoro::Task<> dispose();

    /// The input that recordings started from now on use, by the sound
    /// server's name for it; empty for the system's default input.
    void setInputDevice(QByteArray device) { m_inputDevice = std::move(device); }

    /// The loudest sample the running recording captured since the previous
    /// call (0…1 of full scale): the recorder's own samples, for a live meter.
    [[nodiscard]] float takePeakLevel() { return m_recorder->takePeakLevel(); }

    /// Keeps the next @p span of the running recording silent (see AudioRecorder::muteFor).
    void muteFor(std::chrono::milliseconds span) { m_recorder->muteFor(span); }

    /// A recording runs (from start() completing until stop() or cancel()).
    [[nodiscard]] bool recording() const { return m_startTime.has_value(); }

    /// The permission service, for opening the system settings after a permanent refusal.
    [[nodiscard]] MicrophonePermission& microphonePermission() { return *m_permission; }

private:
    std::unique_ptr<AudioRecorder> m_recorder;
    std::unique_ptr<MicrophonePermission> m_permission;
    Clock m_clock;
    std::optional<std::chrono::steady_clock::time_point> m_startTime;
    std::optional<QString> m_currentPath;
    QByteArray m_inputDevice;
};
