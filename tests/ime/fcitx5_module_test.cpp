// The Fcitx5 module as another application meets it: Fcitx5 runs with the
// module from this build (tests/ime/ime-session), field_window is the
// application, and the test calls the module over D-Bus and presses keys
// with xdotool.

#include "field_window_process.h"
#include "native_side_calls.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

class Fcitx5ModuleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().interface()->isServiceRegistered(kNativeSideService),
                 "The module does not own its name: run this test through tests/ime/ime-session.");
    }

    void commitText_data() {
        addCommitTextRows();
        QTest::newRow("button focused") << "button" << QVariant(textMap(u"丢失"_qs)) << "false"
                                        << "";
    }

    /// What the module answers, and what the application's field receives.
    void commitText() { checkCommitTextRow(); }

    /// The key is reported once per hold and never reaches the field; a key
    /// repeating, and a release at once followed by a press, are not releases.
    void pushToTalkKey() {
        FieldWindowProcess window;
        QVERIFY(window.start());
        QVERIFY(window.focus(u"field"_qs));
        checkPushToTalkHold(window);
    }

    void fieldGoneBetweenPressAndRelease_data() {
        QTest::addColumn<QString>("focusAfter");
        QTest::addColumn<QString>("answer");
        QTest::newRow("another field focused") << "other"
                                               << "true";
        QTest::newRow("nothing focused") << "nothing"
                                         << "false";
    }

    /// The field where the key went down is closed while the key is held: the
    /// text goes to the field focused at release, or nowhere.
    void fieldGoneBetweenPressAndRelease() {
        QFETCH(QString, focusAfter);
        QFETCH(QString, answer);

        FieldWindowProcess window;
        QVERIFY(window.start());
        QVERIFY(window.focus(u"field"_qs));
        PushToTalkSignals pushToTalk;
        const QString key = QString::number(kRightControl);
        QVERIFY(xdotool({u"keydown"_qs, key}));
        QTRY_COMPARE(pushToTalk.received, QList<bool>{true});

        window.send(u"close main"_qs);
        QVERIFY2(window.focus(focusAfter), qPrintable(fcitx5Focus()));
        QVERIFY(xdotool({u"keyup"_qs, key}));
        // With no field left the release cannot arrive: losing focus ends the hold.
        QTRY_COMPARE(pushToTalk.received, (QList<bool>{true, false}));

        // The window manager may hand the focus on a moment after the hold ends:
        // settle it again, so the commit meets the focus this row is about.
        QVERIFY2(window.focus(focusAfter), qPrintable(fcitx5Focus()));
        const QString focusAtCommit = fcitx5Focus();
        QVERIFY2(callCommitText(textMap(u"你好"_qs)) == answer,
                 qPrintable(u"Fcitx5's focus: "_qs + focusAtCommit));
        if (answer == u"true") {
            QVERIFY(window.waitForText(u"other"_qs, u"你好"_qs));
        }
        QCOMPARE(window.keyLines(kRightControl), QStringList());
    }
};

QTEST_GUILESS_MAIN(Fcitx5ModuleTest)
#include "fcitx5_module_test.moc"
