// pelkorakey: owns the process, makes the main window, registers the native
// facilities and hands over to the application library.

#include "app/app_entry.h"
#include "host/background_runner.h"
#include "host/native_facilities.h"
#include "platform/single_instance.h"
#include "services/own_push_to_talk_key.h"

#include <QApplication>
#include <QCoroTask>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickView>
#include <cstdio>

namespace {

constexpr QSize kInitialFrame{430, 880};
constexpr QSize kMinimumFrame{360, 560};

/// Start-up that cannot complete leaves no half-built window behind: the
/// failure is named on stderr and the process ends with a non-zero status.
/// With @p hidden (a start with the session) the main window stays closed.
QCoro::Task<> startOrExit(AppEntry& entry, QQuickView& window, BackgroundRunner& backgroundRunner,
                          bool hidden) {
    try {
        co_await entry.start();
        backgroundRunner.follow(entry.registry()->ownPushToTalkKeyProvider());
        if (!hidden) {
            window.show();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pelkorakey: start-up failed: %s\n", error.what());
        // Queued: start-up may fail before the event loop has started.
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    }
}

/// Shows the window on top with the focus, as a second start asks.
void raise(QQuickView& window, const QString& startupToken) {
    if (!startupToken.isEmpty()) {
        // The desktop lets a window take the focus with the launcher's token.
        qputenv("XDG_ACTIVATION_TOKEN", startupToken.toUtf8());
    }
    window.show();
    window.raise();
    window.requestActivate();
}

} // namespace

int main(int argc, char* argv[]) {
    // Widgets too: the tray icon's menu, and Qt's file dialog where the
    // desktop offers no chooser of its own.
    QApplication app(argc, argv);
    // Started with the session: push-to-talk in the background, no window.
    const bool background = app.arguments().contains(QStringLiteral("--background"));
    registerNativeFacilities();

    // Started while running: the running window comes forward instead.
    SingleInstance instance;
    const bool alreadyRunning = instance.claim() == SingleInstance::Claim::AlreadyRunning;
    if (alreadyRunning && background) {
        // A start with the session finds the app already there: nothing to show.
        return 0;
    }
    if (alreadyRunning && instance.activateRunning(SingleInstance::startupTokenFromEnvironment())) {
        std::printf("Pelkora输入法已在运行，已切换到它的窗口。\n");
        return 0;
    }

    QQuickView window;
    window.setTitle(QStringLiteral("Pelkora输入法"));
    window.resize(kInitialFrame);
    window.setMinimumSize(kMinimumFrame);
    window.setColor(Qt::white);
    window.setIcon(QIcon(QStringLiteral(":/assets/brand/logo.png")));
    QObject::connect(window.engine(), &QQmlEngine::quit, &app, &QCoreApplication::quit);
    // Closing the main window ends the process, unless the input-method side
    // runs or the app's own push-to-talk key is on: then the app stays in the
    // tray for push-to-talk.
    BackgroundRunner backgroundRunner(window);
    if (background) {
        backgroundRunner.startHidden();
    }

    QObject::connect(&instance, &SingleInstance::activationRequested, &window,
                     [&window](const QString& token) {
                         // Before the first frame the window is on its way anyway.
                         if (window.rootObject()) {
                             raise(window, token);
                         }
                     });

    AppEntry entry(window);
    startOrExit(entry, window, backgroundRunner, background);
    return app.exec();
}
