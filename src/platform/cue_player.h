#pragma once

#include <chrono>
#include <memory>

/// Short, quiet sounds that tell the user the microphone opened or closed,
/// played by the sound server beside whatever records.
class CuePlayer {
public:
    enum class Cue {
        Start, ///< the microphone is open: speak now
        Stop,  ///< the microphone is closed
    };

    /// How long after play() a microphone may hear a cue: its length and the
    /// sound server's delays on the way out and back in.
    static constexpr std::chrono::milliseconds kAudibleFor{300};

    virtual ~CuePlayer() = default;

    /// Starts playing @p cue and returns at once; a cue that cannot be
    /// played is skipped (it is only a courtesy).
    virtual void play(Cue cue) = 0;
};

namespace Platform {

/// The cues shipped with the app (qrc:/sounds/), played through Qt's audio
/// output on the sound server.
[[nodiscard]] std::unique_ptr<CuePlayer> makeCuePlayer();

} // namespace Platform
