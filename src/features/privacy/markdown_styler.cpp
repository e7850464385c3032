/*
 * Converts Markdown to styled HTML by letting QTextDocument parse it and then walking its blocks.
 * inlineHtml turns each block's fragments into escaped inline HTML. styleMarkdown wraps each block
 * in a paragraph styled by heading level or list membership, using Palette colours read once per
 * call.
 */
#include "features/privacy/markdown_styler.h"

#include "theme/palette.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>

namespace {

/// Inline runs of a block (bold, italic, code, links) as HTML. Links are
/// drawn in the accent colour, underlined, rather than the toolkit's blue.
QString inlineHtml(const QTextBlock& block, const QString& linkColor) {
    QString html;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid()) {
            continue;
        }
        const QTextCharFormat format = fragment.charFormat();
        // Escaping comes first so that text in the Markdown cannot act as markup; line breaks
        // inside a block become <br/>.
        QString text = fragment.text().toHtmlEscaped();
        text.replace(QChar::LineSeparator, QStringLiteral("<br/>"));
        // Tags nest in a fixed order, with code innermost and the link outermost: bold italic code
        // inside a link gives <a ...><i><b><code>x</code></b></i></a>.
        if (format.fontFixedPitch()) {
            text = QStringLiteral("<code>%1</code>").arg(text);
        }
        // Any weight from Bold up counts as bold.
        if (format.fontWeight() >= QFont::Bold) {
            text = QStringLiteral("<b>%1</b>").arg(text);
        }
        if (format.fontItalic()) {
            text = QStringLiteral("<i>%1</i>").arg(text);
        }
        if (format.isAnchor()) {
            // The href is escaped so that a quote in it cannot end the attribute.
            text =
                QStringLiteral(
                    "<a href=\"%1\" style=\"color:%2; font-weight:700; text-decoration:underline;\">%3</a>")
                    .arg(format.anchorHref().toHtmlEscaped(), linkColor, text);
        }
        html += text;
    }
    return html;
}

} // namespace

QString styleMarkdown(const QString& markdown) {
    QTextDocument document;
    // After parsing, the structure is carried by block and character formats, which the loop below
    // reads.
    document.setMarkdown(markdown);

    const QString ink = Palette::color(Palette::ink).name();
    const QString accent = Palette::color(Palette::accentOrange).name();
    QString html;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString content = inlineHtml(block, accent);
        // Level 0 means the block is not a heading; levels 1 and 2 have their own styles, and 3
        // and above share one.
        const int heading = block.blockFormat().headingLevel();
        if (heading == 1) {
            html += QStringLiteral(
                        "<p style=\"font-size:24px; font-weight:900; color:%1; margin-top:8px;\">%2</p>")
                        .arg(ink, content);
        } else if (heading == 2) {
            html += QStringLiteral(
                        "<p style=\"font-size:17px; font-weight:700; color:%1; margin-top:14px;\">%2</p>")
                        .arg(accent, content);
        } else if (heading > 2) {
            html += QStringLiteral("<p style=\"font-size:15px; font-weight:700; color:%1;\">%2</p>")
                        .arg(ink, content);
        } else if (const QTextList* list = block.textList()) {
            const QTextListFormat::Style style = list->format().style();
            // Only decimal and alphabetic lists count as ordered, and even alphabetic ones are
            // numbered with digits from 1; every other list style gets a bullet.
            const bool ordered = style == QTextListFormat::ListDecimal ||
                                 style == QTextListFormat::ListLowerAlpha ||
                                 style == QTextListFormat::ListUpperAlpha;
            const QString bullet =
                ordered ? QStringLiteral("%1.").arg(list->itemNumber(block) + 1) : QStringLiteral("•");
            // Indent 1 gives 8 px and each deeper level adds 16 px, so indent 3 gives 40 px.
            const int indent = 8 + 16 * (list->format().indent() - 1);
            html += QStringLiteral("<p style=\"line-height:150%; color:%1; margin-left:%2px;\">"
                                   "<span style=\"color:%3; font-weight:700;\">%4</span>&nbsp;&nbsp;%5</p>")
                        .arg(ink)
                        .arg(indent)
                        .arg(accent, bullet, content);
        } else if (!content.isEmpty()) {
            html += QStringLiteral("<p style=\"line-height:150%; color:%1;\">%2</p>").arg(ink, content);
        }
    }
    return html;
}
