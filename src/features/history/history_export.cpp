/*
 * Renders history items as Markdown, plain text, CSV or JSON. render sends JSON down its own path,
 * which writes each item's stored record. For the other formats it writes a header per format,
 * then calls appendItem per item, passing along the day seen last so that Markdown adds a date
 * heading only when the day changes; the text is returned as UTF-8. Both paths call progress every
 * kProgressStep items. kEndings links each format to its file ending for formatNamed and
 * extension.
 */
#include "features/history/history_export.h"

#include "features/history/history_list_model.h"
#include "services/export_formats.h"

namespace {

// One table serves both directions, name to format and format to ending, through ExportFormats.
constexpr ExportFormats::Ending<HistoryExport::Format> kEndings[] = {
    {HistoryExport::Format::Markdown, "md"},
    {HistoryExport::Format::PlainText, "txt"},
    {HistoryExport::Format::Csv, "csv"},
    {HistoryExport::Format::Json, "json"},
};

/// How many items pass between two progress calls.
constexpr qsizetype kProgressStep = 500;

QString localTime(const HistoryItem& item, const QString& pattern) {
    return item.createdAt().toLocalTime().toString(pattern);
}

/// A CSV field (RFC 4180): quoted when it holds a separator, a quote or a
/// line break, its quotes doubled.
void appendCsvField(QString& out, const QString& field) {
    // A plain field is written as is. Otherwise it is quoted with inner quotes doubled: 他说"好"
    // becomes "他说""好""".
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r'))) {
        out += field;
        return;
    }
    out += QLatin1Char('"');
    out += QString(field).replace(QLatin1Char('"'), QLatin1String("\"\""));
    out += QLatin1Char('"');
}

/// @p text with "> " before each line: a Markdown quote.
QString quoted(const QString& text) {
    // "a\nb" gives "> a\n> b"; a trailing line break leaves a last "> " line.
    return QStringLiteral("> ") + QString(text).replace(QLatin1Char('\n'), QLatin1String("\n> "));
}

// @p day carries across calls and starts invalid, so the first Markdown item always gets a
// heading. Headings follow the order given, so a day that comes back after another day gets a
// second heading.
void appendItem(QString& out, const HistoryItem& item, HistoryExport::Format format, QDate& day) {
    const QString mode = HistoryListModel::modeLabel(item.mode());
    switch (format) {
    case HistoryExport::Format::Markdown: {
        const QDate itemDay = item.createdAt().toLocalTime().date();
        if (itemDay != day) {
            day = itemDay;
            out += QStringLiteral("## ") + day.toString(Qt::ISODate) + QStringLiteral("\n\n");
        }
        out += QStringLiteral("### ") + localTime(item, QStringLiteral("HH:mm")) + QStringLiteral(" · ") +
               mode + QStringLiteral("\n\n") + item.resultText() + QStringLiteral("\n\n");
        if (!item.rawText().isEmpty()) {
            out += quoted(item.rawText()) + QStringLiteral("\n\n");
        }
        break;
    }
    case HistoryExport::Format::PlainText:
        out += localTime(item, QStringLiteral("yyyy-MM-dd HH:mm")) + QLatin1Char(' ') + mode +
               QLatin1Char('\n') + item.resultText() + QLatin1Char('\n');
        if (!item.rawText().isEmpty()) {
            out += QStringLiteral("原文：") + item.rawText() + QLatin1Char('\n');
        }
        out += QLatin1Char('\n');
        break;
    case HistoryExport::Format::Csv:
        for (const QString& field : {localTime(item, QStringLiteral("yyyy-MM-dd HH:mm:ss")), mode,
                                     item.rawText(), item.resultText()}) {
            appendCsvField(out, field);
            out += QLatin1Char(',');
        }
        // Each field is followed by a comma; chop drops the last one before the CRLF row ending
        // that RFC 4180 uses.
        out.chop(1);
        out += QLatin1String("\r\n");
        break;
    case HistoryExport::Format::Json:
        break; // written as JSON text, not here
    }
}

// Records are separated by ",\n", and an empty list gives "[]\n". Progress follows whole steps:
// 1200 items give calls with 500 and 1000, and the final count is not reported.
QByteArray renderJson(const QList<HistoryItem>& items, const std::function<void(qsizetype)>& progress) {
    // One record a line: what the store keeps, readable in a text editor.
    QByteArray out("[");
    for (qsizetype at = 0; at < items.size(); ++at) {
        out += at == 0 ? "\n" : ",\n";
        out += QByteArray::fromStdString(items.at(at).toJson().dump());
        if (progress && (at + 1) % kProgressStep == 0) {
            progress(at + 1);
        }
    }
    out += items.isEmpty() ? "]\n" : "\n]\n";
    return out;
}

} // namespace

namespace HistoryExport {

std::optional<Format> formatNamed(const QString& name) {
    return ExportFormats::named(kEndings, name);
}

QString extension(Format format) {
    return ExportFormats::ending(kEndings, format);
}

QString suggestedFileName(Format format, const QDate& day) {
    return QStringLiteral("历史记录-") + day.toString(Qt::ISODate) + QLatin1Char('.') + extension(format);
}

QByteArray render(const QList<HistoryItem>& items, Format format,
                  const std::function<void(qsizetype)>& progress) {
    if (format == Format::Json) {
        return renderJson(items, progress);
    }
    QString out;
    if (format == Format::Markdown) {
        out += QStringLiteral("# 历史记录\n\n");
    } else if (format == Format::Csv) {
        // The mark lets spreadsheet programs read the file as UTF-8.
        out += QChar(0xFEFF);
        out += QStringLiteral("时间,模式,原文,结果\r\n");
    }
    QDate day;
    for (qsizetype at = 0; at < items.size(); ++at) {
        appendItem(out, items.at(at), format, day);
        if (progress && (at + 1) % kProgressStep == 0) {
            progress(at + 1);
        }
    }
    return out.toUtf8();
}

} // namespace HistoryExport
