// Push-to-talk latency: from letting go of the key in another application's
// field to the polished text in that field, with pelkora-server on loopback
// (its mock recognition and rule-based polishing), the real recorder on the
// virtual microphone and Fcitx5 with this build's module, or IBus with this
// build's engine — or, in a session without any input method, the app's own
// key and a paste. Twenty dictations of a 5-s sentence; prints each figure
// (and when the app heard the release), p50 and p90. The key is pressed and
// let go through XTest from here, so the clock starts as the release goes
// to the X server.
//
// Run inside the test session:
//   scripts/test-env tests/ime/ime-session fcitx5 build/dev/ime/fcitx5/share \
//       build/dev/bench/ime/bench_push_to_talk_latency [--field qt|gtk|xim] [--screenshot FILE]
//   scripts/test-env tests/ime/ime-session ibus build/dev/ime/ibus/component \
//       build/dev/bench/ime/bench_push_to_talk_latency [--field qt|gtk]
//   scripts/test-env tests/ime/ime-session none - build/dev/bench/ime/bench_push_to_talk_latency
// --field chooses the application: field_window (Qt, the default), a GTK 3
// entry, or the same GTK entry talking to the input method over XIM.
// --screenshot NAME takes two pictures of the screen in the first dictation:
// NAME-listening.png while the speech plays, NAME-typed.png once the text is
// in the field, the status (at the cursor or in the overlay) still up. Add
// PELKORA_FCITX5_ADDONS=classicui for Fcitx5 to draw its input panel.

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
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <xcb/xtest.h>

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
        if (!m_process.waitForStarted(10000)) {
            return false;
        }
        // The input method hears of the focus a moment after the window gets
        // it, and now and then not at all until the focus comes again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (xdotool({u"search"_qs, u"--sync"_qs, u"--name"_qs, u"^gtk_field$"_qs, u"windowactivate"_qs,
                         u"--sync"_qs}) &&
                waitUntil([] { return imeFocus() != u"none"; }, 3000)) {
                return true;
            }
            xdotool({u"search"_qs, u"--name"_qs, u"^gtk_field$"_qs, u"windowminimize"_qs, u"--sync"_qs});
        }
        return false;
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

/// Presses and lets go of one key through XTest, as a keyboard would.
class Keyboard {
public:
    Keyboard()
        : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~Keyboard() { xcb_disconnect(m_connection); }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    [[nodiscard]] bool connected() const { return !xcb_connection_has_error(m_connection); }
    /// Sends the key @p code down or up and waits until the server has it.
    void send(int code, bool down) {
        xcb_test_fake_input(m_connection, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, uint8_t(code),
                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_connection_t* m_connection;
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
    if (const QString failure = rig.setUp(withoutInputMethod, u"明天下午三点开会，请准时参加。"_qs);
        !failure.isEmpty()) {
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
    Keyboard keyboard;
    if (!keyboard.connected()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    QElapsedTimer released;
    qint64 heardAfter = -1;
    QObject::connect(&rig.state(), &PushToTalkState::changed, [&] {
        if (released.isValid() && heardAfter < 0 && !rig.state().listening()) {
            heardAfter = released.elapsed();
        }
    });
    QList<qint64> latencies;
    for (int run = 0; run < kRuns; ++run) {
        const QString before = fieldText();
        released.invalidate();
        heardAfter = -1;
        keyboard.send(kRightControl, true);
        if (run == 0 && !screenshot.isEmpty()) {
            // Mid-sentence, the level lit; taken aside so that the app's loop runs on.
            QTimer::singleShot(2500, [&] {
                QProcess::startDetached(u"import"_qs,
                                        {u"-window"_qs, u"root"_qs, screenshot + u"-listening.png"_qs});
            });
        }
        if (!waitUntil([&] { return rig.state().listening(); }, 10000) || !rig.playSpeech()) {
            std::fprintf(stderr, "run %d: no recording\n", run + 1);
            return 1;
        }
        released.start();
        keyboard.send(kRightControl, false);
        if (!waitUntil([&] { return fieldText() != before; }, 30000)) {
            std::fprintf(stderr, "run %d: no text (%s)\n", run + 1, qPrintable(rig.state().status()));
            return 1;
        }
        latencies << released.elapsed();
        std::printf("run %2d: %lld ms (release heard after %lld ms)  %s\n", run + 1,
                    static_cast<long long>(latencies.last()), static_cast<long long>(heardAfter),
                    qPrintable(fieldText().mid(before.size())));
        if (run == 0 && !screenshot.isEmpty()) {
            QTest::qWait(200); // the overlay's last frame
            QProcess::execute(u"import"_qs, {u"-window"_qs, u"root"_qs, screenshot + u"-typed.png"_qs});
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
