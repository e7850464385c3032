#include "push_to_talk_key.h"

#include <fcitx/event.h>
#include <fcitx/inputcontextmanager.h>
#include <time.h>

namespace pelkora {

namespace {

/// Fcitx timers with accuracy 0 may fire up to 250 ms late; debouncing needs
/// about a millisecond.
constexpr uint64_t kTimerAccuracyUs = 1000;

} // namespace

PushToTalkKey::PushToTalkKey(fcitx::Instance& instance, Listener listener)
    : m_instance(instance)
    , m_hold(
          std::move(listener),
          [this](uint64_t delayUs, std::function<void()> action) { after(delayUs, std::move(action)); },
          [this] {
              const fcitx::InputContext* focused = m_instance.inputContextManager().lastFocusedInputContext();
              return focused && focused->hasFocus();
          }) {
    m_watchers.push_back(m_instance.watchEvent(
        fcitx::EventType::InputContextKeyEvent, fcitx::EventWatcherPhase::PreInputMethod,
        [this](fcitx::Event& event) { onKey(static_cast<fcitx::KeyEvent&>(event)); }));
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
    if (!key.isValid() || !!key.states() || key.isCursorMove() || key.isKeyPad() ||
        fcitx::Key::keySymToUnicode(key.sym()) != 0) {
        return std::nullopt;
    }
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
        return;
    }
    event.filterAndAccept();
    if (event.isRelease()) {
        m_hold.released();
    } else if (m_hold.pressed()) {
        m_pressedIn = event.inputContext()->watch();
    }
}

void PushToTalkKey::onFieldLeft() {
    m_hold.fieldLeft();
}

void PushToTalkKey::after(uint64_t delayUs, std::function<void()> action) {
    if (!action) {
        m_pending.reset();
        return;
    }
    m_pending = m_instance.eventLoop().addTimeEvent(
        CLOCK_MONOTONIC, fcitx::now(CLOCK_MONOTONIC) + delayUs, kTimerAccuracyUs,
        [action = std::move(action)](fcitx::EventSourceTime*, uint64_t) {
            action();
            return true;
        });
}

} // namespace pelkora
