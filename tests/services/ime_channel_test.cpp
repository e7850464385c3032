// The text output channel against a native side on a private session bus that
// answers as each case scripts it, and with no native side at all; and every
// call and signal of the app against the input-method contract.

#include "ime_contract.h"
#include "services/ime_channel.h"
#include "services/ime_native_side.h"
#include "support/foreign_bus_peer.h"
#include "support/wait_for_task.h"

#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <optional>

namespace {

/// What the fake native side answers to every call (Contract: a value of the
/// type the contract gives the method's answer).
enum class Answer { True, False, NoValue, Error, Text, NotServed, Contract };

/// A value of the D-Bus type @p type: what a native side following the
/// contract sends.
QVariant sampleOf(std::string_view type) {
    // Only "b" and "s" get a sample value; any other type yields an empty QVariant.
    if (type == "b") {
        return true;
    }
    if (type == "s") {
        return QStringLiteral("F2");
    }
    return {};
}

/// A native side for /ime that answers as scripted and records what it was asked.
class FakeNativeSide : public QDBusVirtualObject {
public:
    // Read on every incoming call, so a case sets it before the channel sends anything.
    Answer answer = Answer::True;
    // Every message received is appended, letting cases check how many calls arrived and their
    // interface, member, signature and arguments.
    QList<QDBusMessage> calls;

    QString introspect(const QString&) const override { return {}; }

    // Records the message, then replies per the current answer on the connection it came in on;
    // returns whether the reply was sent.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls << message;
        QDBusMessage reply;
        switch (answer) {
        case Answer::True:
            reply = message.createReply(QVariant(true));
            break;
        case Answer::False:
            reply = message.createReply(QVariant(false));
            break;
        case Answer::NoValue:
            reply = message.createReply();
            break;
        case Answer::Error:
            // The error name and message that commitText's log line and openImeSettings's
            // exception text are compared with.
            reply = message.createErrorReply(QStringLiteral("com.pelkora.Error.Busy"),
                                             QStringLiteral("keyboard busy"));
            break;
        case Answer::Text:
            reply = message.createReply(QVariant(QStringLiteral("done")));
            break;
        case Answer::NotServed:
            // The error a bus gives for a method nobody serves.
            reply = message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method"));
            break;
        case Answer::Contract: {
            // Looks the called method up in the contract table and answers with a sample of its
            // out type; a name the contract lacks gets UnknownMethod with the member name as
            // message.
            const pelkora::ime::Member* member = pelkora::ime::member(message.member().toStdString());
            reply = member ? message.createReply(sampleOf(member->out))
                           : message.createErrorReply(QDBusError::UnknownMethod, message.member());
            break;
        }
        }
        return connection.send(reply);
    }
};

/// Where the native side stands in a case (Foreign: another program holds
/// its name and answers true to everything).
enum class Native { Answers, NoOwner, NoBus, Foreign };

/// Keeps the messages of the channel's logging category.
QStringList g_imeLines;
// The handler in place before keepImeLines; every message outside the channel's category is
// forwarded to it.
QtMessageHandler g_previousHandler = nullptr;

// Messages of category "pelkora.ime" are kept for comparison and not printed; initTestCase
// installs this handler only after g_previousHandler is set.
void keepImeLines(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (qstrcmp(context.category, "pelkora.ime") == 0) {
        g_imeLines << text;
        return;
    }
    g_previousHandler(type, context, text);
}

// Put on the clipboard before each case; finding it afterwards shows the channel did not fall back
// to the clipboard.
const QString kUntouched = QStringLiteral("<clipboard before the call>");
// Leading spaces, a newline and trailing whitespace, so a channel that trimmed or split the text
// would fail the comparisons.
const QString kText = QStringLiteral("  第一行\n第二行 \t");

} // namespace

// All cases share one private dbus-daemon started in initTestCase and one FakeNativeSide; every
// case opens its own pair of connections.
class ImeChannelTest : public QObject {
    Q_OBJECT

private:
    // Pid printed by the daemon; 0 means none was started, so cleanupTestCase kills nothing.
    qint64 m_busPid = 0;
    QString m_busAddress;
    FakeNativeSide m_native;

    /// A fresh pair of connections: the app's and the native side's.
    struct Connections {
        QDBusConnection app;
        QDBusConnection native;
    };

    // The counter suffix gives each call new connection names, so no case reuses a connection from
    // an earlier one. Answers registers the fake at the contract path and claims the service name;
    // NoOwner and Foreign leave the name unclaimed; NoBus closes the app connection and keeps a
    // disconnected handle of the same name.
    Connections connect(Native native) {
        static int serial = 0;
        const QString suffix = QString::number(++serial);
        Connections connections{QDBusConnection::connectToBus(m_busAddress, "app" + suffix),
                                QDBusConnection::connectToBus(m_busAddress, "native" + suffix)};
        if (native == Native::Answers) {
            connections.native.registerVirtualObject(QString::fromLatin1(pelkora::ime::kPath), &m_native);
            connections.native.registerService(QString::fromLatin1(pelkora::ime::kService));
        }
        if (native == Native::NoBus) {
            QDBusConnection::disconnectFromBus("app" + suffix);
            connections.app = QDBusConnection("app" + suffix);
        }
        return connections;
    }

    // Releases the service name and closes both connections, so the next case finds the name
    // unowned.
    static void disconnect(Connections& connections) {
        connections.native.unregisterService(QString::fromLatin1(pelkora::ime::kService));
        QDBusConnection::disconnectFromBus(connections.app.name());
        QDBusConnection::disconnectFromBus(connections.native.name());
    }

private Q_SLOTS:
    // With --fork the started process exits once the daemon runs in the background, after printing
    // the bus address line and then the pid line; waitForFinished waits up to 10 s for that.
    void initTestCase() {
        QProcess daemon;
        daemon.start("dbus-daemon",
                     {"--session", "--fork", "--print-address=1", "--print-pid=1", "--nopidfile"});
        QVERIFY2(daemon.waitForFinished(10000) && daemon.exitCode() == 0, "dbus-daemon did not start");
        const QStringList lines =
            QString::fromUtf8(daemon.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        m_busAddress = lines[0].trimmed();
        m_busPid = lines[1].toLongLong();
        g_previousHandler = qInstallMessageHandler(keepImeLines);
        // The test environment turns debug output off; the channel's line is what is tested.
        const_cast<QLoggingCategory&>(lcIme()).setEnabled(QtDebugMsg, true);
    }

    // Restores the earlier message handler, then stops the daemon if one was started.
    void cleanupTestCase() {
        qInstallMessageHandler(g_previousHandler);
        if (m_busPid > 0) {
            QProcess::execute("kill", {QString::number(m_busPid)});
        }
    }

    // Clears kept log lines and recorded calls and sets the clipboard marker, so each case sees
    // only its own effects.
    void init() {
        g_imeLines.clear();
        m_native.calls.clear();
        QGuiApplication::clipboard()->setText(kUntouched);
    }

    // clipboard is what the clipboard holds afterwards: kUntouched when the native side delivered,
    // kText when the channel fell back to the clipboard; lines are the expected log lines, present
    // only for an error reply and a foreign owner.
    void commitText_data() {
        QTest::addColumn<Native>("native");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("native delivers") << Native::Answers << Answer::True << kUntouched << QStringList{};
        QTest::newRow("any other value counts as delivered")
            << Native::Answers << Answer::Text << kUntouched << QStringList{};
        QTest::newRow("native declines") << Native::Answers << Answer::False << kText << QStringList{};
        QTest::newRow("no value") << Native::Answers << Answer::NoValue << kText << QStringList{};
        QTest::newRow("native error")
            << Native::Answers << Answer::Error << kText
            << QStringList{"ImeChannel.commitText: com.pelkora.Error.Busy: keyboard busy"};
        QTest::newRow("method not served") << Native::Answers << Answer::NotServed << kText << QStringList{};
        QTest::newRow("nobody owns the name") << Native::NoOwner << Answer::True << kText << QStringList{};
        QTest::newRow("no bus") << Native::NoBus << Answer::True << kText << QStringList{};
        QTest::newRow("another program holds the name")
            << Native::Foreign << Answer::True << kText
            << QStringList{"com.pelkora.pelkorakey.ime is held by <owner> (process <pid>, <program>), "
                           "which is no input-method side: not trusted"};
    }

    void commitText() {
        QFETCH(Native, native);
        QFETCH(Answer, answer);
        QFETCH(QString, clipboard);
        QFETCH(QStringList, lines);
        m_native.answer = answer;
        Connections connections = connect(native);
        // Connected in every case, but it claims the service name only in the Foreign case.
        ForeignBusPeer squatter(m_busAddress);
        if (native == Native::Foreign) {
            QVERIFY(squatter.hold(QString::fromLatin1(pelkora::ime::kService)));
        }

        PlatformImeChannel channel(connections.app);
        waitForTask(channel.commitText(kText));
        // Connections close only after the commit task has finished.
        disconnect(connections);

        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        // The owner's name and process differ from run to run.
        g_imeLines.replaceInStrings(QRegularExpression(u"by :[0-9.]+ \\(process [0-9]+, [^)]+\\)"_qs),
                                    u"by <owner> (process <pid>, <program>)"_qs);
        // With run-specific owner details masked, the kept lines must match exactly, so an
        // unexpected extra line fails the case.
        QCOMPARE(g_imeLines, lines);
        // Only when the fake owns the name does it see a call: exactly one commitText with an
        // a{sv} map holding the text under "text".
        if (native == Native::Answers) {
            QCOMPARE(m_native.calls.size(), 1);
            const QDBusMessage& call = m_native.calls.constFirst();
            QCOMPARE(call.interface(), QString::fromLatin1(pelkora::ime::kInterface));
            QCOMPARE(call.member(), "commitText");
            QCOMPARE(call.signature(), "a{sv}");
            const QVariantMap argument = qdbus_cast<QVariantMap>(call.arguments().constFirst());
            QCOMPARE(argument, (QVariantMap{{"text", kText}}));
        }
    }

    // opened is the returned value and fails whether ImeChannelException was thrown; unlike
    // commitText, an error reply or a non-boolean answer throws, while the other rows give false.
    void openImeSettings_data() {
        QTest::addColumn<Native>("native");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("fails");

        QTest::newRow("opened") << Native::Answers << Answer::True << true << false;
        QTest::newRow("not opened") << Native::Answers << Answer::False << false << false;
        QTest::newRow("no value") << Native::Answers << Answer::NoValue << false << false;
        QTest::newRow("method not served") << Native::Answers << Answer::NotServed << false << false;
        QTest::newRow("nobody owns the name") << Native::NoOwner << Answer::True << false << false;
        QTest::newRow("no bus") << Native::NoBus << Answer::True << false << false;
        QTest::newRow("native error is passed on") << Native::Answers << Answer::Error << false << true;
        QTest::newRow("not a boolean") << Native::Answers << Answer::Text << false << true;
    }

    void openImeSettings() {
        QFETCH(Native, native);
        QFETCH(Answer, answer);
        QFETCH(bool, opened);
        QFETCH(bool, fails);
        m_native.answer = answer;
        Connections connections = connect(native);

        PlatformImeChannel channel(connections.app);
        // Stays false when the call throws, so failing rows also compare against opened = false.
        bool result = false;
        QString failure;
        try {
            result = waitForTask(channel.openImeSettings());
        } catch (const ImeChannelException& error) {
            failure = QString::fromUtf8(error.what());
        }
        disconnect(connections);

        QCOMPARE(result, opened);
        QCOMPARE(!failure.isEmpty(), fails);
        if (answer == Answer::Error) {
            QVERIFY2(failure.contains("keyboard busy"), qPrintable(failure));
        }
        // In no row does openImeSettings touch the clipboard or write a line in the channel's
        // category.
        QCOMPARE(QGuiApplication::clipboard()->text(), kUntouched);
        QVERIFY(g_imeLines.isEmpty());
    }

    /// Every method the app calls goes to the contract's name, object and
    /// interface with the contract's argument type, and the app hears every
    /// signal the contract has, sent with the contract's type.
    void everyCallFollowsTheContract() {
        m_native.answer = Answer::Contract;
        Connections connections = connect(Native::Answers);
        PlatformImeChannel channel(connections.app);
        // The native side shares the app's connection: it listens for the contract's signals and
        // fetches the push-to-talk key from the fake.
        ImeNativeSide side(connections.app);
        QSignalSpy pressed(&side, &ImeNativeSide::pressed);
        QSignalSpy dropped(&side, &ImeNativeSide::dropped);

        waitForTask(channel.commitText(kText));
        QVERIFY(waitForTask(channel.typeText(kText)));
        QVERIFY(waitForTask(channel.openImeSettings()));
        QVERIFY(waitForTask(channel.setPushToTalkKey(QStringLiteral("F2"))));
        // The side asks for the key once it sees the name owned.
        QTRY_COMPARE(side.pushToTalkKey(), QStringLiteral("F2"));
        std::optional<bool> statusShown;
        // The callback records whether the status was shown; the optional stays empty until it
        // runs.
        side.showStatus(QStringLiteral("聆听中…"), [&statusShown](bool shown) { statusShown = shown; });
        QTRY_COMPARE(statusShown, std::optional<bool>(true));

        QSet<QString> called;
        // Every recorded call must be a contract method, not a signal, sent to the contract's path
        // and interface with the contract's input signature.
        for (const QDBusMessage& call : std::as_const(m_native.calls)) {
            const pelkora::ime::Member* member = pelkora::ime::member(call.member().toStdString());
            QVERIFY2(member && !member->signal, qPrintable(call.member()));
            QCOMPARE(call.path(), QString::fromLatin1(pelkora::ime::kPath));
            QCOMPARE(call.interface(), QString::fromLatin1(pelkora::ime::kInterface));
            QCOMPARE(call.signature(), QString::fromLatin1(member->in));
            called << call.member();
        }
        QSet<QString> methods;
        for (const pelkora::ime::Member& member : pelkora::ime::kMembers) {
            if (!member.signal) {
                methods << QString::fromLatin1(member.name);
            }
        }
        // Set equality: every method in the contract was called at least once, and nothing else
        // was.
        QCOMPARE(called, methods);
        // commitText was called above, so the search finds it; its map must carry the text key and
        // no other.
        const auto commit =
            std::find_if(m_native.calls.cbegin(), m_native.calls.cend(), [](const QDBusMessage& call) {
                return call.member() == QLatin1String(pelkora::ime::kCommitText);
            });
        QCOMPARE(qdbus_cast<QVariantMap>(commit->arguments().constFirst()).keys(),
                 QStringList{QString::fromLatin1(pelkora::ime::kTextKey)});

        // Every signal with a value of its type (none where it has no
        // argument): a key going down, a hold dropped and a changed key.
        const QVariantMap sent{
            {QString::fromLatin1(pelkora::ime::kPushToTalk), true},
            {QString::fromLatin1(pelkora::ime::kPushToTalkDropped), QVariant()},
            {QString::fromLatin1(pelkora::ime::kPushToTalkKeyChanged), QStringLiteral("Super_R")}};
        // Each contract signal needs an entry in sent; a value's D-Bus signature must equal the
        // contract's input type, and a signal sent without a value must have an empty input type.
        for (const pelkora::ime::Member& member : pelkora::ime::kMembers) {
            if (member.signal) {
                const QString name = QString::fromLatin1(member.name);
                QVERIFY2(sent.contains(name), qPrintable(name));
                QDBusMessage signal =
                    QDBusMessage::createSignal(QString::fromLatin1(pelkora::ime::kPath),
                                               QString::fromLatin1(pelkora::ime::kInterface), name);
                const QVariant argument = sent.value(name);
                if (argument.isValid()) {
                    signal << argument;
                    QCOMPARE(QByteArray(QDBusMetaType::typeToSignature(argument.metaType())),
                             QByteArray(member.in.data(), qsizetype(member.in.size())));
                } else {
                    QVERIFY2(member.in.empty(), qPrintable(name));
                }
                QVERIFY(connections.native.send(signal));
            }
        }
        // Signals arrive through the event loop, hence the retrying comparisons.
        QTRY_COMPARE(pressed.size(), 1);
        QTRY_COMPARE(dropped.size(), 1);
        QTRY_COMPARE(side.pushToTalkKey(), QStringLiteral("Super_R"));
        disconnect(connections);
    }

    // The clipboard fallback puts the text on the clipboard unchanged and can never open the
    // settings, so openImeSettings gives false.
    void clipboardChannel() {
        ClipboardImeChannel channel;
        waitForTask(channel.commitText(kText));
        QCOMPARE(QGuiApplication::clipboard()->text(), kText);
        QCOMPARE(waitForTask(channel.openImeSettings()), false);
    }
};

// The full variant rather than QTEST_GUILESS_MAIN, since the cases use
// QGuiApplication::clipboard().
QTEST_MAIN(ImeChannelTest)
#include "ime_channel_test.moc"
