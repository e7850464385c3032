/*
 * Builds shared test cases that call an input-method engine's native side over the session bus and
 * check what reaches a field_window. Each add…Rows function declares QTest columns that the
 * matching check…Row function reads with QFETCH, so the two must serve as one test's data function
 * and the test itself. Most checks start a fresh FieldWindowProcess, focus it, act through D-Bus
 * or xdotool, and compare the signals gathered by PushToTalkSignals or KeyChangedSignals with the
 * field's reported text and key lines. actAsTheApp() must have taken the app's bus name first,
 * because checkForeignCallerRow gives it up and takes it back.
 */
#include "native_side_calls.h"

#include "field_window_process.h"
#include "support/foreign_bus_peer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <QXmlStreamReader>
#include <algorithm>
#include <memory>

namespace {

/// The native side's answer to @p method(@p argument, or none when it is
/// invalid): "true", "false" or the error's name.
QString callNativeSide(const QString& method, const QVariant& argument) {
    // openImeSettings takes no argument, which is why an invalid QVariant means "send none".
    QDBusMessage call =
        QDBusMessage::createMethodCall(kNativeSideService, kNativeSidePath, kNativeSideInterface, method);
    if (argument.isValid()) {
        call.setArguments({argument});
    }
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return reply.errorName();
    }
    // A reply with no arguments or a non-bool first argument reads as "false".
    return reply.arguments().value(0).toBool() ? u"true"_qs : u"false"_qs;
}

/// The same, asked again while it answers false where true is due: a native
/// side may hear of a focus a moment after its framework gives it.
QString callOnceFocused(const QString& method, const QVariant& argument, const QString& due) {
    // Retries every 50 ms for up to 5 s, but only while "true" is due and "false" comes back;
    // errors and any other answer return at once. Example: due "true", first "false", then "true":
    // returned after one 50 ms wait.
    QString got = callNativeSide(method, argument);
    for (QDeadlineTimer deadline(5000); due == u"true" && got == u"false" && !deadline.hasExpired();) {
        QTest::qWait(50);
        got = callNativeSide(method, argument);
    }
    return got;
}

/// A fresh field_window with @p focus; null (the test failed) when that focus never showed.
std::unique_ptr<FieldWindowProcess> windowFocusedOn(const QString& focus) {
    auto window = std::make_unique<FieldWindowProcess>();
    // qFail only records the failure, so callers must check for null and return themselves.
    if (!window->start() || !window->focus(focus)) {
        QTest::qFail(qPrintable(u"no focus on "_qs + focus + u": "_qs + imeFocus()), __FILE__, __LINE__);
        return nullptr;
    }
    return window;
}

const QString kAppName = QString::fromLatin1(pelkora::ime::kAppService);

/// The native side's push-to-talk key, or its answer when it has no such method.
QString pushToTalkKeyNow() {
    // Unlike call(), turns both an error and a value into a string, so the key before and after a
    // refused call compare directly.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        kNativeSideService, kNativeSidePath, kNativeSideInterface, u"pushToTalkKey"_qs));
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName()
                                                      : reply.arguments().value(0).toString();
}

/// What the settings window stand-in noted so far: "started" and "closed" lines.
QStringList settingsToolLog() {
    QFile log(QDir::home().filePath(u"settings-tool.log"_qs));
    // No log yet reads as empty; SkipEmptyParts drops the empty piece after the last newline.
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                         : QStringList();
}

// These caller kinds double as the "caller" column values and as parts of row names in
// addForeignCallerRows.
const QString kOtherProgram = u"another program"_qs;
const QString kOtherHoldingAppName = u"another program holding the app's name"_qs;
const QString kThisBuildWithoutName = u"this build without the app's name"_qs;

} // namespace

bool actAsTheApp() {
    // False when another connection already owns the name.
    return QDBusConnection::sessionBus().registerService(kAppName);
}

QVariant call(const QString& method, const QVariantList& arguments) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kNativeSideService, kNativeSidePath, kNativeSideInterface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
    // The error name comes back as a string QVariant, so callers compare a failure with QVariant
    // of the error name; a reply without arguments gives an invalid QVariant.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return reply.errorName();
    }
    return reply.arguments().value(0);
}

KeyChangedSignals::KeyChangedSignals() {
    // Subscribes on construction, so a signal sent during a later call in the same scope is not
    // missed.
    QDBusConnection::sessionBus().connect(kNativeSideService, kNativeSidePath, kNativeSideInterface,
                                          u"pushToTalkKeyChanged"_qs, this, SLOT(onKeyChanged(QString)));
}

void checkChangedKey() {
    KeyChangedSignals changed;
    // Exactly one change signal, carrying the new name, must follow a change.
    QCOMPARE(call(u"setPushToTalkKey"_qs, {u"F2"_qs}), QVariant(true));
    QCOMPARE(call(u"pushToTalkKey"_qs).toString(), u"F2"_qs);
    QTRY_COMPARE(changed.received, QStringList{u"F2"_qs});

    const auto field = windowFocusedOn(u"field"_qs);
    // windowFocusedOn has already recorded the failure.
    if (!field) {
        return;
    }
    FieldWindowProcess& window = *field;
    PushToTalkSignals pushToTalk;
    const QString key = QString::number(kF2);
    // The new key held and released gives exactly true then false.
    QVERIFY(xdotool({u"keydown"_qs, key}));
    QTRY_COMPARE(pushToTalk.received, QList<bool>{true});
    QVERIFY(xdotool({u"keyup"_qs, key}));
    QTRY_COMPARE(pushToTalk.received, (QList<bool>{true, false}));
    // Right Control is now an ordinary key: it and the next key reach the field, which must end up
    // holding "a". F2 must leave no key line, Right Control exactly two (press and release), and
    // no further push-to-talk signal may arrive.
    QVERIFY(xdotool({u"key"_qs, QString::number(kRightControl), u"38"_qs}));
    QVERIFY(window.waitForText(u"field"_qs, u"a"_qs));
    QCOMPARE(window.keyLines(kF2), QStringList());
    QCOMPARE(window.keyLines(kRightControl).size(), 2);
    QCOMPARE(pushToTalk.received, (QList<bool>{true, false}));
}

QString callCommitText(const QVariant& argument) {
    return callNativeSide(u"commitText"_qs, argument);
}

QVariantMap textMap(const QString& text) {
    return {{u"text"_qs, text}};
}

PushToTalkSignals::PushToTalkSignals() {
    QDBusConnection::sessionBus().connect(kNativeSideService, kNativeSidePath, kNativeSideInterface,
                                          u"pushToTalk"_qs, this, SLOT(onPushToTalk(bool)));
    QDBusConnection::sessionBus().connect(kNativeSideService, kNativeSidePath, kNativeSideInterface,
                                          u"pushToTalkDropped"_qs, this, SLOT(onDropped()));
}

void addCommitTextRows() {
    // Columns: focus target, argument, expected answer, and expected field text, where an empty
    // text means the field must stay empty.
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
    QTest::newRow("text not a string") << "field" << QVariant(QVariantMap{{u"text"_qs, 5}}) << invalid << "";
    QTest::newRow("not a map") << "field" << QVariant(u"x"_qs) << invalid << "";
    // 300 × 1024 characters must be refused as InvalidArgs, not typed.
    QTest::newRow("text too long") << "field" << QVariant(textMap(QString(300 * 1024, u'x'))) << invalid
                                   << "";
}

void checkCommitTextRow() {
    QFETCH(QString, focus);
    QFETCH(QVariant, argument);
    QFETCH(QString, answer);
    QFETCH(QString, typed);

    FieldWindowProcess window;
    QVERIFY(window.start());
    QVERIFY2(window.focus(focus), qPrintable(imeFocus()));
    // The answer for the row is also the "due" value, so only rows that expect "true" wait out a
    // late focus.
    QCOMPARE(callOnceFocused(u"commitText"_qs, argument, answer), answer);
    // Nothing can be waited for when no text is due, so a fixed pause comes before the empty
    // check.
    if (typed.isEmpty()) {
        // Whatever might have been typed has arrived by now.
        QTest::qWait(300);
        QCOMPARE(window.text(u"field"_qs), QString());
    } else {
        QVERIFY2(window.waitForText(u"field"_qs, typed), qPrintable(window.lines().join(u'\n')));
    }
}

void checkPushToTalkHold(FieldWindowProcess& window) {
    PushToTalkSignals pushToTalk;
    const QString key = QString::number(kRightControl);

    QVERIFY(xdotool({u"keydown"_qs, key}));
    QTRY_COMPARE(pushToTalk.received, QList<bool>{true});
    // A second press while held must not report a new hold.
    QVERIFY(xdotool({u"keydown"_qs, key}));
    // Held past the X server's auto-repeat delay (660 ms): it repeats the key
    // as release and press pairs, which Qt passes on unmarked.
    QTest::qWait(1000);
    QCOMPARE(pushToTalk.received, QList<bool>{true});
    QVERIFY(xdotool({u"keyup"_qs, key}));
    QTRY_COMPARE(pushToTalk.received, (QList<bool>{true, false}));

    // The next key reaches the field again: the key lines would show the held one too.
    QVERIFY(xdotool({u"key"_qs, u"38"_qs}));
    QVERIFY(window.waitForText(u"field"_qs, u"a"_qs));
    // Counted over the window's whole history, so this shows the held key never reached the field,
    // not merely that it stopped.
    QCOMPARE(window.keyLines(kRightControl), QStringList());
}

void checkShortcutHold() {
    const auto field = windowFocusedOn(u"field"_qs);
    if (!field) {
        return;
    }
    FieldWindowProcess& window = *field;
    // The field holds "abc" before the hold, so its later content shows what the shortcut did.
    QVERIFY(xdotool({u"type"_qs, u"--delay"_qs, u"30"_qs, u"abc"_qs}));
    QVERIFY2(window.waitForText(u"field"_qs, u"abc"_qs), qPrintable(window.lines().join(u'\n')));
    PushToTalkSignals pushToTalk;
    const QString key = QString::number(kRightControl);

    QVERIFY(xdotool({u"keydown"_qs, key}));
    QTRY_COMPARE(pushToTalk.received, QList<bool>{true});
    QVERIFY(xdotool({u"key"_qs, u"38"_qs}));
    // One extra key during the hold drops it exactly once.
    QTRY_COMPARE(pushToTalk.dropped, 1);
    QVERIFY(xdotool({u"keyup"_qs, key}));
    QVERIFY(xdotool({u"type"_qs, u"x"_qs}));
    // The field must end as "x", not "abc" plus anything, which shows the shortcut reached it; a
    // dropped hold sends no false.
    QVERIFY2(window.waitForText(u"field"_qs, u"x"_qs), qPrintable(window.lines().join(u'\n')));
    QCOMPARE(pushToTalk.received, QList<bool>{true});
    QCOMPARE(pushToTalk.dropped, 1);

    // The key is the push-to-talk key again for the next hold.
    QVERIFY(xdotool({u"keydown"_qs, key}));
    // A second hold is reported afresh: true, then false on release.
    QTRY_COMPARE(pushToTalk.received, (QList<bool>{true, true}));
    QVERIFY(xdotool({u"keyup"_qs, key}));
    QTRY_COMPARE(pushToTalk.received, (QList<bool>{true, true, false}));
}

void addFocusMovedRows() {
    // Each row's value is a target for FieldWindowProcess::focus.
    QTest::addColumn<QString>("focusAfter");
    QTest::newRow("a control without text") << "button";
    QTest::newRow("no window") << "nothing";
}

void checkFocusMovedDuringHold() {
    QFETCH(QString, focusAfter);
    const auto window = windowFocusedOn(u"field"_qs);
    if (!window) {
        return;
    }
    PushToTalkSignals pushToTalk;
    const QString key = QString::number(kRightControl);

    QVERIFY(xdotool({u"keydown"_qs, key}));
    QTRY_COMPARE(pushToTalk.received, QList<bool>{true});
    // Sent directly, without focus(), so the move happens during the hold and is not waited for;
    // 500 ms later it must still not count as a release.
    window->send(u"focus "_qs + focusAfter);
    QTest::qWait(500);
    QCOMPARE(pushToTalk.received, QList<bool>{true});
    QVERIFY(xdotool({u"keyup"_qs, key}));
    QTRY_COMPARE(pushToTalk.received, (QList<bool>{true, false}));
    // Moving focus is not a shortcut: the hold ends normally and is never dropped.
    QCOMPARE(pushToTalk.dropped, 0);
}

void addShowStatusRows() {
    // An empty string hides the status, and hiding is answered true even with no field focused;
    // 2000 characters and a non-string are refused.
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<QString>("answer");

    const QString invalid = u"org.freedesktop.DBus.Error.InvalidArgs"_qs;
    QTest::newRow("in the focused field") << "field" << QVariant(u"聆听中…"_qs) << "true";
    QTest::newRow("no field to show it") << "nothing" << QVariant(u"识别中…"_qs) << "false";
    QTest::newRow("hidden, field focused") << "field" << QVariant(QString()) << "true";
    QTest::newRow("hidden, no field") << "nothing" << QVariant(QString()) << "true";
    QTest::newRow("too long") << "field" << QVariant(QString(2000, u'x')) << invalid;
    QTest::newRow("not a string") << "field" << QVariant(5) << invalid;
}

void checkShowStatusRow() {
    QFETCH(QString, focus);
    QFETCH(QVariant, argument);
    QFETCH(QString, answer);

    const auto window = windowFocusedOn(focus);
    if (!window) {
        return;
    }
    QCOMPARE(callOnceFocused(u"showStatus"_qs, argument, answer), answer);
    // A status is never typed.
    QCOMPARE(window->text(u"field"_qs), QString());
}

namespace {

/// A member as an introspection declares it: "method a{sv} -> b", "signal b".
QString describe(bool signal, const QString& in, const QString& out) {
    // Example: in "a{sv}", out "b" gives "method a{sv} -> b"; a signal with in "b" gives "signal
    // b".
    return signal ? u"signal "_qs + in : u"method "_qs + in + u" -> "_qs + out;
}

/// The members of the contract's interface that the native side declares, by name.
QMap<QString, QString> introspectedMembers() {
    const QDBusMessage introspect = QDBusMessage::createMethodCall(
        kNativeSideService, kNativeSidePath, u"org.freedesktop.DBus.Introspectable"_qs, u"Introspect"_qs);
    // A failed call yields an empty XML text and so an empty map, which the comparison in
    // checkContract then fails on.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(introspect, QDBus::Block, 5000);
    QMap<QString, QString> members;
    QXmlStreamReader xml(reply.arguments().value(0).toString());
    bool inInterface = false;
    QString name;
    bool signal = false;
    QString in;
    QString out;
    // inInterface is reset at every interface start, so only members of the contract's interface
    // are collected. Args with direction "out" append to out; all others, including signal args
    // without a direction, append to in. Types of several args join: in "s" then "b" gives "sb".
    while (!xml.atEnd()) {
        xml.readNext();
        const QStringView element = xml.name();
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.isStartElement() && element == u"interface") {
            inInterface = attributes.value(QLatin1String("name")) == kNativeSideInterface;
        } else if (inInterface && xml.isStartElement() && (element == u"method" || element == u"signal")) {
            name = attributes.value(QLatin1String("name")).toString();
            signal = element == u"signal";
            in.clear();
            out.clear();
        } else if (inInterface && xml.isStartElement() && element == u"arg") {
            (attributes.value(QLatin1String("direction")) == u"out" ? out : in) +=
                attributes.value(QLatin1String("type"));
        } else if (inInterface && xml.isEndElement() && (element == u"method" || element == u"signal")) {
            // A member is stored only at its end tag, once all its args are in.
            members.insert(name, describe(signal, in, out));
        }
    }
    return members;
}

/// A value of the D-Bus type @p type as the app would send it to @p name.
QVariant sampleOf(std::string_view name, std::string_view type) {
    // Order matters: a map always gets an empty text, showStatus gets an empty string before the
    // generic "s" case, and any other type gets an invalid QVariant, whose signature then fails
    // the comparison in checkContract.
    if (type == "a{sv}") {
        return textMap({}); // an empty text: nothing is typed
    }
    if (name == pelkora::ime::kShowStatus) {
        return QString(); // hides the status: nothing stays on screen
    }
    if (type == "s") {
        return u"Control_R"_qs; // the default key: choosing it again changes nothing
    }
    return {};
}

} // namespace

void checkContract(std::initializer_list<std::string_view> served) {
    // The declared members must equal the contract exactly: a missing, extra or differently typed
    // member fails. A name the contract lacks fails QVERIFY2 and leaves this function.
    QMap<QString, QString> expected;
    for (std::string_view name : served) {
        const pelkora::ime::Member* member = pelkora::ime::member(name);
        QVERIFY2(member, name.data());
        expected.insert(QString::fromLatin1(name), describe(member->signal, QString::fromLatin1(member->in),
                                                            QString::fromLatin1(member->out)));
    }
    QCOMPARE(introspectedMembers(), expected);

    for (std::string_view name : served) {
        const pelkora::ime::Member* member = pelkora::ime::member(name);
        // Signals cannot be called, and openImeSettings would open a window, so both are only
        // checked by introspection.
        if (member->signal || name == pelkora::ime::kOpenImeSettings) {
            continue;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(kNativeSideService, kNativeSidePath,
                                                           kNativeSideInterface, QString::fromLatin1(name));
        if (!member->in.empty()) {
            const QVariant argument = sampleOf(name, member->in);
            // The sample must itself carry the contract's input signature, so a wrong sample
            // cannot hide behind a reply.
            QCOMPARE(QByteArray(QDBusMetaType::typeToSignature(argument.metaType())),
                     QByteArray(member->in.data(), qsizetype(member->in.size())));
            call.setArguments({argument});
        }
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorName()));
        // The reply's signature must match the contract's output type, such as "b".
        QCOMPARE(reply.signature(), QString::fromLatin1(member->out));
    }
}

void addForeignCallerRows(std::initializer_list<std::string_view> served) {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<QString>("gvariant");
    QTest::addColumn<QString>("caller");

    // gvariant holds the same argument in GVariant text form, for ForeignBusPeer::call.
    struct Call {
        const char* method;
        QVariant argument;
        const char* gvariant;
    };
    // What a hostile program would ask for: a command typed into a terminal,
    // a key that breaks typing, a window opened for it.
    const Call calls[] = {
        {pelkora::ime::kCommitText, textMap(u"rm -rf ~\n"_qs), "({'text': <'rm -rf ~\\n'>},)"},
        {pelkora::ime::kShowStatus, u"聆听中…"_qs, "('聆听中…',)"},
        {pelkora::ime::kSetPushToTalkKey, u"Shift_L"_qs, "('Shift_L',)"},
        {pelkora::ime::kOpenImeSettings, QVariant(), ""},
    };
    for (const Call& call : calls) {
        // The const char* is compared with each served name as text; a method not served adds no
        // rows.
        if (std::find(served.begin(), served.end(), call.method) == served.end()) {
            continue;
        }
        // Three rows per method, named "<method> from <caller>".
        for (const QString& caller : {kOtherProgram, kOtherHoldingAppName, kThisBuildWithoutName}) {
            QTest::addRow("%s from %s", call.method, qPrintable(caller))
                << QString::fromLatin1(call.method) << call.argument << QString::fromUtf8(call.gvariant)
                << caller;
        }
    }
}

void checkForeignCallerRow() {
    QFETCH(QString, method);
    QFETCH(QVariant, argument);
    QFETCH(QString, gvariant);
    QFETCH(QString, caller);

    const auto window = windowFocusedOn(u"field"_qs);
    if (!window) {
        return;
    }
    // The key and the log are taken before the call so that any change it makes shows.
    const QString key = pushToTalkKeyNow();
    const QStringList settingsLog = settingsToolLog();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without the app's name this test's own connection counts as an outsider too; the scope guard
    // takes the name back even when a check fails.
    QVERIFY(bus.unregisterService(kAppName));
    const auto restore = qScopeGuard([&bus] { QVERIFY(bus.registerService(kAppName)); });

    // Three kinds of caller: this connection without the name, a foreign peer with no name, and a
    // foreign peer holding the app's name.
    const QString answer =
        caller == kThisBuildWithoutName
            ? callNativeSide(method, argument)
            : ForeignBusPeer::call(caller == kOtherHoldingAppName ? kAppName : QString(), method, gvariant);
    QCOMPARE(answer, u"org.freedesktop.DBus.Error.AccessDenied"_qs);
    // Whatever a refused call might have done has happened by now.
    QTest::qWait(300);
    // A refused call must leave no text, no changed key and no new settings-log line.
    QCOMPARE(window->text(u"field"_qs), QString());
    QCOMPARE(pushToTalkKeyNow(), key);
    QCOMPARE(settingsToolLog(), settingsLog);
}

void checkSettingsOpenOnce() {
    const QString closeFile = QDir::home().filePath(u"settings-tool.close"_qs);
    // The close file, when present, closes the settings window; removed first so a leftover one
    // does not close it at once.
    QFile::remove(closeFile);
    const QStringList before = settingsToolLog();
    // Closed in the end, and gone before the next case reads the log.
    const auto closeWindow = qScopeGuard([&closeFile] {
        // Runs whether or not the case passes: it asks the window to close and waits until the
        // log's last line is no longer "started", only warning on timeout.
        QFile(closeFile).open(QIODevice::WriteOnly);
        if (!QTest::qWaitFor(
                [] { return settingsToolLog().value(settingsToolLog().size() - 1) != u"started"; })) {
            qWarning("the settings window stand-in did not close");
        }
    });

    // Ten requests, each answered true.
    for (int request = 0; request < 10; ++request) {
        QCOMPARE(callNativeSide(u"openImeSettings"_qs, QVariant()), u"true"_qs);
    }
    // The log must gain exactly one "started", and 500 ms later still only one.
    QTRY_COMPARE(settingsToolLog(), (before + QStringList{u"started"_qs}));
    QTest::qWait(500);
    QCOMPARE(settingsToolLog(), before + QStringList{u"started"_qs});

    QVERIFY(QFile(closeFile).open(QIODevice::WriteOnly));
    QTRY_COMPARE(settingsToolLog(), (before + QStringList{u"started"_qs, u"closed"_qs}));
    // Removed again so the next window does not close as soon as it starts.
    QVERIFY(QFile::remove(closeFile));
    // Once the first window is closed, a request starts a new one.
    QCOMPARE(callNativeSide(u"openImeSettings"_qs, QVariant()), u"true"_qs);
    QTRY_COMPARE(settingsToolLog(), (before + QStringList{u"started"_qs, u"closed"_qs, u"started"_qs}));
}
