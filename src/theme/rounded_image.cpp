/*
 * Decodes a picture from a qrc or local-file URL at the device-pixel size of its box, scaled to
 * cover the box and cropped around the centre, and paints it clipped to a rounded rectangle.
 * Changes of source, size or device pixel ratio all go through reload, which decodes again and
 * emits loadedChanged only when the image appears or disappears. A radius change only repaints.
 * paint draws nothing while no image is held.
 */
#include "theme/rounded_image.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

namespace {

/// A file path for QImageReader from a QML url: qrc:/x → :/x.
QString readablePath(const QUrl& url) {
    // A qrc URL's path "/x" becomes the resource path ":/x".
    if (url.scheme() == QLatin1String("qrc")) {
        return QLatin1Char(':') + url.path();
    }
    // Any other scheme gives an empty path, so the reader cannot read it and loaded stays false.
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

} // namespace

RoundedImage::RoundedImage(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void RoundedImage::setSource(const QUrl& source) {
    if (source == m_source) {
        return;
    }
    m_source = source;
    Q_EMIT sourceChanged();
    // A new source must be decoded again, so reload is called rather than update.
    reload();
}

void RoundedImage::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, m_radius)) {
        return;
    }
    m_radius = radius;
    Q_EMIT radiusChanged();
    // The radius only shapes the clip, so the held image is kept.
    update();
}

void RoundedImage::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A move without a resize keeps the decoded pixels.
    if (newGeometry.size() != oldGeometry.size()) {
        reload();
    }
}

void RoundedImage::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    // A screen with another ratio needs another pixel count, so the image is decoded again.
    if (change == ItemDevicePixelRatioHasChanged) {
        reload();
    }
}

void RoundedImage::reload() {
    const bool wasLoaded = loaded();
    // Cleared first, so a failed read leaves nothing shown and loaded false.
    m_image = QImage();
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize target = (size() * ratio).toSize();
    QImageReader reader(readablePath(m_source));
    if (!target.isEmpty() && reader.canRead()) {
        // Scale so the picture covers the box, then keep the middle.
        const QSize full = reader.size();
        // Example: a 400x400 file in a 200x100 target gives covering 200x200, and the clip rect
        // starts at (0,50) with size 200x100.
        const QSize covering = full.scaled(target, Qt::KeepAspectRatioByExpanding);
        reader.setScaledSize(covering);
        reader.setScaledClipRect(
            QRect(QPoint((covering.width() - target.width()) / 2, (covering.height() - target.height()) / 2),
                  target));
        m_image = reader.read();
        // With the ratio set, drawing into the logical boundingRect maps one image pixel to one
        // device pixel.
        m_image.setDevicePixelRatio(ratio);
    }
    if (loaded() != wasLoaded) {
        Q_EMIT loadedChanged();
    }
    update();
}

void RoundedImage::paint(QPainter* painter) {
    if (m_image.isNull()) {
        return;
    }
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(boundingRect(), m_radius, m_radius);
    // The clip path is what rounds the corners. The image itself stays rectangular.
    painter->setClipPath(shape);
    painter->drawImage(boundingRect(), m_image);
}
