#pragma once

#include <QColor>

/// The one palette of the app (ARGB). Colours that only one screen uses live
/// with that screen.
namespace Palette {

inline constexpr QRgb accentOrange = 0xFFFA7C20; ///< primary: buttons, card borders, headings
inline constexpr QRgb ink = 0xFF191511;          ///< text and outlines
inline constexpr QRgb mutedInk = 0xB3191511;     ///< ink at 70 %: secondary texts
inline constexpr QRgb danger = 0xFFE11D48;       ///< errors, the active microphone button
inline constexpr QRgb shadow = 0xFF231815;       ///< every hard shadow
inline constexpr QRgb peach = 0xFFFFF4EB;        ///< chip background
inline constexpr QRgb white = 0xFFFFFFFF;
inline constexpr QRgb black = 0xFF000000;

/// QColor from an ARGB value (QColor(QRgb) would drop the alpha channel).
inline QColor color(QRgb argb) {
    return QColor::fromRgba(argb);
}

} // namespace Palette
