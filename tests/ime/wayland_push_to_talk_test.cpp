// Push-to-talk on a Wayland desktop, nothing faked: a headless sway
// (tests/ime/wayland-session), Fcitx5 with this build's module on the
// compositor's input-method protocol, a GTK field speaking the text-input
// protocol, the app's push-to-talk side as a Wayland client with its real
// recorder on the virtual microphone, and pelkora-server. The keys come from
// a virtual keyboard on the compositor's seat, so they reach the input
// method's keyboard grab as a real keyboard's do.

#include "features/push_to_talk/push_to_talk_state.h"
#include "field_window_process.h"
#include "push_to_talk_rig.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

/// The X key code of X, as the virtual keyboard takes key codes.
constexpr int kX = 53;

QByteArray swaymsg(const QStringList& arguments) {
    QProcess process;
    process.start(u"swaymsg"_qs, arguments);
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

/// The name of the window that has the compositor's focus, "" when none has.
QString focusedWindow() {
    QList<QJsonObject> nodes{QJsonDocument::fromJson(swaymsg({u"-t"_qs, u"get_tree"_qs})).object()};
    while (!nodes.isEmpty()) {
        const QJsonObject node = nodes.takeLast();
        if (node.value(u"focused"_qs).toBool()) {
            return node.value(u"type"_qs).toString() == u"con"_qs ? node.value(u"name"_qs).toString()
                                                                  : QString();
        }
        for (const QString children : {u"nodes"_qs, u"floating_nodes"_qs}) {
            for (const QJsonValue child : node.value(children).toArray()) {
                nodes << child.toObject();
            }
        }
    }
    return {};
}

/// Whether Fcitx5 has a focused field on the compositor's input-method protocol.
bool waylandFieldFocused() {
    static const QRegularExpression focused(u"frontend:wayland_v2 cap:[0-9a-fA-F]+ focus:1"_qs);
    QProcess process;
    process.start(u"dbus-send"_qs, {u"--session"_qs, u"--print-reply"_qs, u"--dest=org.fcitx.Fcitx5"_qs,
                                    u"/controller"_qs, u"org.fcitx.Fcitx.Controller1.DebugInfo"_qs});
    process.waitForFinished(5000);
    return focused.match(QString::fromUtf8(process.readAllStandardOutput())).hasMatch();
}

/// What the compositor's clipboard holds as text (read the way clipboard
/// managers read it, without a window). The loop runs meanwhile: the text may
/// come from this process.
QString clipboardText() {
    QProcess process;
    process.start(u"wl-paste"_qs, {u"--no-newline"_qs, u"--type"_qs, u"text/plain;charset=utf-8"_qs});
    QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

/// A keyboard on the compositor's seat (tests/ime/virtual_keyboard).
class VirtualKeyboard {
public:
    bool start() {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(PELKORA_VIRTUAL_KEYBOARD), {});
        return answer() == "ready";
    }
    bool key(int code, bool down) {
        m_process.write(
            QStringLiteral("%1 %2\n").arg(down ? u"press"_qs : u"release"_qs).arg(code).toLatin1());
        return answer() == "ok";
    }
    bool tap(int code) { return key(code, true) && key(code, false); }

private:
    QByteArray answer() {
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
};

/// A GTK window on the compositor (tests/ime/gtk_field.py): the field, or
/// with @p withField false a window without any. The field tells its text and
/// its preedit apart, as the user sees them: only the text is typed.
class GtkWindow {
public:
    GtkWindow(const QString& output, bool withField)
        : m_output(output) {
        QFile::remove(output);
        QFile::remove(output + u".preedit"_qs);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(u"/usr/bin/python3"_qs,
                        {QStringLiteral(PELKORA_GTK_FIELD), withField ? output : u"--no-field"_qs});
    }
    ~GtkWindow() {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    [[nodiscard]] QString text() const { return read(m_output); }
    [[nodiscard]] QString preedit() const { return read(m_output + u".preedit"_qs); }
    bool waitForText(const QString& text) const {
        return QTest::qWaitFor([&] { return this->text() == text; }, 5000);
    }

private:
    static QString read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QString m_output;
    QProcess m_process;
};

/// The status line (with the live level while listening) as the field shows
/// it in its preedit.
QString shownAsPreedit(const PushToTalkState& state) {
    return u"〔"_qs + state.statusLine() + u"〕"_qs;
}

/// Saves a picture of the whole screen as NAME.png when the variable
/// PELKORA_SCREENSHOT_DIR names a folder.
void screenshot(const QString& name) {
    const QString folder = qEnvironmentVariable("PELKORA_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        // A field has told of its new text before its next frame shows it.
        QTest::qWait(300);
        QProcess::execute(u"grim"_qs, {QDir(folder).filePath(name + u".png"_qs)});
    }
}

} // namespace

class WaylandPushToTalkTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    PushToTalkRig m_rig;
    VirtualKeyboard m_keyboard;
    std::unique_ptr<GtkWindow> m_field;
    std::unique_ptr<GtkWindow> m_noField;

    /// Gives @p window's title the compositor's focus; with a field, also
    /// waits until the input method sees the field.
    bool focus(const QString& title, bool field) {
        swaymsg({u"[title=\"%1\"] focus"_qs.arg(title)});
        return QTest::qWaitFor([&] { return focusedWindow() == title && waylandFieldFocused() == field; },
                               10000);
    }

    /// The release the hold is waiting for, and then the history's newest
    /// dictation once the app has done with it.
    QString releaseAndWait() {
        PushToTalkState& state = m_rig.state();
        if (!m_keyboard.key(kRightControl, false) ||
            !QTest::qWaitFor([&] { return !state.listening() && !state.processing(); }, 30000) ||
            state.failed()) {
            return {};
        }
        const QList<HistoryItem> items = m_rig.store().loadHistory();
        return items.isEmpty() ? QString() : items.first().resultText();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        const QString failure = m_rig.setUp();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The keyboard first: a seat without one gives no window the focus.
        QVERIFY2(m_keyboard.start(), "no virtual keyboard on the compositor");
        m_noField = std::make_unique<GtkWindow>(m_dir.filePath(u"none"_qs), false);
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), u"no_field"_qs, 15000);
    }

    void init() {
        m_field = std::make_unique<GtkWindow>(m_dir.filePath(u"field.txt"_qs), true);
        QVERIFY2(focus(u"gtk_field"_qs, true), qPrintable(focusedWindow()));
    }

    void cleanup() {
        m_keyboard.key(kRightControl, false);
        // The field goes before the keyboard: sway 1.7 crashes when the
        // keyboard the input method's grab last heard from goes away.
        m_field.reset();
    }

    void cleanupTestCase() { m_noField.reset(); }

    /// Hold the key in the GTK field while speech plays: the status shows at
    /// the field's cursor, as its preedit (sway draws no input-method panel),
    /// and nothing takes the focus from it; let go, and exactly the dictated
    /// text arrives in the field, nothing of the status in it. The outcome
    /// shows in its turn; a key typed meanwhile reaches the field as itself (a
    /// Control still held would make it a shortcut), and when the status is
    /// hidden no preedit is left.
    void dictateIntoGtkField() {
        PushToTalkState& state = m_rig.state();

        QVERIFY(m_keyboard.key(kRightControl, true));
        QTRY_VERIFY_WITH_TIMEOUT(state.listening(), 10000);
        QCOMPARE(state.status(), u"聆听中…"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(m_field->preedit(), shownAsPreedit(state), 5000);
        QVERIFY(!state.overlayShown());
        QVERIFY(m_rig.playSpeech());
        QCOMPARE(focusedWindow(), u"gtk_field"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(m_field->preedit(), shownAsPreedit(state), 5000);
        screenshot(u"25-wayland-preedit"_qs);

        const QString text = releaseAndWait();
        QVERIFY2(!text.isEmpty(), qPrintable(state.status()));
        QCOMPARE(state.status(), u"已输入"_qs);
        QVERIFY2(m_field->waitForText(text), qPrintable(m_field->text()));
        QTRY_COMPARE_WITH_TIMEOUT(m_field->preedit(), u"〔已输入〕"_qs, 2000);
        screenshot(u"25-wayland-dictated"_qs);
        QVERIFY(m_keyboard.tap(kX));
        QVERIFY2(m_field->waitForText(text + u'x'), qPrintable(m_field->text()));
        QTRY_COMPARE_WITH_TIMEOUT(m_field->preedit(), QString(), 5000);
        QCOMPARE(m_field->text(), text + u'x');
        QVERIFY(!state.listening());
    }

    /// The focus moves to a window without a field during the hold. Fcitx5
    /// gives the keyboard back to the compositor with the field, so the
    /// input method hears no release: the hold ends when no field has taken
    /// the focus, what was said is dictated onto the clipboard (the app has
    /// no focused window: only the compositor's data-control sets it), and
    /// nothing is typed anywhere. The release, in the other window, leaves
    /// nothing held: back in the field, keys type, and no status is left in
    /// its preedit.
    void focusLeavesDuringHold() {
        PushToTalkState& state = m_rig.state();
        const qsizetype saved = m_rig.store().loadHistory().size();

        QVERIFY(m_keyboard.key(kRightControl, true));
        QTRY_VERIFY_WITH_TIMEOUT(state.listening(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(m_field->preedit(), shownAsPreedit(state), 5000);
        QVERIFY(m_rig.playSpeech());
        QVERIFY(focus(u"no_field"_qs, false));
        QTRY_VERIFY_WITH_TIMEOUT(!state.listening(), 2000);

        const QString text = releaseAndWait();
        QVERIFY2(!text.isEmpty(), qPrintable(state.status()));
        QCOMPARE(state.status(), u"已复制，可粘贴"_qs);
        QCOMPARE(clipboardText(), text);
        QCOMPARE(m_rig.store().loadHistory().size(), saved + 1);
        QVERIFY(focus(u"gtk_field"_qs, true));
        QVERIFY(m_keyboard.tap(kX));
        QVERIFY2(m_field->waitForText(u"x"_qs), qPrintable(m_field->text()));
        QCOMPARE(m_field->preedit(), QString());
        QVERIFY(!state.listening() && !state.processing());
    }
};

QTEST_MAIN(WaylandPushToTalkTest)
#include "wayland_push_to_talk_test.moc"
