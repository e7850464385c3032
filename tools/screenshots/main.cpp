// pelkora-screenshots: renders the real app offscreen and saves a picture of
// each named location, for the README and for looking at screens quickly.
//
//   pelkora-screenshots [--api-base-url URL] OUTDIR NAME=LOCATION[:ACTION]…
//   e.g. home=/home dictation=/dictation:dictate workbench=/workbench:record
//
// An action drives the screen's state before the picture: "dictate" holds the
// dictation button and "record" records on the workbench, each while a
// sentence of speech plays into the PulseAudio sink "vsink" (scripts/test-env
// makes it the virtual microphone's source; scripts/screenshots runs this
// there). --api-base-url aims the app at another backend than the compiled-in
// one; the screens still show the compiled-in address.

#include "app/app_entry.h"
#include "app/router.h"
#include "platform/app_identity.h"
#include "services/api_client.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace {

constexpr int kSettleMs = 700;
constexpr auto kSentence = "明天下午三点在三楼会议室开会，请大家准时参加。";

QCoro::Task<> sleep(int ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

/// Waits until @p done holds, checking every 50 ms; throws after @p limitMs.
QCoro::Task<> waitUntil(std::function<bool()> done, int limitMs, QString what) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) {
            throw std::runtime_error("timed out waiting for " + what.toStdString());
        }
        co_await sleep(50);
    }
}

/// The first object of class @p className among the children of the visible
/// items (a page's state object is a child of its page).
QObject* findState(QQuickItem* item, const char* className) {
    if (!item || !item->isVisible()) {
        return nullptr;
    }
    for (QObject* child : item->children()) {
        if (child->inherits(className)) {
            return child;
        }
    }
    for (QQuickItem* child : item->childItems()) {
        if (QObject* found = findState(child, className)) {
            return found;
        }
    }
    return nullptr;
}

/// Plays the sentence into the virtual microphone and returns when it is out.
QCoro::Task<> speak() {
    QProcess speaker;
    speaker.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"), QStringLiteral("espeak-ng -v cmn --stdout \"$0\" | paplay -d vsink"),
                   QString::fromUtf8(kSentence)});
    co_await waitUntil([&] { return speaker.state() == QProcess::NotRunning; }, 30000, "the speech");
    if (speaker.exitStatus() != QProcess::NormalExit || speaker.exitCode() != 0) {
        throw std::runtime_error("espeak-ng | paplay failed: " +
                                 speaker.readAllStandardError().toStdString());
    }
    // The sound server's latency: the last words are still on their way.
    co_await sleep(300);
}

/// What an action does to a screen's state: call @p start, wait until the
/// flag @p active is set, speak, call @p finish, and wait until neither
/// @p active nor @p working is set.
struct Action {
    const char* name;
    const char* stateClass;
    const char* start;
    const char* active;
    const char* finish;
    const char* working;
    int limitMs; ///< for the work after @p finish
};
constexpr Action kActions[] = {
    {"dictate", "DictationPageState", "_onMicPointerDown", "listening", "_onMicPointerUp", "processing",
     30000},
    {"record", "WorkbenchPageState", "startRec", "recording", "stopRecAndProcess", "busy", 60000},
};

void call(QObject* state, const char* method) {
    if (!QMetaObject::invokeMethod(state, method)) {
        throw std::runtime_error(std::string("no operation ") + method);
    }
}

QCoro::Task<> act(Action action, QObject* state) {
    const auto flag = [state](const char* name) {
        return state->property(name).toBool();
    };
    call(state, action.start);
    co_await waitUntil([=] { return flag(action.active); }, 10000, QString::fromLatin1(action.active));
    co_await speak();
    call(state, action.finish);
    co_await waitUntil([=] { return !flag(action.active) && !flag(action.working); }, action.limitMs,
                       QString::fromLatin1(action.name));
}

QCoro::Task<> perform(QQuickView& window, QString actionName) {
    for (const Action& action : kActions) {
        if (actionName == QLatin1String(action.name)) {
            QObject* state = findState(window.contentItem(), action.stateClass);
            if (!state) {
                throw std::runtime_error(std::string("no ") + action.stateClass + " on the screen");
            }
            co_await act(action, state);
            co_return;
        }
    }
    throw std::runtime_error("unknown action " + actionName.toStdString());
}

QCoro::Task<int> run(QQuickView& window, AppEntry& entry, QString outDir, QStringList shots) {
    try {
        co_await entry.start();
        window.show();
        auto* router = window.engine()->singletonInstance<Router*>(qmlTypeId("Pelkora", 1, 0, "Router"));
        for (const QString& shot : shots) {
            const QString name = shot.section(QLatin1Char('='), 0, 0);
            const QString target = shot.section(QLatin1Char('='), 1);
            const QString location = target.section(QLatin1Char(':'), 0, 0);
            const QString action = target.section(QLatin1Char(':'), 1);
            while (!router->rootStack().isEmpty()) {
                router->pop();
            }
            router->push(location);
            co_await sleep(kSettleMs);
            if (!action.isEmpty()) {
                co_await perform(window, action);
                co_await sleep(kSettleMs);
            }
            const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
            if (!window.grabWindow().save(path)) {
                std::fprintf(stderr, "could not write %s\n", qPrintable(path));
                co_return 1;
            }
            std::printf("%s\n", qPrintable(path));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pelkora-screenshots: %s\n", error.what());
        co_return 1;
    }
    co_return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    ServiceRegistry::Overrides overrides;
    if (args.size() >= 2 && args.first() == QLatin1String("--api-base-url")) {
        overrides.apiClient = [url = args.at(1)] {
            return std::make_unique<ApiClient>(url);
        };
        args = args.mid(2);
    }
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: pelkora-screenshots [--api-base-url URL] OUTDIR NAME=LOCATION[:ACTION]...\n"
                     "actions: dictate (on /dictation), record (on /workbench)\n");
        return 64;
    }
    Platform::setApplicationIdentity();
    Platform::loadBundledFonts();
    QDir().mkpath(args.first());

    QQuickView window;
    window.resize(430, 880);
    AppEntry entry(window, std::move(overrides));
    int status = 1;
    QCoro::connect(run(window, entry, args.first(), args.mid(1)), &app, [&](int result) {
        status = result;
        QCoreApplication::quit();
    });
    app.exec();
    return status;
}
