#include "push_to_talk_hold.h"

#include <utility>

namespace pelkora {

PushToTalkHold::PushToTalkHold(Listener listener, Schedule schedule, FieldFocused fieldFocused,
                               KeyDown keyDown)
    : m_listener(std::move(listener))
    , m_schedule(std::move(schedule))
    , m_fieldFocused(std::move(fieldFocused))
    , m_keyDown(std::move(keyDown)) {}

bool PushToTalkHold::pressed() {
    if (m_shortcut) {
        return false;
    }
    // A press while held is the key repeating, or the second half of a
    // release-and-press pair that some clients send for auto-repeat.
    m_schedule(Timer::Release, 0, {});
    m_releasing = false;
    m_releaseOwed = true;
    if (m_held) {
        return true;
    }
    m_held = true;
    m_listener(Event::Pressed);
    watchKey();
    return true;
}

bool PushToTalkHold::released() {
    if (m_shortcut) {
        m_shortcut = false;
        return false;
    }
    if (m_held) {
        // Where the server tells, a release with the key still down there is
        // half of an auto-repeat pair (the server makes both at once), and
        // one with the key up is the end: no waiting either way.
        const std::optional<bool> down = m_keyDown ? m_keyDown() : std::nullopt;
        if (!down) {
            m_releasing = true;
            m_schedule(Timer::Release, kReleaseDebounceUs, [this] { release(); });
        } else if (!*down) {
            release();
        }
    }
    return std::exchange(m_releaseOwed, false);
}

bool PushToTalkHold::otherKeyPressed() {
    if (!m_held) {
        return false;
    }
    if (m_releasing) {
        // The key was let go before this one went down: a hold, not a shortcut.
        end();
        return false;
    }
    m_schedule(Timer::Release, 0, {});
    m_schedule(Timer::KeyWatch, 0, {});
    m_held = false;
    m_watching = false;
    m_releaseOwed = false;
    m_shortcut = true;
    m_listener(Event::Dropped);
    return true;
}

void PushToTalkHold::fieldLeft() {
    if (!m_held || m_watching) {
        return;
    }
    // Any field, not only the one where the key went down: focus may have
    // moved on to another field before leaving that one too. With no focused
    // field the release can never arrive: end the hold, unless focus lands
    // somewhere again within the grace time.
    m_schedule(Timer::Release, kFocusLossGraceUs, [this] {
        if (!m_fieldFocused()) {
            release();
        }
    });
}

void PushToTalkHold::end() {
    m_schedule(Timer::Release, 0, {});
    release();
}

void PushToTalkHold::watchKey() {
    const std::optional<bool> down = m_keyDown ? m_keyDown() : std::nullopt;
    m_watching = down.has_value();
    if (!m_watching) {
        return;
    }
    // Up on the server is the release, whichever window has focus (an
    // auto-repeat pair never shows there: the server makes both halves at
    // once). A release still being debounced, from before the key could be
    // read, ends too; down again drops it.
    if (!*down) {
        release();
        return;
    }
    if (m_releasing) {
        m_releasing = false;
        m_schedule(Timer::Release, 0, {});
    }
    m_schedule(Timer::KeyWatch, kKeyWatchUs, [this] {
        if (m_held) {
            watchKey();
        }
    });
}

void PushToTalkHold::release() {
    m_schedule(Timer::KeyWatch, 0, {});
    m_releasing = false;
    m_watching = false;
    if (!m_held) {
        return;
    }
    m_held = false;
    m_listener(Event::Released);
}

} // namespace pelkora
