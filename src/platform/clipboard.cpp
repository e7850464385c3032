/*
 * Sends text to the Wayland data-control clipboard when that build option is on and an instance
 * exists and accepts it, otherwise to Qt's clipboard.
 */
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#ifdef PELKORA_HAVE_WAYLAND_CLIPBOARD
#include "platform/wayland_clipboard.h"
#endif

namespace Platform {

void setClipboardText(const QString& text) {
#ifdef PELKORA_HAVE_WAYLAND_CLIPBOARD
    if (WaylandClipboard* clipboard = WaylandClipboard::instance(); clipboard && clipboard->setText(text)) {
        return;
    }
#endif
    QGuiApplication::clipboard()->setText(text);
}

} // namespace Platform
