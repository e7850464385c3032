/*
 * Gives QML one singleton, Theme, whose properties read the palette, the Measures values and an
 * AppTheme built once in the constructor. Every property is CONSTANT, so QML reads each once and
 * binds without change signals. The colour getters go through Palette::color, so alpha survives,
 * as in mutedInk. The static getters need no instance state. cardDecoration is the one call QML
 * can make with arguments.
 */
#pragma once

#include "theme/app_theme.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

/// The theme as QML sees it: `Theme.colors.primary`, `Theme.palette.ink`,
/// `Theme.cardDecoration(true)`. Numbers live in C++; QML only reads them.
class ThemeSingleton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON

    Q_PROPERTY(AppTheme theme READ theme CONSTANT)
    Q_PROPERTY(QColor accentOrange READ accentOrange CONSTANT)
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor mutedInk READ mutedInk CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor shadow READ shadow CONSTANT)
    Q_PROPERTY(QColor peach READ peach CONSTANT)
    Q_PROPERTY(QColor white READ white CONSTANT)
    Q_PROPERTY(qreal mainOutline READ mainOutline CONSTANT)
    Q_PROPERTY(qreal lightOutline READ lightOutline CONSTANT)
    Q_PROPERTY(qreal cardShadowOffset READ cardShadowOffset CONSTANT)
    Q_PROPERTY(qreal focusOutline READ focusOutline CONSTANT)
    Q_PROPERTY(qreal focusGap READ focusGap CONSTANT)
    Q_PROPERTY(qreal maxContentWidth READ maxContentWidth CONSTANT)
    Q_PROPERTY(int themeAnimationMs READ themeAnimationMs CONSTANT)
    Q_PROPERTY(QString iconFont READ iconFont CONSTANT)

public:
    // Builds m_theme from buildAppTheme before QML reads anything.
    explicit ThemeSingleton(QObject* parent = nullptr);

    // Returns a copy of the value built at construction.
    [[nodiscard]] AppTheme theme() const { return m_theme; }
    [[nodiscard]] static QColor accentOrange() { return Palette::color(Palette::accentOrange); }
    [[nodiscard]] static QColor ink() { return Palette::color(Palette::ink); }
    // fromRgba keeps this colour's partial alpha, which QColor(QRgb) would drop.
    [[nodiscard]] static QColor mutedInk() { return Palette::color(Palette::mutedInk); }
    [[nodiscard]] static QColor danger() { return Palette::color(Palette::danger); }
    [[nodiscard]] static QColor shadow() { return Palette::color(Palette::shadow); }
    [[nodiscard]] static QColor peach() { return Palette::color(Palette::peach); }
    [[nodiscard]] static QColor white() { return Palette::color(Palette::white); }
    // These outline, shadow, focus and width getters forward Measures constants, so a change there
    // reaches QML without edits here.
    [[nodiscard]] static qreal mainOutline() { return Measures::mainOutline; }
    [[nodiscard]] static qreal lightOutline() { return Measures::lightOutline; }
    [[nodiscard]] static qreal cardShadowOffset() { return Measures::cardShadowOffset; }
    [[nodiscard]] static qreal focusOutline() { return Measures::focusOutline; }
    [[nodiscard]] static qreal focusGap() { return Measures::focusGap; }
    [[nodiscard]] static qreal maxContentWidth() { return Measures::maxContentWidth; }
    /// How long a change of theme animates.
    [[nodiscard]] static int themeAnimationMs() { return 200; }
    /// Family of the bundled icon font (icons are named ligatures).
    [[nodiscard]] static QString iconFont() { return QStringLiteral("Material Icons"); }

    /// brutalCardDecoration for QML; invalid colours mean the defaults.
    Q_INVOKABLE BoxDecoration cardDecoration(bool shadow, const QColor& borderColor = {},
                                             const QColor& fill = {}) const;

private:
    // Set only in the constructor and never changed afterwards, which the CONSTANT theme property
    // relies on.
    AppTheme m_theme;
};
