// Push-to-talk latency: from letting go of the key in another application's
// field to the polished text in that field, with pelkora-server on loopback
// (its mock recognition and rule-based polishing), the real recorder on the
// virtual microphone and Fcitx5 with this build's module, or IBus with this
// build's engine — or, in a session without any input method, the app's own
// key and a paste. Twenty dictations; prints each figure, p50 and p90.
//
// Run inside the test session:
//   scripts/test-env tests/ime/ime-session fcitx5 build/dev/ime/fcitx5/share \
//       build/dev/bench/ime/bench_push_to_talk_latency [--field qt|gtk|xim] [--screenshot FILE]
//   scripts/test-env tests/ime/ime-session ibus build/dev/ime/ibus/component \
//       build/dev/bench/ime/bench_push_to_talk_latency [--field qt|gtk]
//   scripts/test-env tests/ime/ime-session none - build/dev/bench/ime/bench_push_to_talk_latency
// --field chooses the application: field_window (Qt, the default), a GTK 3
// entry, or the same GTK entry talking to the input method over XIM.
// --screenshot takes a picture of the screen after the first dictation, with
// the overlay still up.

#include "features/push_to_talk/push_to_talk_state.h"
#include "field_window_process.h"
#include "push_to_talk_rig.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kRuns = 20;

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && !done()) {
        QTest::qWait(2);
    }
    return done();
}

/// The GTK entry of the input-method tests, in a process of its own, its
/// text read from the file it writes.
class GtkField {
public:
    /// @p overXim: the entry talks to the input method over XIM.
    bool start(bool overXim) {
        if (!m_dir.isValid()) {
            return false;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (overXim) {
            environment.insert(u"GTK_IM_MODULE"_qs, u"xim"_qs);
        }
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(u"/usr/bin/python3"_qs, {QStringLiteral(PELKORA_GTK_FIELD), output()});
        if (!m_process.waitForStarted(10000) ||
            !xdotool({u"search"_qs, u"--sync"_qs, u"--name"_qs, u"^gtk_field$"_qs, u"windowactivate"_qs})) {
            return false;
        }
        // The input method hears of the focus a moment after the window gets it.
        return waitUntil([] { return imeFocus() != u"none"; }, 5000);
    }
    ~GtkField() {
        m_process.kill();
        m_process.waitForFinished(3000);
    }

    [[nodiscard]] QString text() const {
        QFile file(output());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    [[nodiscard]] QString output() const { return m_dir.filePath(u"received"_qs); }

    QTemporaryDir m_dir;
    QProcess m_process;
};

/// The @p percent percentile of the sorted @p values (nearest rank).
qint64 percentile(const QList<qint64>& sorted, int percent) {
    const auto rank = qsizetype(std::ceil(percent / 100.0 * double(sorted.size())));
    return sorted[std::clamp<qsizetype>(rank, 1, sorted.size()) - 1];
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qsizetype shotAt = arguments.indexOf(u"--screenshot"_qs);
    const QString screenshot = shotAt >= 0 ? arguments.value(shotAt + 1) : QString();
    const qsizetype fieldAt = arguments.indexOf(u"--field"_qs);
    const QString fieldKind = fieldAt >= 0 ? arguments.value(fieldAt + 1) : u"qt"_qs;

    PushToTalkRig rig;
    const bool withoutInputMethod = qEnvironmentVariable("PELKORA_IME_FRAMEWORK") == u"none";
    if (const QString failure = rig.setUp(withoutInputMethod); !failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    FieldWindowProcess window;
    GtkField gtk;
    const bool focused =
        fieldKind == u"qt" ? window.start() && window.focus(u"field"_qs) : gtk.start(fieldKind == u"xim");
    if (!focused) {
        std::fprintf(stderr, "the %s field did not get focus\n", qPrintable(fieldKind));
        return 1;
    }
    const auto fieldText = [&] {
        return fieldKind == u"qt" ? window.text(u"field"_qs) : gtk.text();
    };
    const QString key = QString::number(kRightControl);
    QList<qint64> latencies;
    for (int run = 0; run < kRuns; ++run) {
        const QString before = fieldText();
        xdotool({u"keydown"_qs, key});
        if (!waitUntil([&] { return rig.state().listening(); }, 10000) || !rig.playSpeech()) {
            std::fprintf(stderr, "run %d: no recording\n", run + 1);
            return 1;
        }
        xdotool({u"keyup"_qs, key});
        QElapsedTimer released;
        released.start();
        if (!waitUntil([&] { return fieldText() != before; }, 30000)) {
            std::fprintf(stderr, "run %d: no text (%s)\n", run + 1, qPrintable(rig.state().status()));
            return 1;
        }
        latencies << released.elapsed();
        std::printf("run %2d: %lld ms  %s\n", run + 1, static_cast<long long>(latencies.last()),
                    qPrintable(fieldText().mid(before.size())));
        if (run == 0 && !screenshot.isEmpty()) {
            QTest::qWait(200); // the overlay's last frame
            QProcess::execute(u"import"_qs, {u"-window"_qs, u"root"_qs, screenshot});
        }
        waitUntil([&] { return !rig.state().processing(); }, 10000);
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("%s field, %s: release → text, %d runs: p50 %lld ms, p90 %lld ms (min %lld, max %lld)\n",
                qPrintable(fieldKind), qPrintable(qEnvironmentVariable("PELKORA_IME_FRAMEWORK")), kRuns,
                static_cast<long long>(percentile(latencies, 50)),
                static_cast<long long>(percentile(latencies, 90)), static_cast<long long>(latencies.first()),
                static_cast<long long>(latencies.last()));
    return 0;
}
