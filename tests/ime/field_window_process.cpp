/*
 * Runs the field_window program as a child process for the input-method tests, and asks the
 * running framework, Fcitx5 or IBus over D-Bus, what it sees focused. All child output passes
 * through lines(), which each query (text, lastFocused, keyLines, waitForText) calls again, so
 * every query also picks up new output. focus() combines the child's own "focused" report with
 * imeFocus() and retries by moving focus away and back. start() must succeed before send() is of
 * use, and the destructor asks the child to quit before it falls back to killing it.
 */
#include "field_window_process.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTest>

namespace {

/// Fcitx5's Disable capability: the focused widget takes no text.
constexpr quint64 kCapabilityDisable = quint64(1) << 40;

} // namespace

// Only stdout is read as event lines; the child's stderr goes straight to the test's own.
FieldWindowProcess::FieldWindowProcess() {
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

FieldWindowProcess::~FieldWindowProcess() {
    // "quit" ends the child's event loop cleanly; kill() is the fallback after 3 s, and a second
    // wait of up to 3 s follows it.
    if (m_process.state() != QProcess::NotRunning) {
        send(u"quit"_qs);
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

bool FieldWindowProcess::start() {
    m_process.start(QStringLiteral(PELKORA_FIELD_WINDOW), {});
    // Up to 10 s to start, then up to 15 s more for "ready", polled in 100 ms steps;
    // waitForReadyRead returns early when output arrives, and lines() moves it into m_lines.
    if (!m_process.waitForStarted(10000)) {
        return false;
    }
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && !lines().contains(u"ready"_qs)) {
        m_process.waitForReadyRead(100);
    }
    // Checked again because the loop may end on the deadline with "ready" read in its last round.
    return lines().contains(u"ready"_qs);
}

void FieldWindowProcess::send(const QString& command) {
    // The newline ends the command, since the child reads one line per notifier wake-up; the write
    // wait's result is not checked.
    m_process.write((command + u'\n').toUtf8());
    m_process.waitForBytesWritten(1000);
}

QStringList FieldWindowProcess::lines() {
    // New output is appended and cut at the last newline: everything before it becomes whole
    // lines, and the tail waits for the next call. Example: buffer "ready\nfocu" adds "ready" to
    // m_lines and keeps "focu". m_lines only grows, so callers get the whole history.
    m_partial += m_process.readAllStandardOutput();
    const qsizetype end = m_partial.lastIndexOf('\n');
    if (end >= 0) {
        for (const QByteArray& line : m_partial.left(end).split('\n')) {
            m_lines << QString::fromUtf8(line);
        }
        m_partial.remove(0, end + 1);
    }
    return m_lines;
}

QString FieldWindowProcess::text(const QString& name) {
    // The prefix ends in one space, so a text with spaces of its own survives whole. The search is
    // newest first: after "text field a" then "text field ab" the answer is "ab". An empty result
    // means either no report or a cleared field.
    const QString prefix = u"text "_qs + name + u' ';
    const QStringList all = lines();
    for (auto line = all.crbegin(); line != all.crend(); ++line) {
        if (line->startsWith(prefix)) {
            return line->mid(prefix.size());
        }
    }
    return {};
}

QString FieldWindowProcess::lastFocused() {
    const QStringList all = lines();
    for (auto line = all.crbegin(); line != all.crend(); ++line) {
        if (line->startsWith(u"focused ")) {
            // 8 is the length of "focused ".
            return line->mid(8);
        }
    }
    return {};
}

bool FieldWindowProcess::waitForText(const QString& name, const QString& text, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && this->text(name) != text) {
        // qWait keeps the test's event loop running meanwhile, so D-Bus signals to the test are
        // still delivered.
        QTest::qWait(20);
    }
    return this->text(name) == text;
}

QStringList FieldWindowProcess::keyLines(int code) {
    // Matches over every line so far, not only new ones. The code is compared as a number after an
    // anchored match: for code 105, "key field press 105" counts and "key field press 1050" does
    // not.
    static const QRegularExpression key(u"^key \\S+ (press|release) (\\d+)$"_qs);
    QStringList found;
    for (const QString& line : lines()) {
        const auto match = key.match(line);
        if (match.hasMatch() && match.captured(2).toInt() == code) {
            found << line;
        }
    }
    return found;
}

bool FieldWindowProcess::focus(const QString& target) {
    // What imeFocus() should report: both text fields give "field", the button "control", anything
    // else "none". The away command targets the window not asked for.
    const QString wanted = target == u"field" || target == u"other" ? u"field"_qs
                           : target == u"button"                    ? u"control"_qs
                                                                    : u"none"_qs;
    const QString away = target == u"other" ? u"focus field"_qs : u"focus other"_qs;
    // Without an input method the program's own report is all there is to go
    // by. (Decided by the session, not by asking: a framework that does not
    // answer once must still be waited for.)
    const bool framework = qEnvironmentVariable("PELKORA_IME_FRAMEWORK") != u"none";
    // No "focused" line comes for hidden windows, so without a framework the hiding is only given
    // 500 ms.
    if (!framework && wanted == u"none") {
        send(u"focus nothing"_qs);
        QTest::qWait(500);
        return true;
    }
    // The framework reports no focus before the program's first focus has
    // reached it too: only a "none" seen after it has seen the program
    // focused is the program's own.
    if (wanted == u"none" && !m_frameworkSawFocus && !focus(u"field"_qs)) {
        return false;
    }
    // Up to four rounds of 2 s each; every round after the first moves focus away for 300 ms
    // first. Success needs the framework to agree (or no framework), and for any target but
    // "nothing" also needs the child's newest "focused" line to name the target.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) {
            send(away);
            QTest::qWait(300);
        }
        send(u"focus "_qs + target);
        QDeadlineTimer deadline(2000);
        while (!deadline.hasExpired()) {
            if ((!framework || imeFocus() == wanted) && (wanted == u"none" || lastFocused() == target)) {
                // Only a success on a real target sets the flag, and once set it stays for this
                // object's life.
                m_frameworkSawFocus = m_frameworkSawFocus || wanted != u"none";
                return true;
            }
            QTest::qWait(50);
        }
    }
    return false;
}

QString fcitx5Focus() {
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.fcitx.Fcitx5"_qs, u"/controller"_qs,
                                                       u"org.fcitx.Fcitx.Controller1"_qs, u"DebugInfo"_qs);
    // Asking must not start Fcitx5 (the bus would, from its service file).
    call.setAutoStartService(false);
    // Blocks up to 2 s; no reply, an error or an empty reply gives "unknown".
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return u"unknown"_qs;
    }
    // The first context in the dump with focus:1 decides; its capability field is read as hex and
    // tested for the Disable bit.
    static const QRegularExpression focused(u"program:(\\S*) frontend:\\S+ cap:([0-9a-fA-F]+) focus:1"_qs);
    const auto match = focused.match(reply.arguments().constFirst().toString());
    if (!match.hasMatch()) {
        return u"none"_qs;
    }
    if (match.captured(1) != u"field_window") {
        return u"another program"_qs;
    }
    return (match.captured(2).toULongLong(nullptr, 16) & kCapabilityDisable) ? u"control"_qs : u"field"_qs;
}

bool xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(u"xdotool"_qs, arguments);
    // True only when xdotool finishes within 10 s with exit code 0.
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

QString ibusFocus() {
    // IBus runs its own bus at IBUS_ADDRESS, separate from the session bus; CurrentInputContext
    // comes back wrapped in a D-Bus variant holding an object path.
    QDBusConnection ibus = QDBusConnection::connectToBus(qEnvironmentVariable("IBUS_ADDRESS"), u"ibus"_qs);
    QDBusMessage call =
        QDBusMessage::createMethodCall(u"org.freedesktop.IBus"_qs, u"/org/freedesktop/IBus"_qs,
                                       u"org.freedesktop.DBus.Properties"_qs, u"Get"_qs);
    call.setArguments({u"org.freedesktop.IBus"_qs, u"CurrentInputContext"_qs});
    const QDBusMessage reply = ibus.call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return u"unknown"_qs;
    }
    const QString focused =
        qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().value<QDBusObjectPath>().path();
    // Only the path named by PELKORA_IBUS_NO_FIELD_CONTEXT counts as "none"; any other path is
    // "field".
    return focused == qEnvironmentVariable("PELKORA_IBUS_NO_FIELD_CONTEXT") ? u"none"_qs : u"field"_qs;
}

QString imeFocus() {
    const QString framework = qEnvironmentVariable("PELKORA_IME_FRAMEWORK");
    if (framework == u"none") {
        return u"unknown"_qs;
    }
    // Any value other than "none" and "ibus", including an unset variable, picks Fcitx5.
    return framework == u"ibus" ? ibusFocus() : fcitx5Focus();
}
