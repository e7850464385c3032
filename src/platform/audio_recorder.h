#pragma once

#include "platform/record_config.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcAudio)

/// The platform's microphone recorder: records an input (the default one
/// unless the configuration names another) into a file.
/// One recording at a time; every operation is called from the UI thread.
class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;

    /// Starts recording into @p path. Completes once audio is flowing (the
    /// recording holds everything from the call on, give or take the device's
    /// own start); fails with an error whose text can be shown to the user.
    /// The file may be written only later: a failure to write it is reported by stop().
    virtual QCoro::Task<> start(RecordConfig config, QString path) = 0;

    /// True from a successful start() until stop().
    [[nodiscard]] virtual QCoro::Task<bool> isRecording() = 0;

    /// Ends the recording at the moment of the call (audio the device still
    /// holds from before it is waited for) and completes once the file is
    /// complete on disk. Answers the path written, or nothing when no
    /// recording was running.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;

    /// The loudest sample captured since the previous call, as a fraction of
    /// full scale (0…1), for a live level meter; taken from the samples being
    /// recorded, never from a capture of its own. A recorder that measures
    /// nothing answers 0. Cheap and never blocking: called about 30 times a
    /// second from the UI thread.
    [[nodiscard]] virtual float takePeakLevel() { return 0; }

    /// Records silence in place of what the microphone hears for @p span from
    /// now: a sound the app plays itself during a recording stays out of it.
    /// Cheap and never blocking; from the UI thread. A recorder that cannot
    /// ignores it.
    virtual void muteFor(std::chrono::milliseconds span) { (void)span; }

    /// Makes ahead, off the UI thread, what a first start() would otherwise
    /// make while the user waits (nothing by default). Opens no device and
    /// never fails: a start() that still lacks something makes it itself.
    virtual QCoro::Task<> prepare() { co_return; }

    /// Releases the recorder's resources; no call may follow.
    virtual QCoro::Task<> dispose() = 0;
};

namespace Platform {

/// The recorder of this platform: the system's default input, captured off
/// the UI thread and encoded as AAC-LC.
[[nodiscard]] std::unique_ptr<AudioRecorder> makeAudioRecorder();

/// Loads now what a first recording would otherwise wait for (the codec
/// library, the connection to the sound server); opens no device. Blocks:
/// call it off the UI thread. A failure is only logged; the
/// recording that needs what did not load reports it.
void preloadAudioRecorder();

} // namespace Platform
