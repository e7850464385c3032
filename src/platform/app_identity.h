#pragma once

#include <QString>

namespace Platform {

/// Names the application so that the standard directories (data, temporary)
/// resolve to this app's own folders. Host, command line and tests share it.
void setApplicationIdentity();

/// The app-private data directory (created when missing): the home of the
/// history boxes. Never the user's own documents folder.
[[nodiscard]] QString appDataDirectory();

/// Registers the fonts that ship inside the app (the icon font).
void loadBundledFonts();

} // namespace Platform
