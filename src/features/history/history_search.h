#pragma once

#include "models/history_item.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>
#include <utility>

/// Which items the history screen, its export and `pelkora local export` show:
/// a text to find, a mode and the earliest creation time.
struct HistoryFilter {
    /// Found in the raw or the result text, Latin letters in any case and
    /// full-width forms as their half-width ones; blank finds everything.
    QString query;
    /// "dictation" (anything that is not one of the others, as the cards'
    /// label has it), "translate", "speak_edit", "recording"; empty: any mode.
    QString mode;
    /// Items created before this instant (microseconds since the epoch) are
    /// left out; none leaves none out.
    std::optional<qint64> sinceMicros;

    [[nodiscard]] bool isActive() const {
        return !query.trimmed().isEmpty() || !mode.isEmpty() || sinceMicros;
    }
    friend bool operator==(const HistoryFilter&, const HistoryFilter&) = default;
};

namespace HistorySearch {

/// @p text as it is compared: full-width ASCII forms and the ideographic
/// space as their half-width forms, Latin letters case-folded. Every UTF-16
/// unit maps to one, so a position in the result is the same in @p text.
[[nodiscard]] QString normalized(QStringView text);

/// What a filter's query is looked for as: normalized(), trimmed.
[[nodiscard]] QString normalizedQuery(const QString& query);

/// Where @p normalizedQuery occurs in @p text, as (start, length) pairs in
/// order and without overlaps.
[[nodiscard]] QList<std::pair<qsizetype, qsizetype>> matchRanges(QStringView text,
                                                                 QStringView normalizedQuery);

/// @p text for a Text of StyledText format: markup characters escaped, line
/// breaks kept, and every occurrence of @p normalizedQuery marked.
[[nodiscard]] QString highlighted(const QString& text, QStringView normalizedQuery);

/// Whether @p mode passes a filter for @p wanted (see HistoryFilter::mode).
[[nodiscard]] bool modeMatches(const QString& mode, const QString& wanted);

/// The time chips: all, today, the last 7 days, the last 30 days.
enum class Period { All, Today, Week, Month };
/// The earliest instant in @p period, counted in whole local days back from
/// @p now (today, or the 7 or 30 days ending today); none for All.
[[nodiscard]] std::optional<qint64> sinceMicros(Period period, const QDateTime& now);

/// The items a filter shows, in their order. Built once per list (the
/// normalized texts are worked out here, so a keystroke compares only), and
/// safe to use from any thread once built.
class Index {
public:
    explicit Index(QList<HistoryItem> items);

    [[nodiscard]] const QList<HistoryItem>& items() const { return m_items; }
    [[nodiscard]] QList<HistoryItem> select(const HistoryFilter& filter) const;

private:
    QList<HistoryItem> m_items;
    /// Per item, its normalized raw text, a NUL, its normalized result: one
    /// search per item finds a match in either, and none spans the two (a
    /// query never holds a NUL).
    QList<QString> m_texts;
};

} // namespace HistorySearch
