// The Fcitx5 module as another application meets it: Fcitx5 runs with the
// module from this build (tests/ime/ime-session), field_window is the
// application, and the test calls the module over D-Bus and presses keys
// with xdotool.

#include "field_window_process.h"
#include "native_side_calls.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

/// The module's saved configuration (Fcitx5 writes it under XDG_CONFIG_HOME).
QString savedConfiguration() {
    return fileText(qEnvironmentVariable("XDG_CONFIG_HOME") + u"/fcitx5/conf/pelkora.conf"_qs);
}

/// Waits until Fcitx5 reports a focused field of another program than
/// field_window (the one titled @p title). Against the focus race, focus
/// moves to @p away and back to that window when it does not show.
bool focusOtherProgram(const QString& title, FieldWindowProcess& away) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) {
            away.focus(u"other"_qs);
            xdotool({u"search"_qs, u"--sync"_qs, u"--name"_qs, u'^' + title + u'$', u"windowactivate"_qs});
        }
        QDeadlineTimer deadline(3000);
        while (!deadline.hasExpired()) {
            if (fcitx5Focus() == u"another program") {
                return true;
            }
            QTest::qWait(50);
        }
    }
    return false;
}

} // namespace

class Fcitx5ModuleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().interface()->isServiceRegistered(kNativeSideService),
                 "The module does not own its name: run this test through tests/ime/ime-session.");
        QVERIFY2(actAsTheApp(), "this test could not own the app's name");
    }

    /// The module serves the whole contract, with its names and types.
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

    void commitText_data() {
        addCommitTextRows();
        QTest::newRow("button focused") << "button" << QVariant(textMap(u"丢失"_qs)) << "false"
                                        << "";
    }

    /// What the module answers, and what the application's field receives.
    void commitText() { checkCommitTextRow(); }

    void commitIntoOtherToolkits_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");

        // OUTPUT stands for the file the program writes what it received to.
        // The system's Python: the one python3-gi is installed for.
        QTest::newRow("GTK 3 entry") << u"/usr/bin/python3"_qs
                                     << QStringList{QStringLiteral(PELKORA_GTK_FIELD), u"OUTPUT"_qs}
                                     << u"gtk_field"_qs << u"GTK 里的文字。"_qs;
        // xterm reaches Fcitx5 over XIM; what it receives is read off its terminal.
        const QString xim = u"XIM 里的文字。"_qs;
        QTest::newRow("xterm through XIM")
            << u"xterm"_qs
            << QStringList{u"-title"_qs,
                           u"xim_field"_qs,
                           u"-e"_qs,
                           u"sh"_qs,
                           u"-c"_qs,
                           u"stty -icanon -echo; head -c %1 > OUTPUT"_qs.arg(xim.toUtf8().size())}
            << u"xim_field"_qs << xim;
    }

    /// Texts arrive in GTK and in X programs that use XIM as they do in Qt.
    void commitIntoOtherToolkits() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, title);
        QFETCH(QString, text);

        FieldWindowProcess away;
        QVERIFY(away.start());
        QTemporaryDir dir;
        const QString output = dir.filePath(u"received"_qs);
        arguments.replaceInStrings(u"OUTPUT"_qs, output);
        QProcess target;
        target.setProcessChannelMode(QProcess::ForwardedChannels);
        target.start(program, arguments);
        QVERIFY(target.waitForStarted(10000));
        const auto stop = qScopeGuard([&] {
            target.kill();
            target.waitForFinished(3000);
        });

        QVERIFY2(focusOtherProgram(title, away), qPrintable(fcitx5Focus()));
        QCOMPARE(callCommitText(textMap(text)), u"true"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(fileText(output), text, 5000);
    }

    /// The key is reported once per hold and never reaches the field; a key
    /// repeating, and a release at once followed by a press, are not releases.
    void pushToTalkKey() {
        FieldWindowProcess window;
        QVERIFY(window.start());
        QVERIFY(window.focus(u"field"_qs));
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

    /// Every case ends with the default key, whatever it changed, and no key
    /// left down by a case that failed midway.
    void cleanup() {
        call(u"setPushToTalkKey"_qs, {u"Control_R"_qs});
        xdotool({u"keyup"_qs, QString::number(kRightControl)});
    }

    /// A key changed over D-Bus counts at once, is saved and announced; the
    /// previous one is an ordinary key again.
    void changedKey() {
        QCOMPARE(call(u"pushToTalkKey"_qs).toString(), u"Control_R"_qs);
        checkChangedKey();
        QVERIFY2(savedConfiguration().contains(u"F2"_qs), qPrintable(savedConfiguration()));
    }

    /// The key changing while it is held ends the hold: its release would no
    /// longer be recognised, and the app would record on.
    void changingTheKeyEndsAHold() {
        FieldWindowProcess window;
        QVERIFY(window.start());
        QVERIFY(window.focus(u"field"_qs));
        PushToTalkSignals pushToTalk;
        const QString key = QString::number(kRightControl);
        QVERIFY(xdotool({u"keydown"_qs, key}));
        QTRY_COMPARE(pushToTalk.received, QList<bool>{true});

        QCOMPARE(call(u"setPushToTalkKey"_qs, {u"F2"_qs}), QVariant(true));
        QTRY_COMPARE(pushToTalk.received, (QList<bool>{true, false}));
        QVERIFY(xdotool({u"keyup"_qs, key}));
        QTest::qWait(300);
        QCOMPARE(pushToTalk.received, (QList<bool>{true, false}));
    }

    void keysThatCannotServe_data() {
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QVariant>("answer");
        const QVariant refused(false);
        QTest::newRow("types a letter") << QVariant(u"a"_qs) << refused;
        QTest::newRow("types a space") << QVariant(u"space"_qs) << refused;
        QTest::newRow("edits") << QVariant(u"BackSpace"_qs) << refused;
        QTest::newRow("moves the cursor") << QVariant(u"Left"_qs) << refused;
        QTest::newRow("with a modifier") << QVariant(u"Control+F2"_qs) << refused;
        QTest::newRow("no such key") << QVariant(u"NoSuchKey"_qs) << refused;
        QTest::newRow("empty") << QVariant(QString()) << refused;
        QTest::newRow("too long") << QVariant(QString(100, u'F')) << refused;
        QTest::newRow("not a string")
            << QVariant(5) << QVariant(u"org.freedesktop.DBus.Error.InvalidArgs"_qs);
    }

    /// Refused keys change nothing: neither the key in use nor the saved one.
    void keysThatCannotServe() {
        QFETCH(QVariant, argument);
        QFETCH(QVariant, answer);
        const QString saved = savedConfiguration();
        QCOMPARE(call(u"setPushToTalkKey"_qs, {argument}), answer);
        QCOMPARE(call(u"pushToTalkKey"_qs).toString(), u"Control_R"_qs);
        QCOMPARE(savedConfiguration(), saved);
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
