#include "platform/x11_global_key.h"

#include "platform/x11_support.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <cstdlib>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

namespace {

Q_LOGGING_CATEGORY(lcGlobalKey, "pelkora.globalkey")

} // namespace

std::unique_ptr<X11GlobalKey> X11GlobalKey::create() {
    xcb_connection_t* connection = X11::qtConnection();
    if (!connection) {
        return nullptr;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) {
        return nullptr;
    }
    return std::unique_ptr<X11GlobalKey>(new X11GlobalKey(connection, screen->root));
}

X11GlobalKey::X11GlobalKey(xcb_connection_t* connection, xcb_window_t root)
    : m_connection(connection)
    , m_root(root) {
    qGuiApp->installNativeEventFilter(this);
}

X11GlobalKey::~X11GlobalKey() {
    ungrab();
    if (qGuiApp) {
        qGuiApp->removeNativeEventFilter(this);
    }
}

bool X11GlobalKey::grab(const QString& name) {
    ungrab();
    const xkb_keysym_t keysym = xkb_keysym_from_name(name.toLatin1().constData(), XKB_KEYSYM_NO_FLAGS);
    if (keysym == XKB_KEY_NoSymbol) {
        qCWarning(lcGlobalKey) << "no such key:" << name;
        return false;
    }
    m_keysym = keysym;
    if (!grabCodes()) {
        m_keysym = 0;
        return false;
    }
    return true;
}

void X11GlobalKey::ungrab() {
    ungrabCodes();
    m_keysym = 0;
    m_down = false;
}

void X11GlobalKey::letThrough() {
    if (!m_down) {
        return;
    }
    m_down = false;
    // The grab that the key's press started ends: the focused window gets the
    // keys again, the key's release included. The server's modifier state
    // still has the key down, so the replayed key arrives as the shortcut.
    xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
    if (m_otherCode != 0) {
        xcb_test_fake_input(m_connection, XCB_KEY_PRESS, m_otherCode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        m_replayed << m_otherCode;
    }
    xcb_flush(m_connection);
}

std::optional<bool> X11GlobalKey::down() {
    return m_state && m_keysym != 0 ? m_state->down() : std::nullopt;
}

bool X11GlobalKey::grabCodes() {
    m_codes = X11::keyCodes(m_connection, m_keysym);
    if (m_codes.isEmpty()) {
        qCWarning(lcGlobalKey) << "the keyboard has no key" << Qt::hex << m_keysym;
        return false;
    }
    if (m_state) {
        m_state->watch(m_keysym);
    }
    // Reported to the root window whichever window has focus, ours included,
    // with any modifiers (Num Lock, Caps Lock) in effect.
    for (const xcb_keycode_t code : std::as_const(m_codes)) {
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(m_connection, 0, m_root, XCB_MOD_MASK_ANY, code,
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            qCWarning(lcGlobalKey) << "another application holds key code" << code << "error"
                                   << error->error_code;
            std::free(error);
            ungrabCodes();
            return false;
        }
    }
    return true;
}

void X11GlobalKey::ungrabCodes() {
    for (const xcb_keycode_t code : std::as_const(m_codes)) {
        xcb_ungrab_key(m_connection, code, m_root, XCB_MOD_MASK_ANY);
    }
    if (!m_codes.isEmpty()) {
        xcb_flush(m_connection);
    }
    m_codes.clear();
}

bool X11GlobalKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || m_codes.isEmpty()) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t kind = event->response_type & ~0x80;
    if (kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE) {
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        if (key->event != m_root) {
            return false;
        }
        if (!m_codes.contains(key->detail)) {
            if (kind == XCB_KEY_RELEASE && m_replayed.removeOne(key->detail)) {
                // Released before the grab ended: the window that got the
                // replayed press gets the release too, or the key would stay
                // down (and repeat) there.
                xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, key->detail, XCB_CURRENT_TIME, XCB_NONE, 0,
                                    0, 0);
                xcb_flush(m_connection);
                return true;
            }
            // While the key is down every key comes here (the grab).
            if (!m_down || kind != XCB_KEY_PRESS) {
                return m_down;
            }
            m_otherCode = key->detail;
            Q_EMIT otherKeyPressed();
            return true;
        }
        m_down = kind == XCB_KEY_PRESS;
        if (m_down) {
            m_replayed.clear();
            Q_EMIT pressed();
        } else {
            Q_EMIT released();
        }
        return true;
    }
    if (kind == XCB_MAPPING_NOTIFY) {
        // The keyboard changed: the key may sit on other codes now. After Qt
        // has seen the change too.
        QTimer::singleShot(0, this, [this] {
            if (m_keysym != 0) {
                ungrabCodes();
                grabCodes();
            }
        });
    }
    return false;
}
