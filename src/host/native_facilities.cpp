/*
 * Runs each named installer in order and catches std::exception for each one separately, so a
 * failure prints its name and the rest still run.
 */
#include "host/native_facilities.h"

#include "platform/app_identity.h"

#include <cstdio>
#include <exception>
#include <functional>

namespace {

struct Facility {
    const char* name;
    std::function<void()> install;
};

} // namespace

void registerNativeFacilities()
{
    const Facility facilities[] = {
        {"directories", [] { Platform::setApplicationIdentity(); }},
        {"fonts", [] { Platform::loadBundledFonts(); }},
    };
    for (const Facility& facility : facilities) {
        try {
            // Exceptions not derived from std::exception are not caught here.
            facility.install();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Failed to install %s: %s\n", facility.name, error.what());
        }
    }
}
