/*
 * Hands a URL to QDesktopServices only when it is valid and is either http(s) with a host or
 * mailto with a path.
 */
#include "platform/external_links.h"

#include <QDesktopServices>

namespace Platform {

bool openExternalLink(const QUrl& url) {
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    const bool web = (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
    const bool mail = scheme == u"mailto" && !url.path().isEmpty();
    return (web || mail) && QDesktopServices::openUrl(url);
}

} // namespace Platform
