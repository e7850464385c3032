// Cold start to first frame. Built twice: as the real app (what the host does
// before its first frame: the QApplication it makes for its tray menu and Qt's
// file dialog, the native facilities, the claim of its bus name, the tray, then
// AppEntry) and, with BARE_WINDOW, as a bare Qt Quick window built the same
// way, so the two figures compare like with like.
//
// The driver passes its launch time (CLOCK_REALTIME, ns) as the only argument;
// the program prints the milliseconds from launch to its first swapped frame.

#ifdef BARE_WINDOW
#include <QGuiApplication>
using Application = QGuiApplication;
#else
#include "app/app_entry.h"
#include "host/background_runner.h"
#include "host/native_facilities.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QCoroTask>
using Application = QApplication;
#endif

#include <QQuickView>
#include <cstdio>
#include <ctime>

namespace {

qint64 nowNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

int main(int argc, char* argv[]) {
    const qint64 launchedNs = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : nowNs();
    Application app(argc, argv);
    QQuickView window;
    window.resize(430, 880);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &app,
        [&] {
            std::printf("%.1f\n", double(nowNs() - launchedNs) / 1e6);
            QCoreApplication::quit();
        },
        Qt::SingleShotConnection);

#ifdef BARE_WINDOW
    // Sized to the window like the app's root; a zero-sized root draws nothing.
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    window.setSource(QUrl(QStringLiteral("qrc:/bare/Bare.qml")));
    window.show();
#else
    registerNativeFacilities();
    SingleInstance instance;
    (void)instance.claim();
    BackgroundRunner backgroundRunner(window);
    AppEntry entry(window);
    QCoro::connect(entry.start(), &app, [&] { window.show(); });
#endif
    return app.exec();
}
