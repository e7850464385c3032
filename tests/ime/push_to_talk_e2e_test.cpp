// Push-to-talk into another application, nothing faked: Fcitx5 with this
// build's module (tests/ime/ime-session), field_window as the application,
// the app's push-to-talk side with its real recorder on the virtual
// microphone, and pelkora-server. Hold the key in the field while speech
// plays, let go, and the polished text is typed there and kept in the history.
// Under IBus with this build's engine the rows that differ for it run (see
// CMakeLists.txt). In a session without any input method the same holds with
// the app's own key turned on, the text arriving by paste. Holds that are no dictation
// (a shortcut, a tap) leave no trace, and every hold ends, wherever the
// focus went and even with no release at all. Another key chosen in 设置
// dictates, and in the toggle mode a pause after speech ends the recording.

#include "features/push_to_talk/push_to_talk_state.h"
#include "field_window_process.h"
#include "native_side_calls.h"
#include "push_to_talk_rig.h"
#include "services/own_push_to_talk_key.h"
#include "services/settings_store.h"
#include "support/wait_for_task.h"

#include <QTest>

namespace {

const QString kKey = QString::number(kRightControl);
/// The X key code of the menu key, the key chosen in 设置 here.
constexpr int kMenu = 135;

} // namespace

class PushToTalkE2eTest : public QObject {
    Q_OBJECT

    PushToTalkRig m_rig;
    /// Each case's application, its field focused.
    std::unique_ptr<FieldWindowProcess> m_window;

private Q_SLOTS:
    void initTestCase() {
        const bool withoutInputMethod = qEnvironmentVariable("PELKORA_IME_FRAMEWORK") == u"none";
        const QString failure = m_rig.setUp(withoutInputMethod);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void init() {
        m_window = std::make_unique<FieldWindowProcess>();
        QVERIFY(m_window->start());
        QVERIFY2(m_window->focus(u"field"_qs), qPrintable(imeFocus()));
    }

    /// No key left down by a case that failed midway.
    void cleanup() {
        xdotool({u"keyup"_qs, kKey});
        m_window.reset();
    }

    void dictateIntoAnotherApplication() {
        FieldWindowProcess& window = *m_window;
        PushToTalkState& state = m_rig.state();

        QVERIFY(xdotool({u"keydown"_qs, kKey}));
        QTRY_VERIFY_WITH_TIMEOUT(state.listening(), 10000);
        QVERIFY(state.shown());
        QCOMPARE(state.status(), u"聆听中…"_qs);
        QVERIFY(m_rig.playSpeech());
        QVERIFY(xdotool({u"keyup"_qs, kKey}));

        QTRY_VERIFY_WITH_TIMEOUT(!state.processing() && !state.listening(), 30000);
        QVERIFY2(!state.failed(), qPrintable(state.status()));
        QCOMPARE(state.status(), u"已输入"_qs);

        const QList<HistoryItem> items = m_rig.store().loadHistory();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().mode(), u"dictation"_qs);
        QVERIFY(!items.first().resultText().isEmpty());
        QVERIFY2(window.waitForText(u"field"_qs, items.first().resultText()),
                 qPrintable(window.lines().join(u'\n')));
        // The key itself never reached the field.
        QCOMPARE(window.keyLines(kRightControl), QStringList());
    }

    /// The focus leaves for no window at all during the hold: the hold lasts
    /// until the key is let go, and the text goes to the clipboard.
    void focusLeftDuringHold() {
        FieldWindowProcess& window = *m_window;
        PushToTalkState& state = m_rig.state();
        const qsizetype saved = m_rig.store().loadHistory().size();

        QVERIFY(xdotool({u"keydown"_qs, kKey}));
        QTRY_VERIFY_WITH_TIMEOUT(state.listening(), 10000);
        window.send(u"focus nothing"_qs);
        QVERIFY(m_rig.playSpeech());
        QVERIFY(state.listening());
        QVERIFY(xdotool({u"keyup"_qs, kKey}));

        QTRY_VERIFY_WITH_TIMEOUT(!state.processing() && !state.listening(), 30000);
        QCOMPARE(state.status(), u"已复制，可粘贴"_qs);
        QCOMPARE(m_rig.store().loadHistory().size(), saved + 1);
    }

    /// A key pressed during the hold: a shortcut. Nothing is recorded, typed
    /// or saved, and the shortcut (Ctrl+A) reaches the field.
    void shortcutIsNoDictation() {
        FieldWindowProcess& window = *m_window;
        QVERIFY(xdotool({u"type"_qs, u"--delay"_qs, u"30"_qs, u"abc"_qs}));
        QVERIFY(window.waitForText(u"field"_qs, u"abc"_qs));
        PushToTalkState& state = m_rig.state();
        const qsizetype saved = m_rig.store().loadHistory().size();

        QVERIFY(xdotool({u"keydown"_qs, kKey}));
        QTRY_VERIFY_WITH_TIMEOUT(state.listening(), 10000);
        QVERIFY(xdotool({u"key"_qs, u"38"_qs}));
        QTRY_VERIFY(!state.listening() && !state.shown());
        QVERIFY(xdotool({u"keyup"_qs, kKey}));
        QVERIFY(xdotool({u"type"_qs, u"x"_qs}));
        QVERIFY2(window.waitForText(u"field"_qs, u"x"_qs), qPrintable(window.lines().join(u'\n')));
        QVERIFY(!state.processing() && !state.shown());
        QCOMPARE(m_rig.store().loadHistory().size(), saved);
    }

    /// A tap: no dictation, only the hint how to dictate.
    void tapIsNoDictation() {
        FieldWindowProcess& window = *m_window;
        PushToTalkState& state = m_rig.state();
        const qsizetype saved = m_rig.store().loadHistory().size();

        QVERIFY(xdotool({u"keydown"_qs, kKey, u"sleep"_qs, u"0.1"_qs, u"keyup"_qs, kKey}));
        QTRY_COMPARE_WITH_TIMEOUT(state.status(), u"按住说话"_qs, 10000);
        QTest::qWait(1000);
        QVERIFY(!state.listening() && !state.processing());
        QCOMPARE(m_rig.store().loadHistory().size(), saved);
        QCOMPARE(window.text(u"field"_qs), QString());
    }

    /// No release arrives in time: the recording ends by itself at the
    /// limit (set short here), is dictated, and says why it ended.
    void endsByItselfAtTheLimit() {
        waitForTask(m_rig.registry().settingsProvider().setPushToTalkLimitSeconds(2));
        const auto restore = qScopeGuard([this] {
            waitForTask(m_rig.registry().settingsProvider().setPushToTalkLimitSeconds(
                SettingsStore::kDefaultPushToTalkLimitSeconds));
        });
        PushToTalkState& state = m_rig.state();

        QVERIFY(xdotool({u"keydown"_qs, kKey}));
        QTRY_VERIFY_WITH_TIMEOUT(state.listening(), 10000);
        // Words longer than the limit: the backend refuses a recording without speech.
        QVERIFY(m_rig.playSpeech());
        QTRY_VERIFY_WITH_TIMEOUT(!state.listening(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!state.processing(), 30000);
        QVERIFY(xdotool({u"keyup"_qs, kKey}));
        QVERIFY2(state.status().contains(u"自动结束"_qs), qPrintable(state.status()));
    }

    /// The menu key chosen as the key (in 设置: the app's own key follows the
    /// setting, the module is asked as the settings screen asks it) dictates;
    /// Right Control is an ordinary key meanwhile. A key the desktop holds
    /// (the window manager binds Super+F2) is refused for the app's own key.
    void chosenKeyDictates() {
        SettingsStore& settings = m_rig.registry().settingsProvider();
        const bool module = qEnvironmentVariable("PELKORA_IME_FRAMEWORK") != u"none";
        if (!module) {
            QCOMPARE(m_rig.registry().ownPushToTalkKeyProvider().tryKey(u"F2"_qs),
                     u"F2 已被桌面或其他应用占用，按键未改"_qs);
        }
        waitForTask(settings.setPushToTalkKey(u"Menu"_qs));
        if (module) {
            QCOMPARE(call(u"setPushToTalkKey"_qs, {u"Menu"_qs}), QVariant(true));
        }
        const auto restore = qScopeGuard([&] {
            if (module) {
                call(u"setPushToTalkKey"_qs, {u"Control_R"_qs});
            }
            waitForTask(settings.setPushToTalkKey(u"Control_R"_qs));
        });
        FieldWindowProcess& window = *m_window;
        PushToTalkState& state = m_rig.state();
        const QString menu = QString::number(kMenu);

        QVERIFY(xdotool({u"key"_qs, kKey, u"38"_qs}));
        QVERIFY2(window.waitForText(u"field"_qs, u"a"_qs), qPrintable(window.lines().join(u'\n')));
        QCOMPARE(window.keyLines(kRightControl).size(), 2);

        QVERIFY(xdotool({u"keydown"_qs, menu}));
        QTRY_VERIFY_WITH_TIMEOUT(state.listening(), 10000);
        QVERIFY(m_rig.playSpeech());
        QVERIFY(xdotool({u"keyup"_qs, menu}));
        QTRY_VERIFY_WITH_TIMEOUT(!state.processing() && !state.listening(), 30000);
        QVERIFY2(!state.failed(), qPrintable(state.status()));
        const QString text = m_rig.store().loadHistory().first().resultText();
        QVERIFY2(window.waitForText(u"field"_qs, u"a"_qs + text), qPrintable(window.lines().join(u'\n')));
        QCOMPARE(window.keyLines(kMenu), QStringList());
    }

    /// The toggle mode: a press starts, silence before the speech does not
    /// end the recording, a pause of 2 s after it does, and the text arrives.
    void toggleModeEndsAfterAPause() {
        SettingsStore& settings = m_rig.registry().settingsProvider();
        waitForTask(settings.setPushToTalkToggles(true));
        const auto restore = qScopeGuard([&] { waitForTask(settings.setPushToTalkToggles(false)); });
        FieldWindowProcess& window = *m_window;
        PushToTalkState& state = m_rig.state();

        QVERIFY(xdotool({u"key"_qs, kKey}));
        QTRY_VERIFY_WITH_TIMEOUT(state.listening(), 10000);
        QTest::qWait(2500);
        QVERIFY(state.listening());
        QVERIFY(m_rig.playSpeech());
        QTRY_VERIFY_WITH_TIMEOUT(!state.listening(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!state.processing(), 30000);
        QVERIFY2(!state.failed(), qPrintable(state.status()));
        const QString text = m_rig.store().loadHistory().first().resultText();
        QVERIFY2(window.waitForText(u"field"_qs, text), qPrintable(window.lines().join(u'\n')));
    }
};

QTEST_MAIN(PushToTalkE2eTest)
#include "push_to_talk_e2e_test.moc"
