#pragma once

#include "dictionary/dictionary_entry.h"

#include <QByteArray>
#include <QList>

/// The dictionary's plain-text exchange form: UTF-8, one entry per line, the
/// term first and each heard form after a tab. Blank lines and lines that
/// start with "#" are skipped; a byte-order mark at the start is allowed.
namespace DictionaryTextFile {

/// Largest file read.
constexpr qsizetype kMaxBytes = 4 * 1024 * 1024;

/// A line that could not be read.
struct Problem {
    int line = 0; ///< counted from 1
    QString message;
};

struct Parsed {
    /// The good lines' entries, in file order; a term given twice is one entry
    /// with the heard forms of both lines.
    QList<DictionaryEntry> entries;
    QList<Problem> problems;
};

/// Reads @p bytes; a bad line is reported and skipped, the others are kept.
[[nodiscard]] Parsed parse(const QByteArray& bytes);

/// @p entries in the file form.
[[nodiscard]] QByteArray write(const QList<DictionaryEntry>& entries);

/// "第 3 行：词条为空" — a problem as the app and the command line show it.
[[nodiscard]] QString describe(const Problem& problem);

} // namespace DictionaryTextFile
