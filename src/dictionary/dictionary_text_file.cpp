/*
 * Turns the plain-text dictionary form into entries and back: parse splits the bytes into lines,
 * decodes each line as UTF-8 on its own and builds an entry from its tab-separated fields, while
 * write joins each entry's term and heard forms with tabs. A line that fails to decode, or whose
 * entry reports a problem, is recorded with its number and skipped, so one bad line never drops
 * the rest. A key seen again merges into the first entry's place.
 */
#include "dictionary/dictionary_text_file.h"

#include <QHash>
#include <QStringDecoder>

namespace DictionaryTextFile {

Parsed parse(const QByteArray& bytes) {
    Parsed parsed;
    if (bytes.size() > kMaxBytes) {
        parsed.problems.append({0, QStringLiteral("文件过大（最多 %1 MB）").arg(kMaxBytes / (1024 * 1024))});
        return parsed;
    }
    QByteArrayView rest(bytes);
    if (rest.startsWith("\xEF\xBB\xBF")) {
        rest = rest.sliced(3);
    }
    QHash<QString, qsizetype> seen; // key → index in parsed.entries
    int number = 0;
    while (!rest.isEmpty()) {
        // The count rises for every line, blank and comment lines included, so the reported
        // numbers match the file's own lines.
        ++number;
        const qsizetype end = rest.indexOf('\n');
        QByteArrayView line = end < 0 ? rest : rest.first(end);
        // A last line without a newline is still read, and a trailing newline ends the loop
        // without an extra empty line.
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        // A fresh stateless decoder per line keeps a bad byte from affecting the next line.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(line);
        if (decoder.hasError()) {
            parsed.problems.append({number, QStringLiteral("不是有效的 UTF-8 文本")});
            continue;
        }
        // Only a '#' in the first column marks a comment; an indented '#' is read as a term.
        if (text.trimmed().isEmpty() || text.startsWith(QLatin1Char('#'))) {
            continue;
        }
        QStringList fields = text.split(QLatin1Char('\t'));
        DictionaryEntry entry;
        entry.term = fields.takeFirst();
        entry.heard = fields;
        if (const QString problem = entry.problem(); !problem.isEmpty()) {
            parsed.problems.append({number, problem});
            continue;
        }
        entry = entry.normalized();
        const auto known = seen.constFind(entry.key());
        if (known == seen.cend()) {
            seen.insert(entry.key(), parsed.entries.size());
            parsed.entries.append(entry);
            continue;
        }
        // The merge is checked before it replaces the stored entry, so a line that would make it
        // invalid is reported and the earlier entry stays as it was.
        DictionaryEntry merged = parsed.entries[*known];
        merged.heard += entry.heard;
        merged = merged.normalized();
        if (const QString problem = merged.problem(); !problem.isEmpty()) {
            parsed.problems.append({number, problem});
            continue;
        }
        parsed.entries[*known] = merged;
    }
    return parsed;
}

QByteArray write(const QList<DictionaryEntry>& entries) {
    QByteArray bytes;
    for (const DictionaryEntry& entry : entries) {
        bytes += (QStringList{entry.term} + entry.heard).join(QLatin1Char('\t')).toUtf8();
        bytes += '\n';
    }
    return bytes;
}

QString describe(const Problem& problem) {
    return problem.line > 0 ? QStringLiteral("第 %1 行：%2").arg(problem.line).arg(problem.message)
                            : problem.message;
}

} // namespace DictionaryTextFile
