#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace pelkora {

/// The hold of the push-to-talk key, apart from how an input-method framework
/// delivers keys, focus changes and timers: each native side feeds it the
/// key's presses and releases, the other keys and the fields losing focus, and
/// it tells when a hold starts and ends and which key events to swallow.
///
/// Auto-repeat is ignored. Where the key's state on the server can be read
/// (X11), that state decides at once: a release with the key still down is
/// half of an auto-repeat pair, and the hold ends as soon as the key is up
/// there, whichever window has focus by then. Elsewhere a release followed at
/// once by a press (how some clients repeat) is no release, so a release
/// counts only after a short wait; and the hold ends when no field is left to
/// receive the release. Another key pressed during a hold makes it a shortcut: the hold is
/// dropped, and from then on until its release the push-to-talk key is an
/// ordinary key (the field gets the press it was kept from, and the release).
class PushToTalkHold {
public:
    enum class Event {
        /// The key went down: a hold starts.
        Pressed,
        /// The key was let go: the hold ends.
        Released,
        /// Another key was pressed during the hold: it was a shortcut, not a hold.
        Dropped,
    };
    using Listener = std::function<void(Event)>;
    /// Each hold uses two timers.
    enum class Timer { Release, KeyWatch };
    /// Runs an action once after a delay (µs) on @p timer, replacing the one
    /// waiting there, or (called with no action) drops the one waiting.
    using Schedule = std::function<void(Timer timer, uint64_t delayUs, std::function<void()> action)>;
    /// Whether some field has focus now.
    using FieldFocused = std::function<bool()>;
    /// Whether the key is down on the server now; nullopt where that cannot be told.
    using KeyDown = std::function<std::optional<bool>()>;

    /// Where the server's key state is unknown: how long a release waits for
    /// a repeated press before it counts.
    static constexpr uint64_t kReleaseDebounceUs = 40'000;
    /// How long after the holding field lost focus another may take it over
    /// (some compositors move focus just after the key goes down).
    static constexpr uint64_t kFocusLossGraceUs = 80'000;
    /// How often the key's state on the server is read during a hold.
    static constexpr uint64_t kKeyWatchUs = 25'000;

    PushToTalkHold(Listener listener, Schedule schedule, FieldFocused fieldFocused, KeyDown keyDown = {});

    /// The key went down. True when the press is to be swallowed: it starts or
    /// repeats a hold (false only while a shortcut holds the key).
    bool pressed();
    /// The key went up. True when the release is to be swallowed: its press was.
    bool released();
    /// Another key went down. True when that dropped a hold: the field is then
    /// to get the push-to-talk key's press before this key.
    bool otherKeyPressed();
    /// A field lost focus or went away.
    void fieldLeft();
    /// Ends a hold under way at once: the key changed, so its release may
    /// never be recognised.
    void end();

    [[nodiscard]] bool held() const { return m_held; }

private:
    void release();
    void watchKey();

    Listener m_listener;
    Schedule m_schedule;
    FieldFocused m_fieldFocused;
    KeyDown m_keyDown;
    bool m_held = false;
    /// A release is waiting out the debounce.
    bool m_releasing = false;
    /// The hold's key state is read on the server: its end does not hang on focus.
    bool m_watching = false;
    /// The key's press was swallowed and its release not yet seen.
    bool m_releaseOwed = false;
    /// The key is down as part of a shortcut.
    bool m_shortcut = false;
};

} // namespace pelkora
