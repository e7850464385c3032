/*
 * Builds the app theme once and fills in default card colours for QML.
 */
#include "theme/theme_singleton.h"

ThemeSingleton::ThemeSingleton(QObject* parent)
    : QObject(parent)
    , m_theme(buildAppTheme()) {}

BoxDecoration ThemeSingleton::cardDecoration(bool shadow, const QColor& borderColor,
                                             const QColor& fill) const {
    // An invalid QColor means the default: an accent-orange border and a white fill.
    return brutalCardDecoration(shadow, borderColor.isValid() ? borderColor : accentOrange(),
                                fill.isValid() ? fill : white());
}
