/*
 * Finds Qt's own X connection through Qt's native interface and reads the server's keyboard map on
 * each call to find the key codes that type a keysym.
 */
#include "platform/x11_support.h"

#include <QGuiApplication>

namespace X11 {

xcb_connection_t* qtConnection() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

QList<xcb_keycode_t> keyCodes(xcb_connection_t* connection, xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // Every code from the lowest to the highest the server reports, inclusive: 8 and 255 give 248.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    const ReplyPtr mapping{xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr)};
    if (!mapping) {
        return {};
    }
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.reply);
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.reply);
    const int perCode = mapping->keysyms_per_keycode;
    QList<xcb_keycode_t> codes;
    // Only each code's first keysym, the unshifted one, is compared; the length bound keeps a
    // short reply from being read past its end.
    for (int code = 0; code < count && code * perCode < length; ++code) {
        if (symbols[code * perCode] == keysym) {
            codes << xcb_keycode_t(setup->min_keycode + code);
        }
    }
    return codes;
}

} // namespace X11
