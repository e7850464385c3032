/*
 * Normalizes text for the history search so that each UTF-16 unit maps to exactly one unit; a
 * match position found in normalized text therefore indexes the original text too. Index keeps one
 * combined normalized string per item, so select needs a single substring test per item.
 * matchRanges and highlighted reuse the same normalization to mark matches in StyledText, escaping
 * the rest.
 */
#include "features/history/history_search.h"

#include "theme/palette.h"

#include <QColor>
#include <QTimeZone>

namespace {

constexpr char16_t kFullWidthFirst = 0xFF01; // '！', the full-width form of '!'
constexpr char16_t kFullWidthLast = 0xFF5E;  // '～', of '~'
// The distance between the full-width block and ASCII '!'..'~'.
constexpr char16_t kFullWidthOffset = 0xFF01 - u'!';
constexpr char16_t kIdeographicSpace = 0x3000;

QChar normalizedUnit(QChar unit) {
    const char16_t code = unit.unicode();
    if (code >= kFullWidthFirst && code <= kFullWidthLast) {
        // For example, U+FF21 minus the offset 0xFEE0 gives 'A', which the case fold below then
        // turns into 'a'.
        unit = QChar(char16_t(code - kFullWidthOffset));
    } else if (code == kIdeographicSpace) {
        return QLatin1Char(' ');
    }
    // Surrogates stay as they are; every other unit folds one to one.
    return unit.isSurrogate() ? unit : unit.toCaseFolded();
}

void appendEscaped(QString& out, QStringView text) {
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\n':
            // A newline becomes a line break in the markup.
            out += QLatin1String("<br>");
            break;
        default:
            out += c;
        }
    }
}

} // namespace

namespace HistorySearch {

QString normalized(QStringView text) {
    // The buffer is the input's length and is filled unit by unit, so no unit is added or dropped.
    QString out(text.size(), Qt::Uninitialized);
    QChar* to = out.data();
    for (const QChar unit : text) {
        *to++ = normalizedUnit(unit);
    }
    return out;
}

QString normalizedQuery(const QString& query) {
    // A NUL separates an item's two texts in the index.
    return normalized(query.trimmed()).remove(QChar(0));
}

QList<std::pair<qsizetype, qsizetype>> matchRanges(QStringView text, QStringView normalizedQuery) {
    QList<std::pair<qsizetype, qsizetype>> ranges;
    // An empty query returns no ranges; otherwise indexOf would match at every position.
    if (normalizedQuery.isEmpty()) {
        return ranges;
    }
    const QString haystack = normalized(text);
    for (qsizetype at = haystack.indexOf(normalizedQuery); at >= 0;
         at = haystack.indexOf(normalizedQuery, at + normalizedQuery.size())) {
        ranges.append({at, normalizedQuery.size()});
    }
    return ranges;
}

QString highlighted(const QString& text, QStringView normalizedQuery) {
    // Built once from the palette's accent colour and reused for every call.
    static const QString open =
        QStringLiteral("<font color=\"%1\"><b><u>").arg(QColor::fromRgba(Palette::accentOrange).name());
    static const QString close = QStringLiteral("</u></b></font>");
    QString out;
    out.reserve(text.size() + 16);
    qsizetype done = 0;
    for (const auto& [start, length] : matchRanges(text, normalizedQuery)) {
        // The ranges come from the normalized text but slice the original, which is valid because
        // the two have the same length.
        appendEscaped(out, QStringView(text).sliced(done, start - done));
        out += open;
        appendEscaped(out, QStringView(text).sliced(start, length));
        out += close;
        done = start + length;
    }
    appendEscaped(out, QStringView(text).sliced(done));
    return out;
}

bool modeMatches(const QString& mode, const QString& wanted) {
    if (wanted.isEmpty() || mode == wanted) {
        return true;
    }
    // The cards label every other mode "口述".
    return wanted == QLatin1String("dictation") && mode != QLatin1String("translate") &&
           mode != QLatin1String("speak_edit") && mode != QLatin1String("recording");
}

std::optional<qint64> sinceMicros(Period period, const QDateTime& now) {
    int days = 0;
    switch (period) {
    case Period::All:
        return std::nullopt;
    case Period::Today:
        days = 1;
        break;
    case Period::Week:
        days = 7;
        break;
    case Period::Month:
        days = 30;
        break;
    }
    // For example, Week gives addDays(-6): today and the six days before it. Today gives the start
    // of today.
    const QDate first = now.toLocalTime().date().addDays(1 - days);
    // Milliseconds times 1000 gives microseconds, the unit of createdAtMicrosSinceEpoch.
    return first.startOfDay().toMSecsSinceEpoch() * 1000;
}

Index::Index(QList<HistoryItem> items)
    : m_items(std::move(items)) {
    m_texts.reserve(m_items.size());
    for (const HistoryItem& item : std::as_const(m_items)) {
        QString text;
        text.reserve(item.rawText().size() + 1 + item.resultText().size());
        text += normalized(item.rawText());
        // The separator keeps a query from matching across the end of the raw text and the start
        // of the result.
        text += QChar(0);
        text += normalized(item.resultText());
        m_texts.append(std::move(text));
    }
}

QList<HistoryItem> Index::select(const HistoryFilter& filter) const {
    // Normalized once per call. An empty query skips the text test, so only the time and the mode
    // filter.
    const QString query = normalizedQuery(filter.query);
    QList<HistoryItem> selected;
    for (qsizetype at = 0; at < m_items.size(); ++at) {
        const HistoryItem& item = m_items.at(at);
        if ((filter.sinceMicros && item.createdAtMicrosSinceEpoch() < *filter.sinceMicros) ||
            !modeMatches(item.mode(), filter.mode) || (!query.isEmpty() && !m_texts.at(at).contains(query))) {
            continue;
        }
        selected.append(item);
    }
    return selected;
}

} // namespace HistorySearch
