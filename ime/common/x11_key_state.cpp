#include "x11_key_state.h"

#include <cstdlib>
#include <xcb/xcb.h>

namespace pelkora {

namespace {

template <typename Reply>
struct Freed {
    Reply* reply;
    ~Freed() { std::free(reply); }
};

} // namespace

std::unique_ptr<X11KeyState> X11KeyState::connect() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    if ((wayland && *wayland) || !display || !*display) {
        return nullptr;
    }
    xcb_connection_t* connection = xcb_connect(display, nullptr);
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
    m_codes.clear();
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    const Freed<xcb_get_keyboard_mapping_reply_t> mapping{xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, count), nullptr)};
    if (!mapping.reply) {
        return;
    }
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.reply);
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.reply);
    const int perCode = mapping.reply->keysyms_per_keycode;
    for (int code = 0; code < count && code * perCode < length; ++code) {
        if (symbols[code * perCode] == keysym) {
            m_codes.push_back(uint8_t(setup->min_keycode + code));
        }
    }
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
        if (keymap.reply->keys[code / 8] & (1u << (code % 8))) {
            return true;
        }
    }
    return false;
}

} // namespace pelkora
