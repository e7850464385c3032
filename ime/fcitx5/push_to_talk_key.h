#pragma once

#include "push_to_talk_hold.h"
#include "x11_key_state.h"

#include <fcitx-utils/event.h>
#include <fcitx-utils/handlertable.h>
#include <fcitx-utils/key.h>
#include <fcitx-utils/trackableobject.h>
#include <fcitx/inputcontext.h>
#include <fcitx/instance.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelkora {

/// Watches every focused field's keys ahead of the active input method for
/// the push-to-talk key: its press and release are swallowed (the field never
/// sees them) and reported as held / not held / dropped (see PushToTalkHold).
/// On X11 the key's state on the server ends a hold whose release no field
/// passes on. A key pressed during a hold makes it a shortcut: the field gets
/// the push-to-talk key's press first, so the shortcut works as without us.
class PushToTalkKey {
public:
    using Listener = PushToTalkHold::Listener;

    /// The longest key name accepted from outside.
    static constexpr std::size_t kMaxNameBytes = 64;

    PushToTalkKey(fcitx::Instance& instance, Listener listener);

    /// The key named @p name (Fcitx5's key string, "Control_R", "F2"), when it
    /// can serve as the push-to-talk key: one key without modifiers held, that
    /// types nothing and edits nothing, since it is swallowed in every field.
    static std::optional<fcitx::Key> fromName(const std::string& name);

    /// The keys that count as the push-to-talk key. A hold under way ends:
    /// its release may no longer count.
    void setKeys(fcitx::KeyList keys);

    /// The field that had focus when the key went down, while it exists.
    [[nodiscard]] fcitx::InputContext* pressedIn() const { return m_pressedIn.get(); }

private:
    [[nodiscard]] bool matches(const fcitx::Key& key) const;
    void onKey(fcitx::KeyEvent& event);
    /// A field lost focus or went away.
    void onFieldLeft();
    /// Runs @p action once after @p delayUs, replacing what was waiting; with
    /// no action, drops what was waiting.
    void after(PushToTalkHold::Timer timer, uint64_t delayUs, std::function<void()> action);

    fcitx::Instance& m_instance;
    fcitx::KeyList m_keys;
    fcitx::TrackableObjectReference<fcitx::InputContext> m_pressedIn;
    /// The press that started the hold, as the field would have got it.
    fcitx::Key m_pressedKey;
    /// One timer per PushToTalkHold::Timer, made once and set again: an
    /// action may set its own timer again while it runs.
    std::unique_ptr<fcitx::EventSourceTime> m_timers[2];
    std::function<void()> m_actions[2];
    std::unique_ptr<X11KeyState> m_keyState;
    PushToTalkHold m_hold;
    std::vector<std::unique_ptr<fcitx::HandlerTableEntry<fcitx::EventHandler>>> m_watchers;
};

} // namespace pelkora
