/*
 * Keeps a list of the links in a text document, each with its text, address and the rectangle it
 * covers, and keeps that list current. setDocument() connects the document's content and layout
 * signals to scheduleScan(), which folds them into one queued scan(). scan() walks each block's
 * fragments, merges neighbouring fragments that share an address into one link, and measures it
 * with coveredArea(). It emits linksChanged only when the list differs, and countChanged only when
 * the number of links does.
 */
#include "text_links.h"

#include "platform/external_links.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

namespace {

/// What one link covers of one laid-out block: the union of its pieces on
/// each line between @p start and @p end (block-relative positions).
QRectF coveredArea(const QTextBlock& block, const QRectF& blockArea, int start, int end) {
    // Starts as a null rectangle, and uniting with a null rectangle yields the other one, so a
    // link that lies on no laid-out line gets a null box.
    QRectF covered;
    const QTextLayout* layout = block.layout();
    for (int i = 0; layout && i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const int from = std::max(start, line.textStart());
        const int to = std::min(end, line.textStart() + line.textLength());
        if (from >= to) {
            continue;
        }
        const qreal left = line.cursorToX(from);
        const qreal right = line.cursorToX(to);
        // In right-to-left text cursorToX() can give right < left, hence min and abs.
        covered |= QRectF(blockArea.x() + std::min(left, right), blockArea.y() + line.y(),
                          std::abs(right - left), line.height());
    }
    return covered;
}

} // namespace

TextLinks::TextLinks(QObject* parent)
    : QObject(parent) {}

void TextLinks::setDocument(QQuickTextDocument* document) {
    if (document == m_document) {
        return;
    }
    // The old document's connections are removed first, so its edits no longer trigger scans.
    if (m_document && m_document->textDocument()) {
        m_document->textDocument()->disconnect(this);
        m_document->textDocument()->documentLayout()->disconnect(this);
    }
    m_document = document;
    if (QTextDocument* text = document ? document->textDocument() : nullptr) {
        connect(text, &QTextDocument::contentsChanged, this, &TextLinks::scheduleScan);
        // A new width wraps the lines anew, which moves the links.
        connect(text->documentLayout(), &QAbstractTextDocumentLayout::update, this, &TextLinks::scheduleScan);
        connect(text->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                &TextLinks::scheduleScan);
    }
    Q_EMIT documentChanged();
    scheduleScan();
}

bool TextLinks::open(const QString& href) const {
    return Platform::openExternalLink(QUrl(href));
}

// Layout signals come in bursts while the view lays the text out: one scan
// once they have settled.
void TextLinks::scheduleScan() {
    // The flag collapses a burst of signals into one timer; scan() clears it first, so a signal
    // raised during a scan queues another.
    if (m_scanPending) {
        return;
    }
    m_scanPending = true;
    QTimer::singleShot(0, this, &TextLinks::scan);
}

void TextLinks::scan() {
    m_scanPending = false;
    QVariantList found;
    QTextDocument* text = m_document ? m_document->textDocument() : nullptr;
    for (QTextBlock block = text ? text->begin() : QTextBlock(); block.isValid(); block = block.next()) {
        const QRectF blockArea = text->documentLayout()->blockBoundingRect(block);
        // A link in several pieces (say, part of it bold) is one link.
        QString href;
        QString words;
        int start = 0;
        int end = 0;
        // Stores the link gathered so far; text outside links has an empty href and is dropped.
        // simplified() turns line breaks and runs of spaces inside a link into single spaces.
        const auto finish = [&] {
            if (!href.isEmpty()) {
                found << QVariantMap{{QStringLiteral("text"), words.simplified()},
                                     {QStringLiteral("href"), href},
                                     {QStringLiteral("box"), coveredArea(block, blockArea, start, end)}};
            }
            href.clear();
            words.clear();
        };
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QString fragmentHref = format.isAnchor() ? format.anchorHref() : QString();
            const int at = fragment.position() - block.position();
            // A new link starts when the address changes or when there is a gap after the last
            // fragment. For example, a bold piece at 5–9 and a plain piece at 9–14 of the same
            // link merge into one link covering 5–14.
            if (fragmentHref != href || at != end) {
                finish();
                href = fragmentHref;
                start = at;
            }
            words += fragment.text();
            end = at + fragment.length();
        }
        finish();
    }
    // An unchanged list emits nothing, so a relayout that moves no link leaves the view alone.
    if (found == m_links) {
        return;
    }
    const bool countChanges = found.size() != m_links.size();
    m_links = found;
    Q_EMIT linksChanged();
    if (countChanges) {
        Q_EMIT countChanged();
    }
}
