#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace pelkora {

/// A key's state on the X server, read over a connection of its own: how a
/// native side learns that the push-to-talk key was let go while no field of
/// its framework has focus (no client passes the release on then). The
/// framework's own connection is no use for this: Fcitx5's filter takes the
/// events of the root window for itself.
class X11KeyState {
public:
    /// Null outside an X11 session (under Wayland, Xwayland only sees the keys
    /// of its own windows) or when the display cannot be reached.
    [[nodiscard]] static std::unique_ptr<X11KeyState> connect();
    ~X11KeyState();
    X11KeyState(const X11KeyState&) = delete;
    X11KeyState& operator=(const X11KeyState&) = delete;

    /// Watches the keys typing @p keysym (an X key symbol, which is what both
    /// frameworks' key values are) on the keyboard's current map.
    void watch(uint32_t keysym);
    /// Whether one of the watched keys is down; nullopt when the server cannot
    /// tell (the connection is gone, or the keyboard has no such key).
    [[nodiscard]] std::optional<bool> down();
    /// Whether another client takes a key typing @p keysym, pressed alone,
    /// on the whole desktop (a grab on the root window, as desktops take their
    /// shortcut keys): then no field ever sees it. Found by trying such a
    /// grab, which is given back at once. A grab of the key with modifiers
    /// only (Super+F2) leaves the key alone to the fields.
    [[nodiscard]] bool takenByAnother(uint32_t keysym);

private:
    explicit X11KeyState(xcb_connection_t* connection);
    /// The key codes that type @p keysym on the keyboard's current map.
    [[nodiscard]] std::vector<uint8_t> codesOf(uint32_t keysym);

    xcb_connection_t* m_connection;
    std::vector<uint8_t> m_codes;
};

} // namespace pelkora
