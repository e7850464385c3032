/*
 * Extracts the commitText string and releases every GVariant reference it takes along the way.
 */
#include "commit_request.h"

namespace pelkora {

std::optional<std::string> readCommitText(GVariant* parameters) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a{sv})"))) {
        return std::nullopt;
    }
    GVariant* map = g_variant_get_child_value(parameters, 0);
    GVariant* text = g_variant_lookup_value(map, ime::kTextKey, nullptr);
    g_variant_unref(map);
    if (!text) {
        return std::nullopt;
    }
    std::optional<std::string> result;
    gsize size = 0;
    if (g_variant_is_of_type(text, G_VARIANT_TYPE_STRING)) {
        const gchar* value = g_variant_get_string(text, &size);
        // An overlong string yields empty, the same as a missing one; size counts bytes without
        // the terminator.
        if (size <= ime::kMaxCommitBytes) {
            result.emplace(value, size);
        }
    }
    g_variant_unref(text);
    return result;
}

} // namespace pelkora
