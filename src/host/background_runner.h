#pragma once

#include "services/ime_native_side.h"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class OwnPushToTalkKey;
class SettingsStore;
class QWindow;

/// Keeps the app running in the background while the input-method side runs
/// or the app's own push-to-talk key is taken, so push-to-talk works in other
/// applications with the main window closed:
/// closing the window then only hides it, and a tray icon offers 打开 / 退出
/// (and starting with the session). Without either, closing the main window
/// ends the app, as it always has.
class BackgroundRunner : public QObject {
    Q_OBJECT

public:
    explicit BackgroundRunner(QWindow& window, QObject* parent = nullptr);

    /// Starts with the main window closed (a start with the session): only the
    /// tray icon shows.
    void startHidden();
    /// Follows the app's own push-to-talk key and the way of dictating chosen
    /// in 设置 too (once the registry exists).
    void follow(OwnPushToTalkKey& ownKey, SettingsStore& settings);

private:
    void update();
    void open();

    QWindow& m_window;
    ImeNativeSide m_nativeSide;
    QPointer<OwnPushToTalkKey> m_ownKey;
    QPointer<SettingsStore> m_settings;
    QSystemTrayIcon m_tray;
    QMenu m_menu;
    QAction* m_autostart = nullptr;
    /// The main window is closed (hidden): the tray icon is then the way back.
    bool m_windowClosed = false;
};
