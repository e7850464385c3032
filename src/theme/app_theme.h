#pragma once

#include "theme/palette.h"

#include <QColor>
#include <QMarginsF>
#include <QObject>

/// A button's look. Every value applies in every state, disabled included, so
/// a disabled button keeps the colours of an enabled one.
struct ButtonStyle {
    Q_GADGET
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor foreground MEMBER foreground CONSTANT)
    Q_PROPERTY(QColor shadowColor MEMBER shadowColor CONSTANT)
    Q_PROPERTY(bool hasShadowColor READ hasShadowColor CONSTANT)
    Q_PROPERTY(qreal elevation MEMBER elevation CONSTANT)
    Q_PROPERTY(QMarginsF padding MEMBER padding CONSTANT)
    Q_PROPERTY(qreal radius MEMBER radius CONSTANT)
    Q_PROPERTY(QColor borderColor MEMBER borderColor CONSTANT)
    Q_PROPERTY(qreal borderWidth MEMBER borderWidth CONSTANT)

public:
    QColor background;
    QColor foreground;
    QColor shadowColor; ///< invalid when the style sets none
    qreal elevation = 0;
    QMarginsF padding;
    qreal radius = 0;
    QColor borderColor;
    qreal borderWidth = 0;

    [[nodiscard]] bool hasShadowColor() const { return shadowColor.isValid(); }
};

/// A box decoration: fill, outline on all four sides, square corners and an
/// optional hard (unblurred) shadow offset right and down.
struct BoxDecoration {
    Q_GADGET
    Q_PROPERTY(QColor fill MEMBER fill CONSTANT)
    Q_PROPERTY(QColor borderColor MEMBER borderColor CONSTANT)
    Q_PROPERTY(qreal borderWidth MEMBER borderWidth CONSTANT)
    Q_PROPERTY(qreal radius MEMBER radius CONSTANT)
    Q_PROPERTY(bool hasShadow MEMBER hasShadow CONSTANT)
    Q_PROPERTY(QColor shadowColor MEMBER shadowColor CONSTANT)
    Q_PROPERTY(qreal shadowOffset MEMBER shadowOffset CONSTANT)

public:
    QColor fill;
    QColor borderColor;
    qreal borderWidth = 0;
    qreal radius = 0;
    bool hasShadow = false;
    QColor shadowColor;
    qreal shadowOffset = 0;
};

/// Colours of the one light colour scheme.
struct ColorScheme {
    Q_GADGET
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary CONSTANT)
    Q_PROPERTY(QColor error MEMBER error CONSTANT)
    Q_PROPERTY(QColor onError MEMBER onError CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor onSurface MEMBER onSurface CONSTANT)
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor onBackground MEMBER onBackground CONSTANT)
    Q_PROPERTY(QColor screenBackground MEMBER screenBackground CONSTANT)

public:
    QColor primary, onPrimary, secondary, onSecondary, error, onError;
    QColor surface, onSurface, background, onBackground, screenBackground;
};

/// A text style: colour, pixel size, weight (100–900) and letter spacing.
struct TextStyle {
    Q_GADGET
    Q_PROPERTY(QColor color MEMBER color CONSTANT)
    Q_PROPERTY(qreal size MEMBER size CONSTANT)
    Q_PROPERTY(int weight MEMBER weight CONSTANT)
    Q_PROPERTY(qreal letterSpacing MEMBER letterSpacing CONSTANT)

public:
    QColor color;
    qreal size = 14;
    int weight = 400;
    qreal letterSpacing = 0;
};

struct TitleBarTheme {
    Q_GADGET
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor foreground MEMBER foreground CONSTANT)
    Q_PROPERTY(qreal elevation MEMBER elevation CONSTANT)
    Q_PROPERTY(bool centerTitle MEMBER centerTitle CONSTANT)
    Q_PROPERTY(TextStyle title MEMBER title CONSTANT)

public:
    QColor background, foreground;
    qreal elevation = 0;
    bool centerTitle = true;
    TextStyle title;
};

struct DividerTheme {
    Q_GADGET
    Q_PROPERTY(QColor color MEMBER color CONSTANT)
    Q_PROPERTY(qreal thickness MEMBER thickness CONSTANT)
    Q_PROPERTY(qreal space MEMBER space CONSTANT)

public:
    QColor color;
    qreal thickness = 0;
    qreal space = 0;
};

struct ChipTheme {
    Q_GADGET
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QMarginsF padding MEMBER padding CONSTANT)
    Q_PROPERTY(QColor borderColor MEMBER borderColor CONSTANT)
    Q_PROPERTY(qreal borderWidth MEMBER borderWidth CONSTANT)
    Q_PROPERTY(qreal radius MEMBER radius CONSTANT)
    Q_PROPERTY(TextStyle label MEMBER label CONSTANT)

public:
    QColor background;
    QMarginsF padding;
    QColor borderColor;
    qreal borderWidth = 0;
    qreal radius = 0;
    TextStyle label;
};

struct InputTheme {
    Q_GADGET
    Q_PROPERTY(QColor fill MEMBER fill CONSTANT)
    Q_PROPERTY(QColor borderColor MEMBER borderColor CONSTANT)
    Q_PROPERTY(QColor focusedBorderColor MEMBER focusedBorderColor CONSTANT)
    Q_PROPERTY(qreal borderWidth MEMBER borderWidth CONSTANT)
    Q_PROPERTY(qreal radius MEMBER radius CONSTANT)
    Q_PROPERTY(bool dense MEMBER dense CONSTANT)

public:
    QColor fill, borderColor, focusedBorderColor;
    qreal borderWidth = 0;
    qreal radius = 0;
    bool dense = false;
};

struct NavigationBarTheme {
    Q_GADGET
    Q_PROPERTY(qreal height MEMBER height CONSTANT)
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(qreal elevation MEMBER elevation CONSTANT)
    Q_PROPERTY(QColor indicator MEMBER indicator CONSTANT)
    Q_PROPERTY(TextStyle selectedLabel MEMBER selectedLabel CONSTANT)
    Q_PROPERTY(TextStyle label MEMBER label CONSTANT)
    Q_PROPERTY(qreal iconSize MEMBER iconSize CONSTANT)
    Q_PROPERTY(QColor selectedIcon MEMBER selectedIcon CONSTANT)
    Q_PROPERTY(QColor icon MEMBER icon CONSTANT)

public:
    qreal height = 0;
    QColor background;
    qreal elevation = 0;
    QColor indicator;
    TextStyle selectedLabel, label;
    qreal iconSize = 0;
    QColor selectedIcon, icon;
};

struct MessageTheme {
    Q_GADGET
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor text MEMBER text CONSTANT)
    Q_PROPERTY(qreal radius MEMBER radius CONSTANT)
    Q_PROPERTY(bool floating MEMBER floating CONSTANT)

public:
    QColor background, text;
    qreal radius = 0;
    bool floating = true;
};

/// The app's one theme, built by buildAppTheme().
struct AppTheme {
    Q_GADGET
    Q_PROPERTY(ColorScheme colors MEMBER colors CONSTANT)
    Q_PROPERTY(TitleBarTheme titleBar MEMBER titleBar CONSTANT)
    Q_PROPERTY(BoxDecoration card MEMBER card CONSTANT)
    Q_PROPERTY(DividerTheme divider MEMBER divider CONSTANT)
    Q_PROPERTY(ChipTheme chip MEMBER chip CONSTANT)
    Q_PROPERTY(InputTheme input MEMBER input CONSTANT)
    Q_PROPERTY(ButtonStyle primaryButton MEMBER primaryButton CONSTANT)
    Q_PROPERTY(ButtonStyle secondaryButton MEMBER secondaryButton CONSTANT)
    Q_PROPERTY(TextStyle textButton MEMBER textButton CONSTANT)
    Q_PROPERTY(NavigationBarTheme navigationBar MEMBER navigationBar CONSTANT)
    Q_PROPERTY(MessageTheme message MEMBER message CONSTANT)

public:
    ColorScheme colors;
    TitleBarTheme titleBar;
    BoxDecoration card; ///< a card's own look; its shadow comes from brutalCardDecoration
    DividerTheme divider;
    ChipTheme chip;
    InputTheme input;
    ButtonStyle primaryButton;   ///< filled and raised buttons
    ButtonStyle secondaryButton; ///< outlined buttons
    TextStyle textButton;        ///< text buttons: colour and label weight
    NavigationBarTheme navigationBar;
    MessageTheme message;
};

/// Outline widths and shadow offsets shared by every screen.
namespace Measures {
inline constexpr qreal mainOutline = 4;  ///< cards, buttons, inputs, the bottom bar's top edge
inline constexpr qreal lightOutline = 2; ///< chips, dividers, the dictation error box
inline constexpr qreal cardShadowOffset = 8;
/// Keyboard focus: an accent-orange outline this wide, this far outside the
/// control's own edge, so it never hides the ink outline it surrounds.
inline constexpr qreal focusOutline = 3;
inline constexpr qreal focusGap = 3;
/// Content on wide windows keeps a readable line length and centres.
inline constexpr qreal maxContentWidth = 720;
} // namespace Measures

[[nodiscard]] ButtonStyle brutalPrimaryButtonStyle();
[[nodiscard]] ButtonStyle brutalSecondaryButtonStyle();

/// Fill @p fill, a main outline in @p borderColor, square corners and, with
/// @p shadow, the cards' hard shadow.
[[nodiscard]] BoxDecoration brutalCardDecoration(bool shadow,
                                                 QColor borderColor = Palette::color(Palette::accentOrange),
                                                 QColor fill = Palette::color(Palette::white));

/// Builds a new theme value on each call.
[[nodiscard]] AppTheme buildAppTheme();
