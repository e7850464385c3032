/*
 * Looks up a character's toneless readings in the generated tables: kCodePoints is searched as a
 * sorted array, and the index found picks the slice of kReadings between kFirst at that index and
 * the next.
 */
#include "dictionary/pinyin_table.h"

#include "dictionary/pinyin_table_data.h"

#include <algorithm>

namespace PinyinTable {

std::span<const SyllableId> readingsOf(char16_t ch) {
    using namespace PinyinTableData;
    const std::uint16_t* end = kCodePoints + kCharCount;
    const std::uint16_t* found = std::lower_bound(kCodePoints, end, std::uint16_t(ch));
    // A character missing from the table gives an empty span.
    if (found == end || *found != ch) {
        return {};
    }
    const std::size_t index = std::size_t(found - kCodePoints);
    return {kReadings + kFirst[index], kReadings + kFirst[index + 1]};
}

// An id past the syllable list spells as an empty string, and isCommon is false for it.
QString spelling(SyllableId id) {
    return id < PinyinTableData::kSyllableCount ? QString::fromLatin1(PinyinTableData::kSyllables[id])
                                                : QString();
}

bool isCommon(SyllableId id) {
    return id < PinyinTableData::kSyllableCount && PinyinTableData::kCommon[id];
}

} // namespace PinyinTable
