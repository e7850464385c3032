#pragma once

#include <cstddef>
#include <cstdint>

/// The generated arrays behind PinyinTable (written at build time by
/// make_pinyin_table from the Unihan readings). Read them through PinyinTable.
namespace PinyinTableData {
/// The toneless syllables, sorted ("a" … "zuo"); a syllable id is an index here.
extern const char* const kSyllables[];
extern const std::size_t kSyllableCount;
/// Per syllable id: one of the syllables that the most characters read.
extern const bool kCommon[];
/// The characters that have readings, ascending.
extern const std::uint16_t kCodePoints[];
extern const std::size_t kCharCount;
/// kCharCount + 1 offsets into kReadings.
extern const std::uint16_t kFirst[];
extern const std::uint16_t kReadings[];
} // namespace PinyinTableData
