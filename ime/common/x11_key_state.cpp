/*
 * Opens an XCB connection of its own, but only in an X11 session. It maps a key symbol to the key
 * codes whose first symbol it is, and reads those codes' state from the server's keymap when
 * asked. watch() must run before down() can answer anything but nullopt. takenByAnother() tries a
 * root grab for each matching code and gives it back at once.
 */
#include "x11_key_state.h"

#include <cstdlib>
#include <xcb/xcb.h>

namespace pelkora {

namespace {

// Frees an XCB reply or error when it leaves scope, because XCB hands them out with malloc. Each
// early return below then needs no free of its own.
template <typename Reply>
struct Freed {
    Reply* reply;
    ~Freed() { std::free(reply); }
};

} // namespace

std::unique_ptr<X11KeyState> X11KeyState::connect() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    // A non-empty WAYLAND_DISPLAY wins over DISPLAY, so under Wayland this returns null even when
    // Xwayland's DISPLAY is set.
    if ((wayland && *wayland) || !display || !*display) {
        return nullptr;
    }
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    // xcb_connect returns a connection object even when it fails, and that object must still be
    // disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<X11KeyState>(new X11KeyState(connection));
}

X11KeyState::X11KeyState(xcb_connection_t* connection)
    : m_connection(connection) {}

X11KeyState::~X11KeyState() {
    xcb_disconnect(m_connection);
}

void X11KeyState::watch(uint32_t keysym) {
    m_codes = codesOf(keysym);
}

std::vector<uint8_t> X11KeyState::codesOf(uint32_t keysym) {
    std::vector<uint8_t> codes;
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    // For example, a min of 8 and a max of 255 give 248 codes, fetched in one request.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    const Freed<xcb_get_keyboard_mapping_reply_t> mapping{xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, count), nullptr)};
    if (!mapping.reply) {
        return codes;
    }
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.reply);
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.reply);
    const int perCode = mapping.reply->keysyms_per_keycode;
    // Only the first symbol of each code is compared. The bound on length stops the loop when the
    // reply holds fewer than count × perCode symbols.
    for (int code = 0; code < count && code * perCode < length; ++code) {
        if (symbols[code * perCode] == keysym) {
            codes.push_back(uint8_t(setup->min_keycode + code));
        }
    }
    return codes;
}

bool X11KeyState::takenByAnother(uint32_t keysym) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    for (const uint8_t code : codesOf(keysym)) {
        const Freed<xcb_generic_error_t> error{
            xcb_request_check(m_connection, xcb_grab_key_checked(m_connection, 0, root, 0, code,
                                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC))};
        // An error means another client grabs that code with no modifiers on the root. Grabs of
        // earlier codes were already given back.
        if (error.reply) {
            return true;
        }
        xcb_ungrab_key(m_connection, code, root, 0);
    }
    xcb_flush(m_connection);
    return false;
}

std::optional<bool> X11KeyState::down() {
    if (m_codes.empty()) {
        return std::nullopt;
    }
    const Freed<xcb_query_keymap_reply_t> keymap{
        xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr)};
    if (!keymap.reply) {
        return std::nullopt;
    }
    for (const uint8_t code : m_codes) {
        // The keymap is a 256-bit bitmap, so code 37 is bit 5 of byte 4.
        if (keymap.reply->keys[code / 8] & (1u << (code % 8))) {
            return true;
        }
    }
    return false;
}

} // namespace pelkora
