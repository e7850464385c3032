// The IBus engine as another application meets it: IBus runs with the engine
// from this build as its active engine (tests/ime/ime-session ibus),
// field_window is the application, and the test calls the engine's native
// side over D-Bus and presses keys with xdotool.

#include "field_window_process.h"
#include "native_side_calls.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QTest>

class IbusEngineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().interface()->isServiceRegistered(kNativeSideService),
                 "The engine does not own its name: run this test through tests/ime/ime-session ibus.");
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

    /// What the engine answers, and what the application's field receives.
    void commitText() {
        QFETCH(QString, focus);
        QFETCH(QVariant, argument);
        QFETCH(QString, answer);
        QFETCH(QString, typed);

        FieldWindowProcess window;
        QVERIFY(window.start());
        QVERIFY2(window.focus(focus), qPrintable(ibusFocus()));
        QString got = callCommitText(argument);
        // The engine hears of a focus a moment after IBus gives it and says
        // false until then, typing nothing: a false answer may be asked again.
        for (QDeadlineTimer deadline(5000); answer == u"true" && got == u"false" && !deadline.hasExpired();) {
            QTest::qWait(50);
            got = callCommitText(argument);
        }
        QCOMPARE(got, answer);
        if (typed.isEmpty()) {
            // Whatever might have been typed has arrived by now.
            QTest::qWait(300);
            QCOMPARE(window.text(u"field"_qs), QString());
        } else {
            // Typed exactly once.
            QVERIFY2(window.waitForText(u"field"_qs, typed), qPrintable(window.lines().join(u'\n')));
        }
    }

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

        // The next key reaches the field again; the key lines would show the held one.
        QVERIFY(xdotool({u"key"_qs, u"38"_qs}));
        QVERIFY(window.waitForText(u"field"_qs, u"a"_qs));
        QCOMPARE(window.keyLines(kRightControl), QStringList());
    }
};

QTEST_GUILESS_MAIN(IbusEngineTest)
#include "ibus_engine_test.moc"
