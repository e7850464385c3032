/*
 * Runs the tray icon and decides whether closing the main window ends the process. The constructor
 * builds the tray menu and connects the input-method side's presence and key, and the window's
 * visibility, to update(). follow() adds the app's own push-to-talk key and the settings' toggle
 * choice; until it is called, both count as off. Each update() recomputes quit-on-close, tray
 * visibility and the tooltip from all of these together.
 */
#include "host/background_runner.h"

#include "platform/autostart.h"
#include "services/own_push_to_talk_key.h"
#include "services/push_to_talk_keys.h"
#include "services/settings_store.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QWindow>

BackgroundRunner::BackgroundRunner(QWindow& window, QObject* parent)
    : QObject(parent)
    , m_window(window) {
    m_tray.setIcon(QIcon(QStringLiteral(":/assets/brand/logo.png")));
    connect(m_menu.addAction(QStringLiteral("打开")), &QAction::triggered, this, &BackgroundRunner::open);
    m_autostart = m_menu.addAction(QStringLiteral("登录时在后台启动"));
    m_autostart->setCheckable(true);
    // The check mark starts from the platform's current autostart state, not from a saved setting.
    m_autostart->setChecked(Platform::Autostart::enabled());
    connect(m_autostart, &QAction::toggled, this, [this](bool enabled) {
        // When enabling or disabling fails, the check mark is reset to what the platform reports,
        // so it never shows a choice that did not take.
        if (!Platform::Autostart::setEnabled(enabled, QCoreApplication::applicationFilePath())) {
            m_autostart->setChecked(Platform::Autostart::enabled());
        }
    });
    m_menu.addSeparator();
    connect(m_menu.addAction(QStringLiteral("退出")), &QAction::triggered, qApp, &QCoreApplication::quit);
    m_tray.setContextMenu(&m_menu);
    connect(&m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click opens the window; a context-menu request is left to the menu.
        if (reason == QSystemTrayIcon::Trigger) {
            open();
        }
    });

    connect(&m_nativeSide, &ImeNativeSide::presentChanged, this, &BackgroundRunner::update);
    connect(&m_nativeSide, &ImeNativeSide::pushToTalkKeyChanged, this, &BackgroundRunner::update);
    connect(&m_window, &QWindow::visibleChanged, this, [this](bool visible) {
        m_windowClosed = !visible;
        update();
    });
    // Runs once so that the tray and quit-on-close match the state at construction.
    update();
}

void BackgroundRunner::startHidden() {
    m_windowClosed = true;
    update();
}

void BackgroundRunner::follow(OwnPushToTalkKey& ownKey, SettingsStore& settings) {
    m_ownKey = &ownKey;
    m_settings = &settings;
    connect(&ownKey, &OwnPushToTalkKey::activeChanged, this, &BackgroundRunner::update);
    connect(&settings, &SettingsStore::pushToTalkTogglesChanged, this, &BackgroundRunner::update);
    update();
}

void BackgroundRunner::update() {
    // m_ownKey is a QPointer, so it is null both before follow() and after the key object is
    // destroyed; either case counts as inactive.
    const bool ownKey = m_ownKey && m_ownKey->active();
    const bool pushToTalk = m_nativeSide.present() || ownKey;
    QGuiApplication::setQuitOnLastWindowClosed(!pushToTalk);
    // A closed window keeps its tray icon even when push-to-talk stops, so
    // the app can still be opened or ended.
    m_tray.setVisible(pushToTalk || m_windowClosed);
    // The tooltip names the app's own key while it is active, else the input-method side's key.
    const QString key = ownKey ? m_ownKey->keyName() : m_nativeSide.pushToTalkKey();
    const bool toggles = m_settings && m_settings->pushToTalkToggles();
    m_tray.setToolTip(QStringLiteral("Pelkora输入法 · ") + PushToTalkKeys::howToDictate(key, toggles));
}

void BackgroundRunner::open() {
    m_window.show();
    m_window.raise();
    m_window.requestActivate();
}
