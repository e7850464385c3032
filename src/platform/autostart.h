#pragma once

#include <QString>

namespace Platform {

/// The desktop's autostart entry for this app (XDG autostart): when present,
/// the app starts with the user's session, in the background.
namespace Autostart {

/// The app starts with the session.
[[nodiscard]] bool enabled();

/// Writes the entry, running @p program with "--background", or removes it.
/// False when the file could not be written or removed.
bool setEnabled(bool enabled, const QString& program);

} // namespace Autostart

} // namespace Platform
