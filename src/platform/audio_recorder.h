#pragma once

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QString>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcAudio)

/// How a recording is made. The encoder is always AAC-LC; the container is
/// chosen by the file extension (".m4a" gives MPEG-4 audio).
struct RecordConfig {
    /// Requested bit rate in bit/s. The encoder never asks for more than the
    /// codec can carry at the chosen rate and channel count.
    int bitRate = 0;
    int sampleRate = 0;
    int channelCount = 0;

    friend bool operator==(const RecordConfig&, const RecordConfig&) = default;
};

/// The platform's microphone recorder: records the default input into a file.
/// One recording at a time; every operation is called from the UI thread.
class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;

    /// Starts recording into @p path. Completes once audio is flowing into the
    /// file; fails with an error whose text can be shown to the user.
    virtual QCoro::Task<> start(RecordConfig config, QString path) = 0;

    /// True from a successful start() until stop().
    [[nodiscard]] virtual QCoro::Task<bool> isRecording() = 0;

    /// Ends the recording and completes once the file is complete on disk.
    /// Answers the path written, or nothing when no recording was running.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;

    /// Releases the recorder's resources; no call may follow.
    virtual QCoro::Task<> dispose() = 0;
};

namespace Platform {

/// The recorder of this platform: the system's default input, captured off
/// the UI thread and encoded as AAC-LC.
[[nodiscard]] std::unique_ptr<AudioRecorder> makeAudioRecorder();

} // namespace Platform
