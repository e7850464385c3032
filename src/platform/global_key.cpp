/*
 * Returns the X11 global key when built with X11 desktop support, and null otherwise.
 */
#include "platform/global_key.h"

#ifdef PELKORA_HAVE_X11_DESKTOP
#include "platform/x11_global_key.h"
#endif

namespace Platform {

std::unique_ptr<GlobalKey> makeGlobalKey() {
#ifdef PELKORA_HAVE_X11_DESKTOP
    return X11GlobalKey::create();
#else
    return nullptr;
#endif
}

} // namespace Platform
