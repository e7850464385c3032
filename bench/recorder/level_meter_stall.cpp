// What the live input level costs the UI loop. The dictation screen is shown
// in a window with its real state and recorder; the microphone button is held
// for S seconds while the level ring follows the recorder's samples about 30
// times a second. The same window idling for S seconds first gives the
// machine's own noise. Reports, for both:
//   - the longest gap between ticks of a 1 ms timer on the UI loop ("stall"),
//     and the most CPU time the loop thread spent between two ticks ("busy",
//     which leaves out time the machine gave to other processes);
//   - the loop thread's CPU use per second (median and max, % of one core);
//   - how often the shown level changed per second (median).
//
// Goal: no stall > 16 ms while recording.
//
//   bench_recorder_level_stall [--seconds S] [--runs N]   (defaults 30 s, 3 runs)
// Records from the default input: run it through level_meter.sh for the
// virtual microphone with speech playing into it, and a real window.

#include "app/app_entry.h"
#include "app/service_registry.h"
#include "features/dictation/dictation_page_state.h"
#include "measure.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

/// What one stretch of the UI loop looked like.
struct Stretch {
    qint64 maxGapMs = 0;
    double maxBusyMs = 0;
    double medianCpuPercent = 0;
    double maxCpuPercent = 0;
    double medianLevelUpdates = 0;
};

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// Runs the loop for @p seconds and measures it; @p meter's level changes are counted.
Stretch watch(int seconds, const InputLevelMeter& meter) {
    Bench::LoopProbe probe;
    Bench::ThreadCpu cpu;
    std::vector<double> cpuPercent;
    std::vector<double> levelUpdates;
    int updates = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&meter, &InputLevelMeter::levelChanged, [&updates] { ++updates; });
    QTimer everySecond;
    everySecond.setTimerType(Qt::PreciseTimer);
    QObject::connect(&everySecond, &QTimer::timeout, [&] {
        cpuPercent.push_back(cpu.percentSinceLast());
        levelUpdates.push_back(updates);
        updates = 0;
    });

    QEventLoop loop;
    QTimer::singleShot(seconds * 1000 + 50, &loop, &QEventLoop::quit);
    probe.start();
    cpu.percentSinceLast();
    everySecond.start(1000);
    loop.exec();
    probe.stop();
    QObject::disconnect(counting);
    return Stretch{probe.maxGapMs(), probe.maxBusyMs(), median(cpuPercent),
                   cpuPercent.empty() ? 0 : *std::max_element(cpuPercent.begin(), cpuPercent.end()),
                   median(levelUpdates)};
}

void print(const char* what, int run, const Stretch& stretch) {
    std::printf("%-9s %3d %11lld %12.1f %14.1f %11.1f %15.0f\n", what, run,
                static_cast<long long>(stretch.maxGapMs), stretch.maxBusyMs, stretch.medianCpuPercent,
                stretch.maxCpuPercent, stretch.medianLevelUpdates);
    std::fflush(stdout);
}

/// Waits until @p done holds, at most @p ms.
bool waitUntil(const std::function<bool()>& done, int ms) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    poll.start(10);
    loop.exec();
    return done();
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Seconds per stretch."), QStringLiteral("S"),
                      QStringLiteral("30")});
    parser.addOption(
        {QStringLiteral("runs"), QStringLiteral("Runs."), QStringLiteral("N"), QStringLiteral("3")});
    parser.process(app);
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    const int runs = parser.value(QStringLiteral("runs")).toInt();
    if (seconds <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: %s [--seconds S] [--runs N]\n", argv[0]);
        return 64;
    }

    ServiceRegistry registry;
    QQuickView view;
    AppEntry::prepareEngine(*view.engine(), registry);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(430, 880);
    view.setSource(QUrl(QStringLiteral("qrc:/Pelkora/features/dictation/DictationPage.qml")));
    auto* state =
        view.rootObject() ? view.rootObject()->property("pageState").value<DictationPageState*>() : nullptr;
    if (!state) {
        std::fprintf(stderr, "the dictation page did not load\n");
        return 2;
    }
    view.show();
    waitUntil([] { return false; }, 500); // let the window settle

    std::printf("%s window, %d s per stretch; goal: no loop stall > 16 ms while recording\n",
                qPrintable(QGuiApplication::platformName()), seconds);
    std::printf("%-9s %3s %11s %12s %14s %11s %15s\n", "stretch", "#", "max gap ms", "max busy ms",
                "median CPU %", "max CPU %", "level updates/s");
    bool met = true;
    double loudest = 0;
    for (int run = 1; run <= runs; ++run) {
        print("idle", run, watch(seconds, *state->inputLevel()));

        state->_onMicPointerDown();
        if (!waitUntil([state] { return state->listening(); }, 5000)) {
            std::fprintf(stderr, "the recorder did not start: %s\n", qPrintable(state->error()));
            return 2;
        }
        const Stretch recording = watch(seconds, *state->inputLevel());
        loudest = std::max(loudest, double(state->inputLevel()->peak()));
        print("recording", run, recording);
        met = met && recording.maxGapMs <= 16;
        state->_onCancel();
        waitUntil([state] { return !state->listening() && !state->holding(); }, 5000);
    }
    view.setSource({});
    // A level that never moved would measure nothing: say what the microphone heard.
    std::printf("loudest sample heard: %.2f of full scale\n%s\n", loudest, met ? "goal met" : "GOAL MISSED");
    return met ? 0 : 1;
}
