#include "push_to_talk_hold.h"

namespace pelkora {

PushToTalkHold::PushToTalkHold(Listener listener, Schedule schedule, FieldFocused fieldFocused)
    : m_listener(std::move(listener))
    , m_schedule(std::move(schedule))
    , m_fieldFocused(std::move(fieldFocused)) {}

bool PushToTalkHold::pressed() {
    // A press while held is the key repeating, or the second half of a
    // release-and-press pair that some clients send for auto-repeat.
    m_schedule(0, {});
    if (m_held) {
        return false;
    }
    m_held = true;
    m_listener(true);
    return true;
}

void PushToTalkHold::released() {
    if (m_held) {
        m_schedule(kReleaseDebounceUs, [this] { release(); });
    }
}

void PushToTalkHold::fieldLeft() {
    if (!m_held) {
        return;
    }
    // Any field, not only the one where the key went down: focus may have
    // moved on to another field before leaving that one too. With no focused
    // field the release can never arrive: end the hold, unless focus lands
    // somewhere again within the grace time.
    m_schedule(kFocusLossGraceUs, [this] {
        if (!m_fieldFocused()) {
            release();
        }
    });
}

void PushToTalkHold::end() {
    m_schedule(0, {});
    release();
}

void PushToTalkHold::release() {
    if (!m_held) {
        return;
    }
    m_held = false;
    m_listener(false);
}

} // namespace pelkora
