/*
 * Escapes control bytes, DEL and backslash as \xNN in upper-case hex, the backslash too so escapes
 * stay unambiguous; other bytes copy unchanged.
 */
#include "request_log.h"

#include <cstdio>

std::string printablePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out.push_back(c);
        }
    }
    return out;
}
