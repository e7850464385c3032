// The theme's numbers: what every screen's look rests on.

#include "theme/app_theme.h"
#include "theme/palette.h"

#include <QTest>

// Data-driven checks of theme values. QTest runs each slot once for every row built by the _data
// slot of the same name.
class ThemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void palette_data() {
        QTest::addColumn<QColor>("actual");
        QTest::addColumn<QString>("argb");
        // The theme is built once per table. Each row pairs one field with its expected #AARRGGBB
        // text.
        const AppTheme theme = buildAppTheme();
        QTest::newRow("primary") << theme.colors.primary << "#fffa7c20";
        QTest::newRow("on primary") << theme.colors.onPrimary << "#ffffffff";
        QTest::newRow("secondary") << theme.colors.secondary << "#ff191511";
        QTest::newRow("error") << theme.colors.error << "#ffe11d48";
        QTest::newRow("on background") << theme.colors.onBackground << "#ff000000";
        // This row's first byte is b3 rather than ff. The label colour must keep its partial
        // alpha, and HexArgb shows the alpha, so a colour made fully opaque fails here.
        QTest::newRow("muted ink keeps its alpha") << theme.navigationBar.label.color << "#b3191511";
        QTest::newRow("title text") << theme.titleBar.title.color << "#ff191511";
        QTest::newRow("chip fill") << theme.chip.background << "#fffff4eb";
        QTest::newRow("chip outline") << theme.chip.borderColor << "#ff191511";
        QTest::newRow("input outline") << theme.input.borderColor << "#ff191511";
        QTest::newRow("focused input") << theme.input.focusedBorderColor << "#fffa7c20";
        QTest::newRow("card outline") << theme.card.borderColor << "#fffa7c20";
        QTest::newRow("divider") << theme.divider.color << "#ff191511";
        QTest::newRow("text button") << theme.textButton.color << "#fffa7c20";
        QTest::newRow("bar indicator") << theme.navigationBar.indicator << "#fffa7c20";
        QTest::newRow("selected icon") << theme.navigationBar.selectedIcon << "#ffffffff";
        QTest::newRow("icon") << theme.navigationBar.icon << "#ff191511";
        QTest::newRow("message") << theme.message.background << "#ff191511";
    }
    void palette() {
        QFETCH(QColor, actual);
        QFETCH(QString, argb);
        // Comparing names instead of QColor values checks the exact eight hex digits, alpha
        // included, and prints readable text when they differ.
        QCOMPARE(actual.name(QColor::HexArgb), argb);
    }

    // Sizes, weights, spacings and widths, all compared as qreal through one column type.
    void measures_data() {
        QTest::addColumn<qreal>("actual");
        QTest::addColumn<qreal>("expected");
        const AppTheme theme = buildAppTheme();
        QTest::newRow("title size") << theme.titleBar.title.size << 18.0;
        // Weights are integers, so they are converted to qreal to fit the shared column.
        QTest::newRow("title weight") << qreal(theme.titleBar.title.weight) << 900.0;
        QTest::newRow("title spacing") << theme.titleBar.title.letterSpacing << 0.4;
        QTest::newRow("title elevation") << theme.titleBar.elevation << 0.0;
        QTest::newRow("card outline") << theme.card.borderWidth << 4.0;
        QTest::newRow("card corners") << theme.card.radius << 0.0;
        QTest::newRow("divider thickness") << theme.divider.thickness << 2.0;
        QTest::newRow("divider space") << theme.divider.space << 24.0;
        QTest::newRow("chip outline") << theme.chip.borderWidth << 2.0;
        // Only the left and top padding of the chip are checked here.
        QTest::newRow("chip padding left") << theme.chip.padding.left() << 8.0;
        QTest::newRow("chip padding top") << theme.chip.padding.top() << 0.0;
        QTest::newRow("chip label") << theme.chip.label.size << 12.0;
        QTest::newRow("chip weight") << qreal(theme.chip.label.weight) << 600.0;
        QTest::newRow("input outline") << theme.input.borderWidth << 4.0;
        QTest::newRow("text button weight") << qreal(theme.textButton.weight) << 800.0;
        QTest::newRow("bar height") << theme.navigationBar.height << 68.0;
        QTest::newRow("bar label size") << theme.navigationBar.label.size << 11.0;
        QTest::newRow("bar label weight") << qreal(theme.navigationBar.selectedLabel.weight) << 800.0;
        QTest::newRow("bar icon size") << theme.navigationBar.iconSize << 22.0;
        QTest::newRow("message corners") << theme.message.radius << 0.0;
    }
    void measures() {
        QFETCH(qreal, actual);
        QFETCH(qreal, expected);
        // QCOMPARE on qreal uses Qt's fuzzy floating-point rule, so a computed 0.4 matches the
        // literal.
        QCOMPARE(actual, expected);
    }

    // One style value serves every state, so a disabled button keeps its colours.
    void buttonStyles_data() {
        QTest::addColumn<ButtonStyle>("style");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("foreground");
        QTest::addColumn<bool>("hasShadowColor");
        QTest::newRow("primary") << brutalPrimaryButtonStyle() << "#fffa7c20"
                                 << "#ffffffff" << true;
        QTest::newRow("secondary") << brutalSecondaryButtonStyle() << "#ffffffff"
                                   << "#ff191511" << false;
    }
    // The first three checks differ between the two styles. Every check after them applies equally
    // to both rows.
    void buttonStyles() {
        QFETCH(ButtonStyle, style);
        QFETCH(QString, background);
        QFETCH(QString, foreground);
        QFETCH(bool, hasShadowColor);
        QCOMPARE(style.background.name(QColor::HexArgb), background);
        QCOMPARE(style.foreground.name(QColor::HexArgb), foreground);
        // Only the primary style has a shadow colour, and the secondary style has none.
        QCOMPARE(style.hasShadowColor(), hasShadowColor);
        QCOMPARE(style.elevation, 0.0);
        QCOMPARE(style.padding, QMarginsF(20, 14, 20, 14));
        QCOMPARE(style.radius, 0.0);
        QCOMPARE(style.borderColor.name(QColor::HexArgb), QStringLiteral("#ff191511"));
        QCOMPARE(style.borderWidth, 4.0);
    }

    // Not data-driven: two decorations built with different arguments are checked field by field.
    void cardDecoration() {
        // false asks for no shadow and passes no colours, so the default fill and border are
        // checked.
        const BoxDecoration plain = brutalCardDecoration(false);
        QCOMPARE(plain.fill.name(QColor::HexArgb), QStringLiteral("#ffffffff"));
        QCOMPARE(plain.borderColor.name(QColor::HexArgb), QStringLiteral("#fffa7c20"));
        QCOMPARE(plain.borderWidth, 4.0);
        QCOMPARE(plain.radius, 0.0);
        QVERIFY(!plain.hasShadow);
        QCOMPARE(plain.shadowOffset, 0.0);

        // The fill comes back as the Qt::red passed in, and the border as the ink colour passed
        // in. The shadow colour is not passed, yet it is set.
        const BoxDecoration shadowed = brutalCardDecoration(true, Palette::color(Palette::ink), Qt::red);
        QVERIFY(shadowed.hasShadow);
        QCOMPARE(shadowed.shadowOffset, 8.0);
        QCOMPARE(shadowed.shadowColor.name(QColor::HexArgb), QStringLiteral("#ff231815"));
        QCOMPARE(shadowed.borderColor.name(QColor::HexArgb), QStringLiteral("#ff191511"));
        QCOMPARE(shadowed.fill, QColor(Qt::red));
    }
};

// A GUI-less main is enough because only theme values are read and no window is made.
QTEST_GUILESS_MAIN(ThemeTest)
#include "test_theme.moc"
