#pragma once

#include "dictionary/dictionary_entry.h"
#include "dictionary/pinyin_table.h"

#include <QHash>
#include <QList>
#include <QString>
#include <vector>

/// One replacement made in a text.
struct DictionaryCorrection {
    qsizetype start = 0;  ///< where the term starts in the corrected text (UTF-16 units)
    qsizetype length = 0; ///< the term's length
    QString term;
    QString heard; ///< what the recogniser had written there
    int entry = 0; ///< index of the entry in the matcher's list

    friend bool operator==(const DictionaryCorrection&, const DictionaryCorrection&) = default;
};

/// A text after the dictionary's replacements.
struct CorrectedText {
    QString text;
    QList<DictionaryCorrection> corrections;
};

/// Applies a list of dictionary entries to texts. Built once per list (the
/// patterns are indexed by their first character and first syllable), then
/// applied to any number of texts.
///
/// A span of the text is replaced by an entry's term when it is
/// - one of the entry's heard forms, or the term spelled otherwise: letters
///   compare without regard to case, and a form that begins or ends with a
///   Latin letter or digit only matches where no such character continues it
///   (so "pelkora" becomes "Pelkora", "pelkoras" stays);
/// - a run of Chinese characters that reads like the term in toneless pinyin,
///   any reading of a polyphonic character counting. Only for terms of two or
///   more Chinese characters, not "exact only", and not made only of very
///   common syllables.
/// The text is read from left to right; where several spans start at one
/// place the longest wins (a term the dictionary names in full beats a
/// shorter one inside it), a heard form or the term itself before a match by
/// sound. A span that already is the term stays as it is and is no correction.
class DictionaryMatcher {
public:
    DictionaryMatcher() = default;
    explicit DictionaryMatcher(QList<DictionaryEntry> entries);

    [[nodiscard]] const QList<DictionaryEntry>& entries() const { return m_entries; }
    [[nodiscard]] CorrectedText apply(const QString& text) const;
    /// Counts one firing of entry @p index at @p nowMs; returns the entry.
    const DictionaryEntry& recordFired(int index, qint64 nowMs);

    /// Whether @p term may be matched by its sound (see the class comment).
    [[nodiscard]] static bool matchesBySound(const DictionaryEntry& entry);

private:
    /// A spelling to find: a heard form or the term, case-folded.
    struct Form {
        QString folded;
        int entry = 0;
        bool wordStart = false; ///< must not follow a Latin letter or digit
        bool wordEnd = false;   ///< must not be followed by one
    };
    /// A term to find by sound: the readings of each of its characters.
    struct Sound {
        std::vector<std::vector<PinyinTable::SyllableId>> readings;
        int entry = 0;
    };
    struct Candidate {
        qsizetype length = 0;
        int entry = -1;
        int rank = 0; ///< 1 for a form, 0 for a sound: forms win at equal length
    };

    void addForm(const QString& spelling, int entry);
    [[nodiscard]] Candidate bestAt(const QString& folded,
                                   const std::vector<std::span<const PinyinTable::SyllableId>>& readings,
                                   qsizetype at) const;

    QList<DictionaryEntry> m_entries;
    QHash<char16_t, std::vector<Form>> m_forms;
    /// Sounds indexed by each reading of their first character.
    QHash<PinyinTable::SyllableId, std::vector<Sound>> m_sounds;
};
