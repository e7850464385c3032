#pragma once

#include <QList>
#include <cstdlib>
#include <xcb/xcb.h>

/// What the app's X11 parts share: Qt's own connection and the key map.
namespace X11 {

/// A reply that frees itself.
template <typename Reply>
struct ReplyPtr {
    Reply* reply;
    ~ReplyPtr() { std::free(reply); }
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

/// Qt's own X connection: null unless the app runs on X11. Requests sent on
/// it are ordered with Qt's own (a clipboard change, then a key).
[[nodiscard]] xcb_connection_t* qtConnection();

/// The key codes that type @p keysym unshifted, lowest first; empty when the
/// keyboard has none or its map cannot be read.
[[nodiscard]] QList<xcb_keycode_t> keyCodes(xcb_connection_t* connection, xcb_keysym_t keysym);

} // namespace X11
