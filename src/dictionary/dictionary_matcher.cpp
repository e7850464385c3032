/*
 * Finds where a transcript holds an entry's term or one of its heard forms, or a run of Han
 * characters that sounds like a term, and rewrites that run to the term. The constructor indexes
 * every spelling by its first folded unit. For entries matched by sound, it also indexes the
 * term's per-character readings by their first syllables. apply() walks the text left to right,
 * takes the longest match at each position from bestAt(), and records a correction wherever the
 * replaced span differs from the term.
 */
#include "dictionary/dictionary_matcher.h"

#include <algorithm>

namespace {

bool isHan(QChar ch) {
    return ch.script() == QChar::Script_Han;
}

/// A character that continues a Latin word: letters and digits of any script
/// that writes words with spaces between them.
bool isWordChar(QChar ch) {
    return ch.isLetterOrNumber() && !isHan(ch) && ch.script() != QChar::Script_Hiragana &&
           ch.script() != QChar::Script_Katakana && ch.script() != QChar::Script_Hangul;
}

/// @p text with each UTF-16 unit case-folded on its own, so that positions
/// in the result are positions in @p text.
QString foldedUnits(const QString& text) {
    QString folded = text;
    for (QChar& ch : folded) {
        ch = QChar(QChar::toCaseFolded(ch.unicode()));
    }
    return folded;
}

bool intersects(std::span<const PinyinTable::SyllableId> a, const std::vector<PinyinTable::SyllableId>& b) {
    return std::any_of(a.begin(), a.end(), [&](PinyinTable::SyllableId s) {
        return std::find(b.begin(), b.end(), s) != b.end();
    });
}

} // namespace

DictionaryMatcher::DictionaryMatcher(QList<DictionaryEntry> entries)
    : m_entries(std::move(entries)) {
    for (int i = 0; i < m_entries.size(); ++i) {
        const DictionaryEntry& entry = m_entries[i];
        addForm(entry.term, i);
        for (const QString& form : entry.heard) {
            addForm(form, i);
        }
        if (!matchesBySound(entry)) {
            continue;
        }
        // Holds one reading list per character of the term. The sound is filed under every reading
        // of its first character, so a text character with any of those syllables finds it.
        Sound sound{{}, i};
        for (QChar ch : entry.term) {
            const auto readings = PinyinTable::readingsOf(ch.unicode());
            sound.readings.emplace_back(readings.begin(), readings.end());
        }
        for (PinyinTable::SyllableId first : sound.readings.front()) {
            m_sounds[first].push_back(sound);
        }
    }
}

bool DictionaryMatcher::matchesBySound(const DictionaryEntry& entry) {
    // Exact-only entries, one-character terms, and terms with a non-Han character or a character
    // without readings never match by sound. Of the rest, only terms with at least one character
    // none of whose readings is common qualify.
    if (entry.exactOnly || entry.term.size() < 2) {
        return false;
    }
    bool rare = false; // one syllable that few characters share
    for (QChar ch : entry.term) {
        const auto readings = PinyinTable::readingsOf(ch.unicode());
        if (!isHan(ch) || readings.empty()) {
            return false;
        }
        rare = rare || std::none_of(readings.begin(), readings.end(), &PinyinTable::isCommon);
    }
    return rare;
}

const DictionaryEntry& DictionaryMatcher::recordFired(int index, qint64 nowMs) {
    DictionaryEntry& entry = m_entries[index];
    ++entry.fired;
    entry.usedMs = nowMs;
    return entry;
}

void DictionaryMatcher::addForm(const QString& spelling, int entry) {
    if (spelling.isEmpty()) {
        return;
    }
    const QString folded = foldedUnits(spelling);
    // wordStart and wordEnd record whether the spelling starts or ends with a word character, so
    // bestAt() can reject a Latin form found inside a longer word.
    m_forms[folded.front().unicode()].push_back(
        {folded, entry, isWordChar(spelling.front()), isWordChar(spelling.back())});
}

DictionaryMatcher::Candidate
DictionaryMatcher::bestAt(const QString& folded,
                          const std::vector<std::span<const PinyinTable::SyllableId>>& readings,
                          qsizetype at) const {
    Candidate best;
    const auto consider = [&](Candidate candidate) {
        // A longer match wins; at equal length a spelled match (rank 1) beats a sound match (rank
        // 0), and otherwise the first one found stays.
        if (candidate.length > best.length ||
            (candidate.length == best.length && candidate.rank > best.rank)) {
            best = candidate;
        }
    };
    if (const auto forms = m_forms.constFind(folded[at].unicode()); forms != m_forms.cend()) {
        for (const Form& form : *forms) {
            const qsizetype end = at + form.folded.size();
            if (end > folded.size() || QStringView(folded).sliced(at, form.folded.size()) != form.folded) {
                continue;
            }
            // For example, the form "ai" inside "said" is skipped because the preceding "s" is a
            // word character; forms that begin or end with Han get no such check at that edge.
            if ((form.wordStart && at > 0 && isWordChar(folded[at - 1])) ||
                (form.wordEnd && end < folded.size() && isWordChar(folded[end]))) {
                continue;
            }
            consider({form.folded.size(), form.entry, 1});
        }
    }
    for (PinyinTable::SyllableId first : readings[std::size_t(at)]) {
        const auto sounds = m_sounds.constFind(first);
        if (sounds == m_sounds.cend()) {
            continue;
        }
        for (const Sound& sound : *sounds) {
            const auto length = qsizetype(sound.readings.size());
            // A sound shorter than the best match so far cannot win and is skipped.
            if (at + length > folded.size() || length < best.length) {
                continue;
            }
            bool alike = true;
            // The first character matched through the lookup; each later character must share a
            // syllable with the term's character at the same place.
            for (qsizetype k = 1; k < length && alike; ++k) {
                alike = intersects(readings[std::size_t(at + k)], sound.readings[std::size_t(k)]);
            }
            if (alike) {
                consider({length, sound.entry, 0});
            }
        }
    }
    return best;
}

CorrectedText DictionaryMatcher::apply(const QString& text) const {
    CorrectedText result;
    if (m_entries.isEmpty() || text.isEmpty()) {
        result.text = text;
        return result;
    }
    const QString folded = foldedUnits(text);
    std::vector<std::span<const PinyinTable::SyllableId>> readings;
    readings.reserve(std::size_t(text.size()));
    // Readings are looked up only when some entry matches by sound; otherwise every span is empty
    // and the sound loop in bestAt() finds nothing.
    for (QChar ch : text) {
        readings.push_back(m_sounds.isEmpty() ? std::span<const PinyinTable::SyllableId>()
                                              : PinyinTable::readingsOf(ch.unicode()));
    }
    result.text.reserve(text.size());
    qsizetype copiedTo = 0;
    for (qsizetype at = 0; at < text.size();) {
        const Candidate best = bestAt(folded, readings, at);
        if (best.entry < 0) {
            ++at;
            continue;
        }
        const QString& term = m_entries[best.entry].term;
        const QStringView span = QStringView(text).sliced(at, best.length);
        // A span that already spells the term, case included, is passed over with no correction,
        // while "pelkora" found for "Pelkora" is replaced and recorded.
        if (span != term) {
            result.text.append(QStringView(text).sliced(copiedTo, at - copiedTo));
            // The start is an offset into result.text after the earlier replacements, not into the
            // input.
            result.corrections.append({result.text.size(), term.size(), term, span.toString(), best.entry});
            result.text.append(term);
            copiedTo = at + best.length;
        }
        at += best.length;
    }
    result.text.append(QStringView(text).sliced(copiedTo));
    return result;
}
