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
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("typed");

        const QString invalid = u"org.freedesktop.DBus.Error.InvalidArgs"_qs;
        QTest::newRow("field focused") << "field" << QVariant(textMap(u"明天下午三点开会。"_qs)) << "true"
                                       << "明天下午三点开会。";
        QTest::newRow("other entries are ignored")
            << "field" << QVariant(QVariantMap{{u"lang"_qs, 5}, {u"text"_qs, u" a b "_qs}}) << "true"
            << " a b ";
        QTest::newRow("empty text types nothing") << "field" << QVariant(textMap({})) << "false"
                                                  << "";
        QTest::newRow("button focused") << "button" << QVariant(textMap(u"丢失"_qs)) << "false"
                                        << "";
        QTest::newRow("no focus") << "nothing" << QVariant(textMap(u"丢失"_qs)) << "false"
                                  << "";
        QTest::newRow("map without text")
            << "field" << QVariant(QVariantMap{{u"txt"_qs, u"x"_qs}}) << invalid << "";
        QTest::newRow("text not a string")
            << "field" << QVariant(QVariantMap{{u"text"_qs, 5}}) << invalid << "";
        QTest::newRow("not a map") << "field" << QVariant(u"x"_qs) << invalid << "";
        QTest::newRow("text too long")
            << "field" << QVariant(textMap(QString(300 * 1024, u'x'))) << invalid << "";
    }

    /// What the module answers, and what the application's field receives.
    void commitText() {
        QFETCH(QString, focus);
        QFETCH(QVariant, argument);
        QFETCH(QString, answer);
        QFETCH(QString, typed);

        FieldWindowProcess window;
        QVERIFY(window.start());
        QVERIFY2(window.focus(focus), qPrintable(fcitx5Focus()));
        QCOMPARE(callCommitText(argument), answer);
        if (typed.isEmpty()) {
            // Whatever might have been typed has arrived by now.
            QTest::qWait(300);
            QCOMPARE(window.text(u"field"_qs), QString());
        } else {
            QVERIFY2(window.waitForText(u"field"_qs, typed), qPrintable(window.lines().join(u'\n')));
        }
    }

    /// The key is reported once per hold and never reaches the field; a key
    /// repeating, and a release at once followed by a press, are not releases.
    void pushToTalkKey() {
        FieldWindowProcess window;
        QVERIFY(window.start());
        QVERIFY(window.focus(u"field"_qs));
        PushToTalkSignals pushToTalk;
        const QString key = QString::number(kRightControl);

        QVERIFY(xdotool({u"keydown"_qs, key}));
        QTRY_COMPARE(pushToTalk.received, QList<bool>{true});
        QVERIFY(xdotool({u"keydown"_qs, key}));
        QVERIFY(xdotool({u"keyup"_qs, key, u"keydown"_qs, key}));
        QTest::qWait(300);
        QCOMPARE(pushToTalk.received, QList<bool>{true});
        QVERIFY(xdotool({u"keyup"_qs, key}));
        QTRY_COMPARE(pushToTalk.received, (QList<bool>{true, false}));

        // Other keys still reach the field: the key lines below would show the key.
        QVERIFY(xdotool({u"key"_qs, u"38"_qs}));
        QVERIFY(window.waitForText(u"field"_qs, u"a"_qs));
        QCOMPARE(window.keyLines(kRightControl), QStringList());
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
