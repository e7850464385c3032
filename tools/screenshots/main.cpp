// pelkora-screenshots: renders the real app offscreen and saves a picture of
// each named location, for the README and for looking at screens quickly.
//
//   pelkora-screenshots OUTDIR NAME=LOCATION…   e.g. home=/home privacy=/privacy

#include "app/app_entry.h"
#include "app/router.h"
#include "platform/app_identity.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kSettleMs = 700;

QCoro::Task<> sleep(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

QCoro::Task<int> run(QQuickView& window, AppEntry& entry, QString outDir, QStringList shots)
{
    co_await entry.start();
    window.show();
    auto* router = window.engine()->singletonInstance<Router*>(qmlTypeId("Pelkora", 1, 0, "Router"));
    for (const QString& shot : shots) {
        const QString name = shot.section(QLatin1Char('='), 0, 0);
        const QString location = shot.section(QLatin1Char('='), 1);
        while (!router->rootStack().isEmpty()) {
            router->pop();
        }
        router->push(location);
        co_await sleep(kSettleMs);
        const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
        if (!window.grabWindow().save(path)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            co_return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    co_return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: pelkora-screenshots OUTDIR NAME=LOCATION...\n");
        return 64;
    }
    Platform::setApplicationIdentity();
    Platform::loadBundledFonts();
    QDir().mkpath(args.first());

    QQuickView window;
    window.resize(430, 880);
    AppEntry entry(window);
    int status = 1;
    QCoro::connect(run(window, entry, args.first(), args.mid(1)), &app, [&](int result) {
        status = result;
        QCoreApplication::quit();
    });
    app.exec();
    return status;
}
