/*
 * Turns a text and its dictionary corrections into what the views show: escaped HTML in which each
 * corrected span is a numbered "fix:" link, one map per correction, and the note behind a clicked
 * link. The number is the correction's index, so styled() and noteFor() must be given the same
 * list.
 */
#include "dictionary/corrected_markup.h"

#include <QVariantMap>

namespace CorrectedMarkup {

namespace {

QString noteOf(const DictionaryCorrection& correction) {
    return QStringLiteral("识别为「%1」，已按个人词典改为「%2」").arg(correction.heard, correction.term);
}

} // namespace

QString styled(const QString& text, const QList<DictionaryCorrection>& corrections) {
    QString markup;
    qsizetype at = 0;
    for (qsizetype i = 0; i < corrections.size(); ++i) {
        const DictionaryCorrection& correction = corrections[i];
        // Corrections must be sorted by start, must not overlap and must lie inside the text. For
        // example, a correction starting at 3 after one that ends at 5 fails, and the whole text
        // comes back escaped with no links.
        if (correction.start < at || correction.start + correction.length > text.size()) {
            return text.toHtmlEscaped(); // not this text's corrections
        }
        markup += QStringView(text).sliced(at, correction.start - at).toString().toHtmlEscaped();
        markup += QStringLiteral("<a href=\"fix:%1\">").arg(i);
        markup += QStringView(text).sliced(correction.start, correction.length).toString().toHtmlEscaped();
        markup += QStringLiteral("</a>");
        at = correction.start + correction.length;
    }
    markup += QStringView(text).sliced(at).toString().toHtmlEscaped();
    // Line breaks stay line breaks in styled text.
    return markup.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

QVariantList list(const QList<DictionaryCorrection>& corrections) {
    QVariantList rows;
    for (const DictionaryCorrection& correction : corrections) {
        rows.append(QVariantMap{{QStringLiteral("term"), correction.term},
                                {QStringLiteral("heard"), correction.heard},
                                {QStringLiteral("note"), noteOf(correction)}});
    }
    return rows;
}

QString noteFor(const QList<DictionaryCorrection>& corrections, const QString& link) {
    if (!link.startsWith(QLatin1String("fix:"))) {
        return {};
    }
    bool ok = false;
    // mid(4) skips "fix:"; a non-number such as "fix:x" fails toInt() and gives an empty note.
    const int index = link.mid(4).toInt(&ok);
    return ok && index >= 0 && index < corrections.size() ? noteOf(corrections[index]) : QString();
}

} // namespace CorrectedMarkup
