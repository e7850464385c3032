/*
 * Decodes standard Base64: a compile-time table maps each alphabet character to its six-bit value
 * and every other byte to -1, four digits are packed into 24 bits, and each quad yields three
 * bytes, fewer in a padded final quad.
 */
#include "base64.h"

#include <array>

namespace {

constexpr std::array<int, 256> makeTable() {
    std::array<int, 256> table{};
    for (auto& v : table)
        v = -1;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr auto kTable = makeTable();

} // namespace

std::optional<std::string> decodeBase64(std::string_view encoded) {
    if (encoded.size() % 4 != 0)
        return std::nullopt;
    size_t padding = 0;
    if (!encoded.empty() && encoded.back() == '=')
        padding = encoded[encoded.size() - 2] == '=' ? 2 : 1;

    std::string out;
    out.reserve(encoded.size() / 4 * 3);
    for (size_t i = 0; i < encoded.size(); i += 4) {
        const bool lastQuad = i + 4 == encoded.size();
        unsigned value = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = encoded[i + k];
            // '=' counts as zero only in the final quad's padding slots; anywhere else the table
            // gives -1 and decoding fails.
            const bool padSlot = lastQuad && k >= 4 - padding;
            const int digit = padSlot ? (c == '=' ? 0 : -1) : kTable[static_cast<unsigned char>(c)];
            if (digit < 0)
                return std::nullopt;
            value = (value << 6) | static_cast<unsigned>(digit);
        }
        const size_t bytes = lastQuad ? 3 - padding : 3;
        for (size_t k = 0; k < bytes; ++k)
            out.push_back(static_cast<char>((value >> (16 - 8 * k)) & 0xFF));
    }
    return out;
}
