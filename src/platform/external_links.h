#pragma once

#include <QUrl>

namespace Platform {

/// Hands a web or mail address to the desktop (the user's browser or mail
/// program) and says whether the desktop took it. Anything else, such as a
/// local file or another program's scheme, is refused: following a link in a
/// text must never run a program or open a file.
bool openExternalLink(const QUrl& url);

} // namespace Platform
