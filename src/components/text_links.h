#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

/// The links of a rich text shown by a TextEdit, in reading order, so that
/// the view can give each one a keyboard stop of its own. Each entry is a map
/// with `text` (what the link reads), `href` and `box`, the rectangle the
/// link's words cover in the document's laid-out coordinates (around all its
/// lines when it wraps). The list follows the document's text and layout.
class TextLinks : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QVariantList links READ links NOTIFY linksChanged)
    /// Changes only when links come or go, not when they move: a view that
    /// makes one stop per link keeps its stops (and the focus) across a new layout.
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit TextLinks(QObject* parent = nullptr);

    [[nodiscard]] QQuickTextDocument* document() const { return m_document; }
    void setDocument(QQuickTextDocument* document);
    [[nodiscard]] QVariantList links() const { return m_links; }
    [[nodiscard]] int count() const { return int(m_links.size()); }

    /// Opens a link's address outside the app (web and mail addresses only);
    /// false when it was refused or nothing could open it.
    Q_INVOKABLE bool open(const QString& href) const;

Q_SIGNALS:
    void documentChanged();
    void linksChanged();
    void countChanged();

private:
    void scheduleScan();
    void scan();

    QPointer<QQuickTextDocument> m_document;
    QVariantList m_links;
    bool m_scanPending = false;
};
