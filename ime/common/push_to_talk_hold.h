#pragma once

#include <cstdint>
#include <functional>

namespace pelkora {

/// The hold of the push-to-talk key, apart from how an input-method framework
/// delivers keys, focus changes and timers: each native side feeds it the
/// key's presses and releases and the fields losing focus, and it tells when a
/// hold starts and ends. Auto-repeat is ignored, a release followed at once by
/// a press (how some clients repeat) is no release, and a hold ends when no
/// field is left to receive the release.
class PushToTalkHold {
public:
    /// Called with true when the key goes down, with false when it is let go.
    using Listener = std::function<void(bool held)>;
    /// Runs an action once after a delay (µs), replacing the one waiting, or
    /// (called with no action) drops the one waiting.
    using Schedule = std::function<void(uint64_t delayUs, std::function<void()> action)>;
    /// Whether some field has focus now.
    using FieldFocused = std::function<bool()>;

    /// How long a release waits for a repeated press before it counts.
    static constexpr uint64_t kReleaseDebounceUs = 40'000;
    /// How long after the holding field lost focus another may take it over
    /// (some compositors move focus just after the key goes down).
    static constexpr uint64_t kFocusLossGraceUs = 80'000;

    PushToTalkHold(Listener listener, Schedule schedule, FieldFocused fieldFocused);

    /// The key went down. True when this press starts a hold (not a repeat).
    bool pressed();
    /// The key went up.
    void released();
    /// A field lost focus or went away.
    void fieldLeft();
    /// Ends a hold under way at once: the key changed, so its release may
    /// never be recognised.
    void end();

    [[nodiscard]] bool held() const { return m_held; }

private:
    void release();

    Listener m_listener;
    Schedule m_schedule;
    FieldFocused m_fieldFocused;
    bool m_held = false;
};

} // namespace pelkora
