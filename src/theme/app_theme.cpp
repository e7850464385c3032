/*
 * Builds the app's single theme from Palette colours and Measures sizes. Each radius the theme
 * sets is 0, and buttons, chips and inputs are outlined in ink. squareButton and text are helpers
 * that fill a ButtonStyle and a TextStyle. The two button styles and the card decoration are
 * public, so screens can draw the same looks outside the theme. buildAppTheme combines them with
 * inline values into one AppTheme.
 */
#include "theme/app_theme.h"

using Palette::color;

namespace {

// QMarginsF takes left, top, right, bottom: 20 horizontally and 14 vertically.
constexpr QMarginsF kButtonPadding{20, 14, 20, 14};

// Flat and square, with a main outline in ink. shadowColor stays invalid, so hasShadowColor() is
// false unless the caller sets one.
ButtonStyle squareButton(QRgb background, QRgb foreground) {
    ButtonStyle style;
    style.background = color(background);
    style.foreground = color(foreground);
    style.elevation = 0;
    style.padding = kButtonPadding;
    style.radius = 0;
    style.borderColor = color(Palette::ink);
    style.borderWidth = Measures::mainOutline;
    return style;
}

// Fields are in TextStyle's order: colour, pixel size, weight, letter spacing.
TextStyle text(QRgb argb, qreal size, int weight, qreal letterSpacing = 0) {
    return TextStyle{color(argb), size, weight, letterSpacing};
}

} // namespace

ButtonStyle brutalPrimaryButtonStyle() {
    ButtonStyle style = squareButton(Palette::accentOrange, Palette::white);
    // Only the primary button gets a shadow colour; the secondary style keeps it invalid.
    style.shadowColor = color(Palette::shadow);
    return style;
}

ButtonStyle brutalSecondaryButtonStyle() {
    return squareButton(Palette::white, Palette::ink);
}

BoxDecoration brutalCardDecoration(bool shadow, QColor borderColor, QColor fill) {
    BoxDecoration decoration;
    decoration.fill = fill;
    decoration.borderColor = borderColor;
    decoration.borderWidth = Measures::mainOutline;
    decoration.radius = 0;
    decoration.hasShadow = shadow;
    decoration.shadowColor = color(Palette::shadow);
    // The offset is zeroed without a shadow, so code reading only the offset draws none. With a
    // shadow it is 8.
    decoration.shadowOffset = shadow ? Measures::cardShadowOffset : 0;
    return decoration;
}

AppTheme buildAppTheme() {
    AppTheme theme;

    theme.colors = ColorScheme{
        .primary = color(Palette::accentOrange),
        .onPrimary = color(Palette::white),
        .secondary = color(Palette::ink),
        .onSecondary = color(Palette::white),
        .error = color(Palette::danger),
        .onError = color(Palette::white),
        .surface = color(Palette::white),
        .onSurface = color(Palette::ink),
        .background = color(Palette::white),
        .onBackground = color(Palette::black),
        .screenBackground = color(Palette::white),
    };

    theme.titleBar = TitleBarTheme{
        .background = color(Palette::white),
        .foreground = color(Palette::ink),
        .elevation = 0,
        .centerTitle = true,
        .title = text(Palette::ink, 18, 900, 0.4),
    };

    // The card's own look has no shadow; cards get theirs from the decoration.
    theme.card = brutalCardDecoration(false);

    // The divider is ink, 2 thick, with 24 of space.
    theme.divider = DividerTheme{color(Palette::ink), Measures::lightOutline, 24};

    theme.chip = ChipTheme{
        .background = color(Palette::peach),
        .padding = QMarginsF(8, 0, 8, 0),
        .borderColor = color(Palette::ink),
        .borderWidth = Measures::lightOutline,
        .radius = 0,
        .label = text(Palette::ink, 12, 600),
    };

    theme.input = InputTheme{
        .fill = color(Palette::white),
        .borderColor = color(Palette::ink),
        .focusedBorderColor = color(Palette::accentOrange),
        .borderWidth = Measures::mainOutline,
        .radius = 0,
        .dense = false,
    };

    theme.primaryButton = brutalPrimaryButtonStyle();
    theme.secondaryButton = brutalSecondaryButtonStyle();
    // Text buttons get only a TextStyle: accent orange, 14 px, weight 800.
    theme.textButton = text(Palette::accentOrange, 14, 800);

    theme.navigationBar = NavigationBarTheme{
        .height = 68,
        .background = color(Palette::white),
        .elevation = 0,
        .indicator = color(Palette::accentOrange),
        .selectedLabel = text(Palette::ink, 11, 800),
        .label = text(Palette::mutedInk, 11, 800),
        .iconSize = 22,
        .selectedIcon = color(Palette::white),
        .icon = color(Palette::ink),
    };

    // In field order: background ink, text white, radius 0, floating.
    theme.message = MessageTheme{color(Palette::ink), color(Palette::white), 0, true};
    return theme;
}
