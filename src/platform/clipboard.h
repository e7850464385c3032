#pragma once

#include <QString>

namespace Platform {

/// Puts @p text on the system clipboard, also when none of the app's windows
/// has the focus, as when a push-to-talk text finds no field in another
/// application. On Wayland a client may set the clipboard only from a focused
/// window, except through the compositor's data-control protocol, which
/// wlroots compositors (sway) and KDE serve: used there, the text stays on the
/// clipboard until something else is copied. Elsewhere Qt's clipboard.
void setClipboardText(const QString& text);

} // namespace Platform
