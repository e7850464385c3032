// The IBus engine as another application meets it: IBus runs with the engine
// from this build as its active engine (tests/ime/ime-session ibus),
// field_window is the application, and the test calls the engine's native
// side over D-Bus and presses keys with xdotool.

#include "field_window_process.h"
#include "native_side_calls.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

class IbusEngineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().interface()->isServiceRegistered(kNativeSideService),
                 "The engine does not own its name: run this test through tests/ime/ime-session ibus.");
        QVERIFY2(actAsTheApp(), "this test could not own the app's name");
    }

    /// No key left down by a case that failed midway.
    void cleanup() { xdotool({u"keyup"_qs, QString::number(kRightControl)}); }

    /// The key is the app's choice: the engine keeps none and says so ("")
    /// until the app names one (the other cases hold the default meanwhile);
    /// the named key counts at once, the old one is an ordinary key again,
    /// and a key that would type or edit is refused.
    void keyIsTheAppsChoice() {
        QCOMPARE(call(u"pushToTalkKey"_qs).toString(), QString());
        checkChangedKey();
        for (const QString& refused : {u"a"_qs, u"BackSpace"_qs, u"NoSuchKey"_qs, QString(100, u'F')}) {
            QCOMPARE(call(u"setPushToTalkKey"_qs, {refused}), QVariant(false));
        }
        QCOMPARE(call(u"setPushToTalkKey"_qs, {5}), QVariant(u"org.freedesktop.DBus.Error.InvalidArgs"_qs));
        QCOMPARE(call(u"pushToTalkKey"_qs).toString(), u"F2"_qs);
        QCOMPARE(call(u"setPushToTalkKey"_qs, {u"Control_R"_qs}), QVariant(true));
    }

    /// The engine serves the whole contract, with its names and types.
    void followsTheContract() {
        using namespace pelkora::ime;
        checkContract({kCommitText, kOpenImeSettings, kShowStatus, kPushToTalkKey, kSetPushToTalkKey,
                       kPushToTalk, kPushToTalkDropped, kPushToTalkKeyChanged});
    }

    void refusedToAnyoneButTheApp_data() {
        using namespace pelkora::ime;
        addForeignCallerRows({kCommitText, kOpenImeSettings, kShowStatus, kSetPushToTalkKey});
    }

    /// Only the app types, shows, changes the key or opens windows.
    void refusedToAnyoneButTheApp() { checkForeignCallerRow(); }

    /// However often the app asks, one settings window is open at a time.
    void settingsOpenOnce() { checkSettingsOpenOnce(); }

    void commitText_data() { addCommitTextRows(); }

    /// What the engine answers, and what the application's field receives.
    void commitText() { checkCommitTextRow(); }

    /// The engine is the active one, so every other key must reach the field
    /// as if it were not there: letters, editing keys and shortcuts.
    void otherKeysPassThrough() {
        FieldWindowProcess window;
        QVERIFY(window.start());
        QVERIFY2(window.focus(u"field"_qs), qPrintable(ibusFocus()));

        QVERIFY(xdotool({u"type"_qs, u"--delay"_qs, u"30"_qs, u"Hello, World"_qs}));
        QVERIFY2(window.waitForText(u"field"_qs, u"Hello, World"_qs), qPrintable(window.lines().join(u'\n')));
        QVERIFY(xdotool({u"key"_qs, u"BackSpace"_qs, u"Home"_qs, u"Delete"_qs}));
        QVERIFY2(window.waitForText(u"field"_qs, u"ello, Worl"_qs), qPrintable(window.lines().join(u'\n')));
        // Left Control is no push-to-talk key: Ctrl+A selects all, "x" replaces it.
        QVERIFY(xdotool({u"key"_qs, u"ctrl+a"_qs, u"x"_qs}));
        QVERIFY2(window.waitForText(u"field"_qs, u"x"_qs), qPrintable(window.lines().join(u'\n')));
    }

    /// The key is reported once per hold and never reaches the field; a key
    /// repeating, and a release at once followed by a press, are not releases.
    void pushToTalkKey() {
        FieldWindowProcess window;
        QVERIFY(window.start());
        QVERIFY2(window.focus(u"field"_qs), qPrintable(ibusFocus()));
        checkPushToTalkHold(window);
    }

    void showStatus_data() { addShowStatusRows(); }

    /// The push-to-talk status at the cursor: what the native side answers.
    void showStatus() { checkShowStatusRow(); }

    /// A key pressed during a hold makes it a shortcut: dropped, and the
    /// shortcut reaches the field.
    void shortcutIsNoHold() { checkShortcutHold(); }

    void focusMovedDuringHold_data() { addFocusMovedRows(); }

    /// Wherever the focus goes during a hold, the release ends it.
    void focusMovedDuringHold() { checkFocusMovedDuringHold(); }
};

QTEST_GUILESS_MAIN(IbusEngineTest)
#include "ibus_engine_test.moc"
