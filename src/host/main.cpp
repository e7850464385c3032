// pelkorakey: owns the process, makes the main window, registers the native
// facilities and hands over to the application library.

#include "app/app_entry.h"
#include "host/background_runner.h"
#include "host/native_facilities.h"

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
QCoro::Task<> startOrExit(AppEntry& entry, QQuickView& window, bool hidden) {
    try {
        co_await entry.start();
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

} // namespace

int main(int argc, char* argv[]) {
    // Widgets only for the tray icon's menu.
    QApplication app(argc, argv);
    // Started with the session: push-to-talk in the background, no window.
    const bool background = app.arguments().contains(QStringLiteral("--background"));
    registerNativeFacilities();

    QQuickView window;
    window.setTitle(QStringLiteral("Pelkora输入法"));
    window.resize(kInitialFrame);
    window.setMinimumSize(kMinimumFrame);
    window.setColor(Qt::white);
    window.setIcon(QIcon(QStringLiteral(":/assets/brand/logo.png")));
    QObject::connect(window.engine(), &QQmlEngine::quit, &app, &QCoreApplication::quit);
    // Closing the main window ends the process, unless the input-method side
    // runs: then the app stays in the tray for push-to-talk.
    BackgroundRunner backgroundRunner(window);
    if (background) {
        backgroundRunner.startHidden();
    }

    AppEntry entry(window);
    startOrExit(entry, window, background);
    return app.exec();
}
