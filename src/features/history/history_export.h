#pragma once

#include "models/history_item.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

/// Writing history items to a file a person or another program reads: the
/// history screen's "导出…" and `pelkora local export` share it.
namespace HistoryExport {

enum class Format {
    Markdown,  ///< grouped by day under a heading each, newest first as listed
    PlainText, ///< one block per item: time and mode, result, raw text
    Csv,       ///< UTF-8 with a BOM; columns time, mode, raw text, result
    Json,      ///< an array of the items' stored records
};

/// "md", "txt", "csv", "json": the format of that name, or none.
[[nodiscard]] std::optional<Format> formatNamed(const QString& name);
/// The file name ending without its dot: "md", "txt", "csv", "json".
[[nodiscard]] QString extension(Format format);
/// "历史记录-2026-03-07.md": the file name offered for an export made on @p day.
[[nodiscard]] QString suggestedFileName(Format format, const QDate& day);

/// The file's content. @p progress, when given, is called now and then with
/// the number of items written so far, on the calling thread.
[[nodiscard]] QByteArray render(const QList<HistoryItem>& items, Format format,
                                const std::function<void(qsizetype)>& progress = {});

} // namespace HistoryExport
