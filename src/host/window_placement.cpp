#include "host/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QWindow>
#include <algorithm>

namespace {

/// Room kept for the title bar the window manager adds above the content:
/// the content's size is what the app sets, the frame is not known before
/// the window is shown.
constexpr int kTitleBarAllowance = 40;

constexpr auto kGeometryKey = "window/geometry";

} // namespace

WindowPlacement::WindowPlacement(QString filePath)
    : m_filePath(std::move(filePath)) {}

QString WindowPlacement::standardFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/window.ini");
}

QRect WindowPlacement::fit(std::optional<QPoint> position, QSize size, QRect available, QSize minimum) {
    const int titleBar = std::min(kTitleBarAllowance, available.height() / 2);
    const QSize room(available.width(), available.height() - titleBar);
    const QSize fitted = size.expandedTo(minimum).boundedTo(room);
    const QSize outer(fitted.width(), fitted.height() + titleBar);
    // Moved back just enough to be whole on the area; centred when new.
    const QPoint centred = available.topLeft() +
                           QPoint(available.width() - outer.width(), available.height() - outer.height()) / 2;
    const QPoint wanted = position.value_or(centred);
    const QPoint placed(std::clamp(wanted.x(), available.left(), available.right() + 1 - outer.width()),
                        std::clamp(wanted.y(), available.top(), available.bottom() + 1 - outer.height()));
    return {placed, fitted};
}

void WindowPlacement::restore(QWindow& window, QSize preferred) const {
    const QRect saved = QSettings(m_filePath, QSettings::IniFormat).value(kGeometryKey).toRect();
    QScreen* screen = saved.isValid() ? QGuiApplication::screenAt(saved.center()) : nullptr;
    // A remembered place on a screen that is gone counts as none.
    const bool onScreen = screen != nullptr;
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        window.resize(preferred);
        return;
    }
    const QRect placed =
        onScreen ? fit(saved.topLeft(), saved.size(), screen->availableGeometry(), window.minimumSize())
                 : fit(std::nullopt, preferred, screen->availableGeometry(), window.minimumSize());
    window.resize(placed.size());
    window.setFramePosition(placed.topLeft());
}

void WindowPlacement::remember(const QWindow& window) const {
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.setValue(kGeometryKey, QRect(window.framePosition(), window.size()));
}
