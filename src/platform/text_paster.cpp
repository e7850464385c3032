/*
 * Gives the X11 paster when built with X11 desktop support, else none.
 */
#include "platform/text_paster.h"

#ifdef PELKORA_HAVE_X11_DESKTOP
#include "platform/x11_text_paster.h"
#endif

namespace Platform {

std::unique_ptr<TextPaster> makeTextPaster() {
#ifdef PELKORA_HAVE_X11_DESKTOP
    return X11TextPaster::create();
#else
    return nullptr;
#endif
}

} // namespace Platform
