// Push-to-talk as the input-method side drives it (key down, key up), against
// a fake recorder, a scripted backend, a collecting text channel and a real store.

#include "dictation_rig.h"
#include "features/push_to_talk/push_to_talk_state.h"
#include "ime_contract.h"
#include "services/audio_recorder_service.h"
#include "services/input_method_setup.h"
#include "services/settings_store.h"
#include "support/fake_global_key.h"
#include "support/foreign_bus_peer.h"
#include "support/wait_for_task.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray kRecognition = R"({"raw_text":"嗯 明天 三点 开会","provider":"mock"})";
const QByteArray kPolish = R"({"polished":"明天三点开会。","changes":[],"provider":"rules"})";

/// A state on its own registry, as the overlay makes it.
struct Overlay {
    explicit Overlay(DictationRig& rig, ServiceRegistry::Overrides overrides = {})
        : registry(withRig(rig, std::move(overrides)))
        , state(new PushToTalkState) {
        state->setRegistry(&registry);
    }
    ~Overlay() { delete state; }

    /// The rig's services, with @p extra's in addition.
    static ServiceRegistry::Overrides withRig(DictationRig& rig, ServiceRegistry::Overrides extra) {
        ServiceRegistry::Overrides overrides = rig.overrides();
        overrides.settings = std::move(extra.settings);
        overrides.globalKey = std::move(extra.globalKey);
        return overrides;
    }

    ServiceRegistry registry;
    QPointer<PushToTalkState> state;
};

/// Overrides with the settings kept in @p dir.
ServiceRegistry::Overrides settingsIn(const QTemporaryDir& dir) {
    ServiceRegistry::Overrides overrides;
    overrides.settings = [&dir] {
        return std::make_unique<SettingsStore>(dir.filePath(u"settings.json"_qs));
    };
    return overrides;
}

/// An overlay in the toggle mode, one dictation's answers queued and the
/// text reported as typed.
struct Toggling {
    Toggling()
        : overlay(prepared(rig), settingsIn(dir)) {
        waitForTask(overlay.registry.settingsProvider().setPushToTalkToggles(true));
    }

    static DictationRig& prepared(DictationRig& rig) {
        rig.typesNatively = true;
        rig.answerDictation(kRecognition, kPolish);
        return rig;
    }

    DictationRig rig;
    QTemporaryDir dir;
    Overlay overlay;
};

} // namespace

class PushToTalkStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onlyTheNativeSideStartsIt_data() {
        QTest::addColumn<bool>("foreign");
        QTest::newRow("a native side of this build") << false;
        QTest::newRow("another program holding its name") << true;
    }

    /// Any program may claim the native side's name and send pushToTalk: only
    /// a native side's opens the microphone, and the app says who holds it.
    void onlyTheNativeSideStartsIt() {
        QFETCH(bool, foreign);
        const QString name = QString::fromLatin1(pelkora::ime::kService);
        DictationRig rig;
        Overlay overlay(rig);
        InputMethodSetup setup;

        ForeignBusPeer squatter;
        QDBusConnection native = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"native"_qs);
        const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(u"native"_qs); });
        if (foreign) {
            QVERIFY(squatter.hold(name, true));
        } else {
            QVERIFY(native.registerService(name));
        }
        const auto pressed = [&] {
            if (!foreign) {
                QDBusMessage signal = QDBusMessage::createSignal(
                    QString::fromLatin1(pelkora::ime::kPath), QString::fromLatin1(pelkora::ime::kInterface),
                    QString::fromLatin1(pelkora::ime::kPushToTalk));
                signal << true;
                native.send(signal);
            }
            return overlay.state->listening();
        };
        if (foreign) {
            // Once the app has looked at the holder, the squatter keeps pressing for a second.
            QTRY_COMPARE(setup.state(), InputMethodSetup::State::ForeignOwner);
            QVERIFY(!QTest::qWaitFor(pressed, 1000));
            QVERIFY(rig.recorderCalls.isEmpty());
            QVERIFY2(setup.statusText().startsWith(u"另一个程序占用了语音模块的名称"_qs),
                     qPrintable(setup.statusText()));
        } else {
            // The native side presses until it is heard.
            QVERIFY(QTest::qWaitFor(pressed, 10000));
            QVERIFY(!rig.recorderCalls.isEmpty());
            QVERIFY(setup.state() != InputMethodSetup::State::ForeignOwner);
        }
    }

    void outcome_data() {
        QTest::addColumn<bool>("typesNatively");
        QTest::addColumn<int>("recognitionStatus");
        QTest::addColumn<QByteArray>("recognition");
        QTest::addColumn<int>("polishStatus");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<int>("saved");

        const QStringList polished{u"明天三点开会。"_qs};
        QTest::newRow("typed into the field")
            << true << 200 << kRecognition << 200 << "已输入" << polished << 1;
        QTest::newRow("no field takes it: clipboard")
            << false << 200 << kRecognition << 200 << "已复制，可粘贴" << polished << 1;
        QTest::newRow("blank recognition")
            << true << 200 << QByteArray(R"({"raw_text":"  "})") << 200
            << "未识别到有效语音，请靠近麦克风再说一遍。" << QStringList() << 0;
        QTest::newRow("polish fails") << true << 200 << kRecognition << 500 << "" << QStringList() << 0;
        QTest::newRow("no speech heard: the backend's sentence")
            << true << 422 << QByteArray(R"({"detail":"没有听到说话，请靠近麦克风再试一次。"})") << 200
            << "没有听到说话，请靠近麦克风再试一次。" << QStringList() << 0;
    }

    /// Key down, hold, key up: what is typed, what the overlay says, what is saved.
    void outcome() {
        QFETCH(bool, typesNatively);
        QFETCH(int, recognitionStatus);
        QFETCH(QByteArray, recognition);
        QFETCH(int, polishStatus);
        QFETCH(QString, status);
        QFETCH(QStringList, typed);
        QFETCH(int, saved);

        DictationRig rig;
        rig.typesNatively = typesNatively;
        rig.server.enqueue(ScriptedHttpServer::Response::json(recognitionStatus, recognition));
        rig.server.enqueue(ScriptedHttpServer::Response::json(polishStatus, kPolish));
        Overlay overlay(rig);
        PushToTalkState& state = *overlay.state;

        state.press();
        QVERIFY(state.shown());
        QCOMPARE(state.status(), u"聆听中…"_qs);
        QTRY_VERIFY(state.listening());
        QTest::qWait(PushToTalkState::kMinimumHoldMs);
        state.release();
        QTRY_VERIFY(!state.processing() && !state.listening());

        QCOMPARE(rig.committed, typed);
        QCOMPARE(rig.store.loadHistory().size(), saved);
        QCOMPARE(state.failed(), typed.isEmpty());
        if (!status.isEmpty()) {
            QCOMPARE(state.status(), status);
        } else {
            // A backend failure shows its one user-facing message.
            QVERIFY(!state.status().isEmpty() && state.status() != u"识别中…");
        }
        QVERIFY(state.shown());
        QCOMPARE(rig.recorderCalls.count(u"stop"_qs), 1);
    }

    /// The key is let go before the recorder has started (a slow device):
    /// the dictation still runs once the recorder is up.
    void releaseWhileStarting() {
        DictationRig rig;
        rig.typesNatively = true;
        rig.answerDictation(kRecognition, kPolish);
        rig.recorder.startGate.closed = true;
        Overlay overlay(rig);

        overlay.state->press();
        QTest::qWait(PushToTalkState::kMinimumHoldMs);
        overlay.state->release();
        QVERIFY(!overlay.state->listening());
        rig.recorder.startGate.open();
        QTRY_COMPARE(rig.committed, QStringList{u"明天三点开会。"_qs});
        QCOMPARE(overlay.state->status(), u"已输入"_qs);
    }

    void notADictation_data() {
        QTest::addColumn<bool>("recorderSlow");
        QTest::addColumn<bool>("shortcut");
        QTest::addColumn<QString>("status");

        QTest::newRow("shortcut") << false << true << "";
        QTest::newRow("shortcut while the recorder starts") << true << true << "";
        QTest::newRow("tap") << false << false << "按住说话";
        QTest::newRow("tap while the recorder starts") << true << false << "按住说话";
    }

    /// A hold that was a shortcut, or a tap: the recording is thrown away,
    /// nothing is uploaded, typed or saved, and the microphone is closed.
    void notADictation() {
        QFETCH(bool, recorderSlow);
        QFETCH(bool, shortcut);
        QFETCH(QString, status);

        DictationRig rig;
        rig.answerDictation(kRecognition, kPolish);
        rig.recorder.startGate.closed = recorderSlow;
        Overlay overlay(rig);
        PushToTalkState& state = *overlay.state;

        state.press();
        if (!recorderSlow) {
            QTRY_VERIFY(state.listening());
        }
        shortcut ? state.drop() : state.release();
        rig.recorder.startGate.open();
        QTRY_VERIFY(!overlay.registry.audioRecorderProvider().recording() &&
                    rig.recorderCalls.contains(u"stop"));
        QTest::qWait(100);

        QVERIFY(!state.listening() && !state.processing());
        QCOMPARE(state.shown(), !status.isEmpty());
        if (!status.isEmpty()) {
            QCOMPARE(state.status(), status);
        }
        QVERIFY(!state.failed());
        QCOMPARE(rig.server.requests().size(), 0);
        QCOMPARE(rig.committed, QStringList());
        QCOMPARE(rig.store.loadHistory().size(), 0);

        // The next hold dictates as usual.
        state.press();
        QTRY_VERIFY(state.listening());
        QTest::qWait(PushToTalkState::kMinimumHoldMs);
        state.release();
        QTRY_COMPARE(rig.committed, QStringList{u"明天三点开会。"_qs});
    }

    void endsByItselfAtTheLimit_data() {
        QTest::addColumn<bool>("toggles");
        QTest::addColumn<QString>("status");
        QTest::newRow("held") << false << "已输入（按键 1 秒未松开，录音已自动结束）";
        QTest::newRow("toggled, no second press") << true << "已输入（录音已达 1 秒，已自动结束）";
    }

    /// No release (or second press) is ever seen: the recording ends by
    /// itself at the user's limit, is dictated as usual, and the outcome says
    /// why it ended.
    void endsByItselfAtTheLimit() {
        QFETCH(bool, toggles);
        QFETCH(QString, status);
        DictationRig rig;
        rig.typesNatively = true;
        rig.answerDictation(kRecognition, kPolish);
        QTemporaryDir dir;
        Overlay overlay(rig, settingsIn(dir));
        waitForTask(overlay.registry.settingsProvider().setPushToTalkLimitSeconds(1));
        waitForTask(overlay.registry.settingsProvider().setPushToTalkToggles(toggles));

        overlay.state->press();
        if (toggles) {
            overlay.state->release();
        }
        QTRY_VERIFY(overlay.state->listening());
        QTRY_COMPARE_WITH_TIMEOUT(rig.committed, QStringList{u"明天三点开会。"_qs}, 5000);
        QCOMPARE(overlay.state->status(), status);
        QCOMPARE(rig.store.loadHistory().size(), 1);
        // The release that comes at last changes nothing.
        overlay.state->release();
        QCOMPARE(rig.server.requests().size(), 2);
    }

    /// The toggle mode: a press starts, its release changes nothing, the next
    /// press ends the recording (its release changes nothing either), and the
    /// dictation runs as usual; a quick second press while the recorder still
    /// starts ends it once it has started.
    void toggleByPresses_data() {
        QTest::addColumn<bool>("recorderSlow");
        QTest::newRow("recorder up") << false;
        QTest::newRow("second press while the recorder starts") << true;
    }
    void toggleByPresses() {
        QFETCH(bool, recorderSlow);
        Toggling toggling;
        DictationRig& rig = toggling.rig;
        rig.recorder.startGate.closed = recorderSlow;
        PushToTalkState& state = *toggling.overlay.state;

        state.press();
        state.release();
        if (!recorderSlow) {
            QTRY_VERIFY(state.listening());
            QTest::qWait(PushToTalkState::kMinimumHoldMs);
            QVERIFY(state.listening());
        }
        state.press();
        rig.recorder.startGate.open();
        state.release();
        QTRY_COMPARE(rig.committed, QStringList{u"明天三点开会。"_qs});
        QCOMPARE(state.status(), u"已输入"_qs);
        QCOMPARE(rig.recorderCalls.count(u"stop"_qs), 1);
        QCOMPARE(rig.store.loadHistory().size(), 1);
    }

    /// While listening the line shown says how loud the microphone hears,
    /// in either mode; once the key is let go, only the status.
    void levelWhileListening() {
        DictationRig rig;
        rig.answerDictation(kRecognition, kPolish);
        Overlay overlay(rig);
        PushToTalkState& state = *overlay.state;

        state.press();
        QTRY_VERIFY(state.listening());
        QCOMPARE(state.statusLine(), u"聆听中… □□□□□"_qs);
        rig.recorder.peak = 0.3F; // speech: −10 dBFS
        QTRY_COMPARE(state.statusLine(), u"聆听中… ■■■■□"_qs);
        QTest::qWait(PushToTalkState::kMinimumHoldMs);
        state.release();
        QTRY_VERIFY(!state.listening());
        QCOMPARE(state.statusLine(), state.status());
    }

    /// In the toggle mode, silence before any speech keeps the recording
    /// going, and so does a sound too short to be speech; a pause after
    /// speech (2 s, 600 ms here) ends it, and the dictation runs.
    void toggleEndsAfterAPause() {
        Toggling toggling;
        DictationRig& rig = toggling.rig;
        PushToTalkState& state = *toggling.overlay.state;
        constexpr std::chrono::milliseconds kPause{600};
        state.setToggleSilence(kPause);

        state.press();
        state.release();
        QTRY_VERIFY(state.listening());
        rig.recorder.peak = 0.5F; // a click
        QTest::qWait(100);
        rig.recorder.peak = 0;
        QTest::qWait(int(kPause.count()) + 400);
        QVERIFY(state.listening());

        rig.recorder.peak = 0.3F; // speech
        QTest::qWait(600);
        rig.recorder.peak = 0.001F; // the quiet of the room
        QElapsedTimer pause;
        pause.start();
        QTRY_VERIFY_WITH_TIMEOUT(!state.listening(), 4000);
        QVERIFY2(pause.elapsed() >= kPause.count() * 9 / 10, qPrintable(QString::number(pause.elapsed())));
        QTRY_COMPARE(rig.committed, QStringList{u"明天三点开会。"_qs});
    }

    void sounds_data() {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("on, the default")
            << true << QStringList{"start", "mute", "cue start", "cue stop", "stop"};
        QTest::newRow("turned off") << false << QStringList{"start", "stop"};
    }

    /// A sound says that the microphone opened, once it has (what the
    /// microphone hears meanwhile is kept out of the recording), and another
    /// that it closed, as the recording ends; none when turned off.
    void sounds() {
        QFETCH(bool, on);
        QFETCH(QStringList, calls);
        DictationRig rig;
        rig.answerDictation(kRecognition, kPolish);
        QTemporaryDir dir;
        Overlay overlay(rig, settingsIn(dir));
        waitForTask(overlay.registry.settingsProvider().setPushToTalkSounds(on));

        overlay.state->press();
        QTRY_VERIFY(overlay.state->listening());
        QTest::qWait(PushToTalkState::kMinimumHoldMs);
        overlay.state->release();
        QTRY_COMPARE(rig.committed, QStringList{u"明天三点开会。"_qs});
        QCOMPARE(rig.recorderCalls, calls);
    }

    /// The overlay goes away while the recorder is still starting: once it
    /// has started, it is cancelled, not left recording.
    void goneWhileStarting() {
        DictationRig rig;
        rig.recorder.startGate.closed = true;
        Overlay overlay(rig);

        overlay.state->press();
        delete overlay.state;
        rig.recorder.startGate.open();
        QTRY_COMPARE(rig.recorderCalls.count(u"stop"_qs), 1);
        QVERIFY(!rig.recorder.recording());
    }

    /// The key is ignored while the dictation screen or the workbench records:
    /// the one recorder is theirs.
    void ignoredWhileAnotherRecordingRuns() {
        DictationRig rig;
        Overlay overlay(rig);
        waitForTask(overlay.registry.audioRecorderProvider().start());
        const QStringList calls = rig.recorderCalls;

        overlay.state->press();
        overlay.state->release();
        QTest::qWait(50);
        QVERIFY(!overlay.state->shown());
        QCOMPARE(rig.recorderCalls, calls);
        QVERIFY(rig.recorder.recording());
    }

    /// Where no input method runs, the app's own key, once turned on, drives
    /// the same dictation; the text goes where a paste can take it.
    void ownKeyDictates() {
        DictationRig rig;
        rig.answerDictation(kRecognition, kPolish);
        QTemporaryDir dir;
        FakeGlobalKey* key = nullptr;
        ServiceRegistry::Overrides overrides = settingsIn(dir);
        overrides.globalKey = [&key] {
            auto made = std::make_unique<FakeGlobalKey>();
            key = made.get();
            return made;
        };
        Overlay overlay(rig, std::move(overrides));
        overlay.state->componentComplete();
        QVERIFY(key);
        QCOMPARE(key->grabbed, QString());

        waitForTask(overlay.registry.settingsProvider().setOwnPushToTalkKey(true));
        QCOMPARE(key->grabbed, u"Control_R"_qs);
        Q_EMIT key->pressed();
        QTRY_VERIFY(overlay.state->listening());
        QTest::qWait(PushToTalkState::kMinimumHoldMs);
        Q_EMIT key->released();
        QTRY_COMPARE(rig.committed, QStringList{u"明天三点开会。"_qs});
        QTRY_COMPARE(overlay.state->status(), u"已复制，可粘贴"_qs);
    }
};

QTEST_MAIN(PushToTalkStateTest)
#include "push_to_talk_state_test.moc"
