// Push-to-talk latency: from letting go of the key in another application's
// field to the polished text in that field, with pelkora-server on loopback
// (its mock recognition and rule-based polishing), the real recorder on the
// virtual microphone and Fcitx5 with this build's module — or, in a session
// without any input method, the app's own key and a paste. Ten dictations;
// prints each figure and the median.
//
// Run inside the test session:
//   scripts/test-env tests/ime/ime-session fcitx5 build/dev/ime/fcitx5/share \
//       build/dev/bench/ime/bench_push_to_talk_latency [--screenshot FILE]
//   scripts/test-env tests/ime/ime-session none - build/dev/bench/ime/bench_push_to_talk_latency
// --screenshot takes a picture of the screen after the first dictation, with
// the overlay still up.

#include "features/push_to_talk/push_to_talk_state.h"
#include "field_window_process.h"
#include "push_to_talk_rig.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRuns = 10;

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && !done()) {
        QTest::qWait(2);
    }
    return done();
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qsizetype shotAt = arguments.indexOf(u"--screenshot"_qs);
    const QString screenshot = shotAt >= 0 ? arguments.value(shotAt + 1) : QString();

    PushToTalkRig rig;
    const bool withoutInputMethod = qEnvironmentVariable("PELKORA_IME_FRAMEWORK") == u"none";
    if (const QString failure = rig.setUp(withoutInputMethod); !failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    FieldWindowProcess window;
    if (!window.start() || !window.focus(u"field"_qs)) {
        std::fprintf(stderr, "field_window did not get focus\n");
        return 1;
    }
    const QString key = QString::number(kRightControl);
    QList<qint64> latencies;
    for (int run = 0; run < kRuns; ++run) {
        const QString before = window.text(u"field"_qs);
        xdotool({u"keydown"_qs, key});
        if (!waitUntil([&] { return rig.state().listening(); }, 10000) || !rig.playSpeech()) {
            std::fprintf(stderr, "run %d: no recording\n", run + 1);
            return 1;
        }
        xdotool({u"keyup"_qs, key});
        QElapsedTimer released;
        released.start();
        if (!waitUntil([&] { return window.text(u"field"_qs) != before; }, 30000)) {
            std::fprintf(stderr, "run %d: no text (%s)\n", run + 1, qPrintable(rig.state().status()));
            return 1;
        }
        latencies << released.elapsed();
        std::printf("run %2d: %lld ms  %s\n", run + 1, static_cast<long long>(latencies.last()),
                    qPrintable(window.text(u"field"_qs).mid(before.size())));
        if (run == 0 && !screenshot.isEmpty()) {
            QTest::qWait(200); // the overlay's last frame
            QProcess::execute(u"import"_qs, {u"-window"_qs, u"root"_qs, screenshot});
        }
        waitUntil([&] { return !rig.state().processing(); }, 10000);
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("release → text in field, median of %d: %lld ms (min %lld, max %lld)\n", kRuns,
                static_cast<long long>((latencies[kRuns / 2 - 1] + latencies[kRuns / 2]) / 2),
                static_cast<long long>(latencies.first()), static_cast<long long>(latencies.last()));
    return 0;
}
