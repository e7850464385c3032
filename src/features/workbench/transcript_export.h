#pragma once

#include "models/transcript_segment.h"

#include <QList>
#include <QString>
#include <optional>

/// A finished workbench run as a document: its title, summary, transcript and,
/// where the recognizer timed them, the transcript's segments.
struct TranscriptDocument {
    QString title;
    QString summary;
    QString transcript;
    QList<TranscriptSegment> segments;
};

/// The files a finished workbench run can be exported as.
namespace TranscriptExport {

enum class Format {
    Markdown,  ///< title, summary, transcript
    PlainText, ///< the same without markup; also what "复制全部" copies
    Srt,       ///< subtitles, only with segments
    WebVtt,    ///< subtitles, only with segments
};

/// "md", "txt", "srt", "vtt": the format of that name, or none.
[[nodiscard]] std::optional<Format> formatNamed(const QString& name);
[[nodiscard]] QString extension(Format format);
/// Whether @p format can be made from @p document: subtitles need segments.
[[nodiscard]] bool offered(Format format, const TranscriptDocument& document);
/// The document's title as a file name: characters no file system takes
/// replaced, with @p format's ending.
[[nodiscard]] QString suggestedFileName(const TranscriptDocument& document, Format format);

/// The file's text. Subtitles of a document without segments are empty.
[[nodiscard]] QString render(const TranscriptDocument& document, Format format);

/// "01:02:03,456" (SRT) or "01:02:03.456" (WebVTT) for @p ms.
[[nodiscard]] QString cueTime(qint64 ms, QChar fractionSeparator);

} // namespace TranscriptExport
