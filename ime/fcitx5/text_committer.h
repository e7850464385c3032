#pragma once

#include <fcitx-utils/handlertable.h>
#include <fcitx/addoninstance.h>
#include <fcitx/inputcontext.h>
#include <fcitx/instance.h>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct xcb_connection_t;

namespace pelkora {

/// Types texts into the focused field of whatever application has it, and
/// says honestly whether it did.
class TextCommitter {
public:
    /// @p xcb and @p wayland: Fcitx5's display addons when loaded (else null);
    /// their connections are flushed after each commit.
    TextCommitter(fcitx::Instance& instance, fcitx::AddonInstance* xcb, fcitx::AddonInstance* wayland);
    ~TextCommitter();

    /// Commits @p text into @p preferred when it still has focus, else into
    /// the focused field. False, with nothing typed, when no field has focus,
    /// the focused one takes no text (a button), or @p text is empty.
    bool commit(const std::string& text, fcitx::InputContext* preferred);

    /// The field a commit would go to now, or null.
    [[nodiscard]] fcitx::InputContext* target(fcitx::InputContext* preferred) const;

    /// What starts from D-Bus rather than from a key (a commit, a panel
    /// change) is not written to the clients until the next event arrives:
    /// push it out now.
    void flushDisplays();

private:
    fcitx::Instance& m_instance;
    std::vector<std::pair<std::string, xcb_connection_t*>> m_xcb;
    std::vector<std::pair<std::string, wl_display*>> m_wayland;
    std::vector<std::unique_ptr<fcitx::HandlerTableEntryBase>> m_callbacks;
};

} // namespace pelkora
