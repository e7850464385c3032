// The theme's decorations: what a card is drawn with follows what it is asked for.

#include "theme/app_theme.h"
#include "theme/palette.h"

#include <QTest>

class ThemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    /// A card's decoration takes the colours it is given and draws its
    /// shadow only when asked to.
    void cardDecoration() {
        const BoxDecoration plain = brutalCardDecoration(false);
        QCOMPARE(plain.fill.name(QColor::HexArgb), QStringLiteral("#ffffffff"));
        QCOMPARE(plain.borderColor.name(QColor::HexArgb), QStringLiteral("#fffa7c20"));
        QCOMPARE(plain.borderWidth, 4.0);
        QCOMPARE(plain.radius, 0.0);
        QVERIFY(!plain.hasShadow);
        QCOMPARE(plain.shadowOffset, 0.0);

        const BoxDecoration shadowed = brutalCardDecoration(true, Palette::color(Palette::ink), Qt::red);
        QVERIFY(shadowed.hasShadow);
        QCOMPARE(shadowed.shadowOffset, 8.0);
        QCOMPARE(shadowed.shadowColor.name(QColor::HexArgb), QStringLiteral("#ff231815"));
        QCOMPARE(shadowed.borderColor.name(QColor::HexArgb), QStringLiteral("#ff191511"));
        QCOMPARE(shadowed.fill, QColor(Qt::red));
    }
};

QTEST_GUILESS_MAIN(ThemeTest)
#include "theme_test.moc"
