/*
 * Turns a finished run's TranscriptDocument into the text of one export file, and names that file.
 * Markdown and plain text lay out the title, summary and transcript under fixed headings. SRT and
 * WebVTT are built from the segments by subtitles(), which cleans each cue with cueText() and
 * times it with cueTime(). The endings table links each Format to its file ending and serves both
 * formatNamed() and extension().
 */
#include "features/workbench/transcript_export.h"

#include "services/export_formats.h"

#include <QRegularExpression>

namespace {

// One row per Format; formatNamed() and extension() both read this table.
constexpr ExportFormats::Ending<TranscriptExport::Format> kEndings[] = {
    {TranscriptExport::Format::Markdown, "md"},
    {TranscriptExport::Format::PlainText, "txt"},
    {TranscriptExport::Format::Srt, "srt"},
    {TranscriptExport::Format::WebVtt, "vtt"},
};

/// A cue's text: no blank line inside it (that would end the cue) and, for
/// WebVTT, no "-->" (that would read as a timing line).
QString cueText(const QString& text, bool webVtt) {
    static const QRegularExpression blankLines(QStringLiteral("\\n\\s*\\n"));
    // Line endings become \n first, so the blank-line pattern also catches CRLF and CR text:
    // "a\r\n\r\nb" becomes "a\n\nb" and then "a\nb".
    QString cue = QString(text)
                      .replace(QLatin1String("\r\n"), QLatin1String("\n"))
                      .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    cue.replace(blankLines, QStringLiteral("\n"));
    if (webVtt) {
        cue.replace(QLatin1String("-->"), QLatin1String("->"));
    }
    // Trimming leaves whitespace-only text empty, and subtitles() then skips that cue.
    return cue.trimmed();
}

QString subtitles(const TranscriptDocument& document, bool webVtt) {
    if (document.segments.isEmpty()) {
        return {};
    }
    const QChar separator = webVtt ? QLatin1Char('.') : QLatin1Char(',');
    QString out = webVtt ? QStringLiteral("WEBVTT\n\n") : QString();
    // Only cues that are written are counted, so SRT numbers stay 1, 2, 3… even when empty
    // segments are skipped; WebVTT cues carry no number.
    int number = 0;
    for (const TranscriptSegment& segment : document.segments) {
        const QString text = cueText(segment.text, webVtt);
        if (text.isEmpty()) {
            continue;
        }
        if (!webVtt) {
            out += QString::number(++number) + QLatin1Char('\n');
        }
        out += TranscriptExport::cueTime(segment.startMs, separator) + QStringLiteral(" --> ") +
               TranscriptExport::cueTime(segment.endMs, separator) + QLatin1Char('\n') + text +
               QStringLiteral("\n\n");
    }
    return out;
}

} // namespace

namespace TranscriptExport {

std::optional<Format> formatNamed(const QString& name) {
    return ExportFormats::named(kEndings, name);
}

QString extension(Format format) {
    return ExportFormats::ending(kEndings, format);
}

bool offered(Format format, const TranscriptDocument& document) {
    // Markdown and plain text are always offered; SRT and WebVTT only when the document has
    // segments.
    return (format != Format::Srt && format != Format::WebVtt) || !document.segments.isEmpty();
}

QString suggestedFileName(const TranscriptDocument& document, Format format) {
    static const QRegularExpression unsafe(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f]"));
    QString name = QString(document.title).replace(unsafe, QStringLiteral("_")).trimmed();
    // A title that is empty after replacing and trimming, or that would make a hidden file, gets a
    // fixed prefix, so ".notes" becomes that prefix followed by ".notes".
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) {
        name.prepend(QStringLiteral("录音"));
    }
    return name + QLatin1Char('.') + extension(format);
}

QString render(const TranscriptDocument& document, Format format) {
    switch (format) {
    case Format::Markdown:
        return QStringLiteral("# ") + document.title + QStringLiteral("\n\n## 纪要\n\n") +
               document.summary.trimmed() + QStringLiteral("\n\n## 逐字稿\n\n") +
               document.transcript.trimmed() + QLatin1Char('\n');
    case Format::PlainText:
        return document.title + QStringLiteral("\n\n纪要\n") + document.summary.trimmed() +
               QStringLiteral("\n\n逐字稿\n") + document.transcript.trimmed() + QLatin1Char('\n');
    case Format::Srt:
        return subtitles(document, false);
    case Format::WebVtt:
        return subtitles(document, true);
    }
    // Reached only for a value outside the enum.
    return {};
}

// Hours are not wrapped, so 100 hours or more show three digits. Example: 3723456 ms gives 1 h,
// then 3723456 / 60000 = 62 and 62 % 60 = 2 min, then 3723 % 60 = 3 s, and 456 ms, so
// "01:02:03,456" with ','.
QString cueTime(qint64 ms, QChar fractionSeparator) {
    const qint64 hours = ms / 3600000;
    const qint64 minutes = ms / 60000 % 60;
    const qint64 seconds = ms / 1000 % 60;
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(fractionSeparator)
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

} // namespace TranscriptExport
