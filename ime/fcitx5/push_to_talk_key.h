#pragma once

#include <fcitx-utils/event.h>
#include <fcitx-utils/handlertable.h>
#include <fcitx-utils/key.h>
#include <fcitx-utils/trackableobject.h>
#include <fcitx/inputcontext.h>
#include <fcitx/instance.h>
#include <functional>
#include <memory>
#include <vector>

namespace pelkora {

/// Watches every focused field's keys ahead of the active input method for
/// the push-to-talk key: its press and release are swallowed (the field never
/// sees them) and reported as held / not held. Auto-repeat is ignored, and a
/// release followed at once by a press (how some clients repeat) is no release.
class PushToTalkKey {
public:
    /// Called with true when the key goes down, with false when it is let go.
    using Listener = std::function<void(bool held)>;

    /// How long a release waits for a repeated press before it counts.
    static constexpr uint64_t kReleaseDebounceUs = 40'000;
    /// How long after the holding field lost focus another may take it over
    /// (some compositors move focus just after the key goes down).
    static constexpr uint64_t kFocusLossGraceUs = 80'000;

    PushToTalkKey(fcitx::Instance& instance, Listener listener);

    /// The keys that count as the push-to-talk key.
    void setKeys(fcitx::KeyList keys);

    /// The field that had focus when the key went down, while it exists.
    [[nodiscard]] fcitx::InputContext* pressedIn() const { return m_pressedIn.get(); }

private:
    [[nodiscard]] bool matches(const fcitx::Key& key) const;
    void onKey(fcitx::KeyEvent& event);
    /// A field lost focus or went away.
    void onFieldLeft();
    /// Runs @p action once after @p delayUs, replacing what was waiting.
    void after(uint64_t delayUs, std::function<void()> action);
    void release();

    fcitx::Instance& m_instance;
    Listener m_listener;
    fcitx::KeyList m_keys;
    bool m_held = false;
    fcitx::TrackableObjectReference<fcitx::InputContext> m_pressedIn;
    std::unique_ptr<fcitx::EventSourceTime> m_pending;
    std::vector<std::unique_ptr<fcitx::HandlerTableEntry<fcitx::EventHandler>>> m_watchers;
};

} // namespace pelkora
