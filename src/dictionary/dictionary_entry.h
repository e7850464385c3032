#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

/// One entry of the personal dictionary: the term that must appear in a
/// transcript and the ways a recogniser mishears it.
struct DictionaryEntry {
    /// What must appear ("钉钉", "Pelkora", "王小明").
    QString term;
    /// Forms a recogniser writes instead ("丁丁"), replaced wherever they occur.
    QStringList heard;
    /// Only the forms in `heard` (and the term's own spelling) are replaced:
    /// no match by sound.
    bool exactOnly = false;
    /// How often the entry has changed a transcript.
    qint64 fired = 0;
    /// When it last changed one (ms since the epoch), or when it was added; 0 = unknown.
    qint64 usedMs = 0;

    /// Longest term or heard form, in UTF-16 units.
    static constexpr qsizetype kMaxLength = 64;
    /// Most heard forms per entry.
    static constexpr qsizetype kMaxHeard = 16;

    /// The box key of @p term: entries whose terms differ only in letter case
    /// are one entry.
    [[nodiscard]] static QString keyOf(const QString& term);
    [[nodiscard]] QString key() const { return keyOf(term); }

    /// The entry with its texts trimmed, empty and repeated heard forms (and
    /// ones equal to the term) dropped.
    [[nodiscard]] DictionaryEntry normalized() const;
    /// Why this entry cannot be stored (empty term, a text too long, a line
    /// break or tab inside, too many heard forms); empty when it can.
    [[nodiscard]] QString problem() const;

    /// The stored record, in the current version.
    [[nodiscard]] QByteArray toRecord() const;
    /// Reads a record of the current or an older version; nullopt for
    /// anything else (a newer version, not a record, an entry with a problem()).
    [[nodiscard]] static std::optional<DictionaryEntry> fromRecord(const QByteArray& record);

    friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};
