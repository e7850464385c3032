/*
 * Watches every field's keys ahead of the active input method and feeds the push-to-talk key's
 * presses and releases into PushToTalkHold, which decides what is swallowed and what is reported.
 * The class lends the hold three services: one-shot timers through after, whether a field has
 * focus now, and, on X11, whether the pressed key is still down on the server. onKey keeps the
 * hold's first press in m_pressedKey, so it can be replayed as a shortcut, and the field it went
 * to in m_pressedIn. With an empty key list nothing matches and every key passes through.
 */
#include "push_to_talk_key.h"

#include <fcitx/event.h>
#include <fcitx/inputcontextmanager.h>
#include <time.h>
#include <utility>

namespace pelkora {

namespace {

/// Fcitx timers with accuracy 0 may fire up to 250 ms late; debouncing needs
/// about a millisecond.
constexpr uint64_t kTimerAccuracyUs = 1000;

} // namespace

// The hold's callbacks are, in order: where events go, how timers are set, whether a field has
// focus, and whether the key is still down.
PushToTalkKey::PushToTalkKey(fcitx::Instance& instance, Listener listener)
    : m_instance(instance)
    , m_keyState(X11KeyState::connect())
    , m_hold(
          std::move(listener),
          [this](PushToTalkHold::Timer timer, uint64_t delayUs, std::function<void()> action) {
              after(timer, delayUs, std::move(action));
          },
          [this] {
              const fcitx::InputContext* focused = m_instance.inputContextManager().lastFocusedInputContext();
              return focused && focused->hasFocus();
          },
          [this]() -> std::optional<bool> {
              // Unknown without an X11 connection, or before any press has been recorded to say
              // which key to ask about.
              if (!m_keyState || m_pressedKey.sym() == FcitxKey_None) {
                  return std::nullopt;
              }
              return m_keyState->down();
          }) {
    // PreInputMethod lets the key be swallowed before the input method sees it.
    m_watchers.push_back(m_instance.watchEvent(
        fcitx::EventType::InputContextKeyEvent, fcitx::EventWatcherPhase::PreInputMethod,
        [this](fcitx::Event& event) { onKey(static_cast<fcitx::KeyEvent&>(event)); }));
    // Losing focus and being destroyed both end a hold in the same way.
    for (const fcitx::EventType left :
         {fcitx::EventType::InputContextFocusOut, fcitx::EventType::InputContextDestroyed}) {
        m_watchers.push_back(m_instance.watchEvent(left, fcitx::EventWatcherPhase::Default,
                                                   [this](fcitx::Event&) { onFieldLeft(); }));
    }
}

std::optional<fcitx::Key> PushToTalkKey::fromName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes) {
        return std::nullopt;
    }
    const fcitx::Key key(name);
    // Rejects names with modifiers held ("Control+F2"), cursor and keypad keys, and any key that
    // yields a character.
    if (!key.isValid() || !!key.states() || key.isCursorMove() || key.isKeyPad() ||
        fcitx::Key::keySymToUnicode(key.sym()) != 0) {
        return std::nullopt;
    }
    // These type no character yet edit text, so swallowing them would break editing.
    switch (key.sym()) {
    case FcitxKey_Return:
    case FcitxKey_BackSpace:
    case FcitxKey_Tab:
    case FcitxKey_ISO_Left_Tab:
    case FcitxKey_Escape:
    case FcitxKey_Delete:
    case FcitxKey_Insert:
        return std::nullopt;
    default:
        return key;
    }
}

void PushToTalkKey::setKeys(fcitx::KeyList keys) {
    // Setting the same list again keeps a hold under way.
    if (keys == m_keys) {
        return;
    }
    m_keys = std::move(keys);
    m_hold.end();
}

bool PushToTalkKey::matches(const fcitx::Key& key) const {
    for (const fcitx::Key& wanted : m_keys) {
        // A modifier key alone (the default, Control_R) is told by its symbol:
        // its release carries its own modifier state, its press does not.
        if (wanted.isModifier() ? key.sym() == wanted.sym() : key.normalize().check(wanted)) {
            return true;
        }
    }
    return false;
}

void PushToTalkKey::onKey(fcitx::KeyEvent& event) {
    if (!matches(event.rawKey())) {
        if (!event.isRelease() && m_hold.otherKeyPressed()) {
            // A shortcut: the field gets the press it was kept from ahead of
            // this key, which goes on its way untouched.
            event.inputContext()->forwardKey(m_pressedKey, false, event.time());
        }
        return;
    }
    if (event.isRelease()) {
        if (m_hold.released()) {
            event.filterAndAccept();
        }
        return;
    }
    // Auto-repeated presses during a hold leave the recorded press and field as they were.
    const bool starts = !m_hold.held();
    if (starts) {
        m_pressedKey = event.rawKey();
        if (m_keyState) {
            // The server is asked about this key's symbol from now on.
            m_keyState->watch(uint32_t(m_pressedKey.sym()));
        }
    }
    // A press that the hold refuses reaches the field, and m_pressedIn then stays as it was.
    if (m_hold.pressed()) {
        event.filterAndAccept();
        if (starts) {
            m_pressedIn = event.inputContext()->watch();
        }
    }
}

void PushToTalkKey::onFieldLeft() {
    m_hold.fieldLeft();
}

void PushToTalkKey::after(PushToTalkHold::Timer timer, uint64_t delayUs, std::function<void()> action) {
    const auto slot = size_t(timer);
    m_actions[slot] = std::move(action);
    std::unique_ptr<fcitx::EventSourceTime>& source = m_timers[slot];
    // With no action, a timer already made is only disabled; it is kept for the next call.
    if (!m_actions[slot]) {
        if (source) {
            source->setEnabled(false);
        }
        return;
    }
    // An absolute monotonic time in microseconds: a delay of 300000 fires about 300 ms from now,
    // give or take kTimerAccuracyUs.
    const uint64_t when = fcitx::now(CLOCK_MONOTONIC) + delayUs;
    // Re-arming the existing source, rather than making a new one, lets an action set its own
    // timer again while it runs.
    if (source) {
        source->setTime(when);
        source->setOneShot();
        return;
    }
    source = m_instance.eventLoop().addTimeEvent(CLOCK_MONOTONIC, when, kTimerAccuracyUs,
                                                 [this, slot](fcitx::EventSourceTime*, uint64_t) {
                                                     // The action is taken out before it runs, so one it
                                                     // sets from inside is not wiped afterwards.
                                                     if (auto run = std::exchange(m_actions[slot], {})) {
                                                         run();
                                                     }
                                                     return true;
                                                 });
}

} // namespace pelkora
