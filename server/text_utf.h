#pragma once

#include <string>
#include <string_view>

/// Character-level helpers for the text rules: the rules work on code points,
/// not bytes, so that a CJK character is one unit.
namespace text {

/// Decodes UTF-8; a malformed sequence becomes U+FFFD (request bodies are
/// already validated by the JSON parser, so this only guards internal use).
std::u32string toU32(std::string_view utf8);
std::string toUtf8(std::u32string_view text);

/// Han ideographs (the unified blocks and their extensions in common use).
bool isCjk(char32_t c);
/// Any horizontal or vertical blank, the full-width space included.
bool isSpace(char32_t c);
bool isAsciiDigit(char32_t c);
bool isLatinLetter(char32_t c);

/// Removes blanks at both ends.
std::u32string trimmed(std::u32string_view text);

} // namespace text
