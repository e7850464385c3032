#pragma once

#include "platform/global_key.h"
#include "x11_key_state.h"

#include <QAbstractNativeEventFilter>
#include <QList>
#include <xcb/xcb.h>

/// GlobalKey on X11: a passive grab of the key's codes on the root window,
/// with any modifiers, on Qt's own X connection; the key's events are taken
/// out of Qt's event stream. A changed keyboard mapping is followed.
class X11GlobalKey : public GlobalKey, private QAbstractNativeEventFilter {
    Q_OBJECT

public:
    /// Null unless the app runs on X11.
    [[nodiscard]] static std::unique_ptr<X11GlobalKey> create();
    ~X11GlobalKey() override;

    bool grab(const QString& name) override;
    void ungrab() override;
    void letThrough() override;
    [[nodiscard]] std::optional<bool> down() override;

private:
    X11GlobalKey(xcb_connection_t* connection, xcb_window_t root);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    /// Grabs every key code that types m_keysym now.
    bool grabCodes();
    void ungrabCodes();

    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    /// The key's state, read on a connection of its own (a round trip on
    /// Qt's would wait behind Qt's requests); null when it cannot be had.
    std::unique_ptr<pelkora::X11KeyState> m_state = pelkora::X11KeyState::connect();
    xcb_keysym_t m_keysym = 0;
    QList<xcb_keycode_t> m_codes;
    /// The key is down: the keyboard is ours until it is let go.
    bool m_down = false;
    /// The last other key pressed while it is down.
    xcb_keycode_t m_otherCode = 0;
    /// Other keys whose press was replayed to the focused window: their
    /// releases, if they come to us still, are replayed too.
    QList<xcb_keycode_t> m_replayed;
};
