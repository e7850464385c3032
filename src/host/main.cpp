// pelkorakey: owns the process, makes the main window, registers the native
// facilities and hands over to the application library.

#include "app/app_entry.h"
#include "host/native_facilities.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickView>

#include <cstdio>

namespace {

constexpr QSize kInitialFrame{430, 880};
constexpr QSize kMinimumFrame{360, 560};

/// Start-up that cannot complete leaves no half-built window behind: the
/// failure is named on stderr and the process ends with a non-zero status.
QCoro::Task<> startOrExit(AppEntry& entry, QQuickView& window)
{
    try {
        co_await entry.start();
        window.show();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pelkorakey: start-up failed: %s\n", error.what());
        // Queued: start-up may fail before the event loop has started.
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    registerNativeFacilities();

    QQuickView window;
    window.setTitle(QStringLiteral("Pelkora输入法"));
    window.resize(kInitialFrame);
    window.setMinimumSize(kMinimumFrame);
    window.setColor(Qt::white);
    window.setIcon(QIcon(QStringLiteral(":/assets/brand/logo.png")));
    // Closing the main window ends the process.
    QObject::connect(window.engine(), &QQmlEngine::quit, &app, &QCoreApplication::quit);
    QGuiApplication::setQuitOnLastWindowClosed(true);

    AppEntry entry(window);
    startOrExit(entry, window);
    return app.exec();
}
