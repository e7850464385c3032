#pragma once

#include <QString>
#include <cstdint>
#include <span>

/// Toneless pinyin readings of Chinese characters, from the Unihan data read
/// at build time: every modern reading of a character (重 reads zhong and
/// chong), tones dropped, ü written v.
namespace PinyinTable {

using SyllableId = std::uint16_t;

/// The readings of @p ch; empty for a character without any (Latin letters,
/// punctuation, rare characters).
[[nodiscard]] std::span<const SyllableId> readingsOf(char16_t ch);

/// The syllable's spelling ("zhong").
[[nodiscard]] QString spelling(SyllableId id);

/// One of the syllables that many characters share (shi, yi, ji …): a term
/// made only of these sounds like too many other words to be matched by sound.
[[nodiscard]] bool isCommon(SyllableId id);

} // namespace PinyinTable
