// Pasting into another application where no input method runs: the text
// channel, finding no native side on the bus, puts the text on the clipboard,
// sends Control+V to field_window and puts the previous clipboard content
// back once the field has read the text — or, where nothing reads it, leaves
// the text on the clipboard and says so.

#include "field_window_process.h"
#include "platform/text_paster.h"
#include "services/ime_channel.h"
#include "support/wait_for_task.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTest>

namespace {

const QString kDictated = u"  你好，世界！Hello 🙂 "_qs;

/// How the clipboard is filled before the paste.
enum class Previous { Nothing, AnotherProgram, OwnFormats };

/// Reads the clipboard's @p format through xclip, as another program sees it
/// (the event loop runs meanwhile: this process may own the clipboard).
std::optional<QByteArray> readClipboard(const QString& format) {
    QProcess xclip;
    xclip.start(u"xclip"_qs, {u"-o"_qs, u"-selection"_qs, u"clipboard"_qs, u"-t"_qs, format});
    QDeadlineTimer deadline(5000);
    while (xclip.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QTest::qWait(20);
    }
    if (xclip.state() != QProcess::NotRunning || xclip.exitCode() != 0) {
        xclip.kill();
        xclip.waitForFinished(1000);
        return std::nullopt;
    }
    return xclip.readAllStandardOutput();
}

/// Makes another program own the clipboard with @p html as text/html.
bool giveClipboardToXclip(const QByteArray& html) {
    QProcess xclip;
    xclip.start(u"xclip"_qs, {u"-i"_qs, u"-selection"_qs, u"clipboard"_qs, u"-t"_qs, u"text/html"_qs});
    xclip.write(html);
    xclip.closeWriteChannel();
    // xclip forks and serves the selection until someone else takes it.
    return xclip.waitForFinished(5000) && xclip.exitCode() == 0;
}

} // namespace

Q_DECLARE_METATYPE(Previous)

class X11PasteTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void paste_data();
    void paste();
    void cleanupTestCase();

private:
    FieldWindowProcess m_window;
};

void X11PasteTest::initTestCase() {
    QVERIFY2(QGuiApplication::platformName() == u"xcb", "runs on X11 only");
    QVERIFY(Platform::makeTextPaster()); // Xvfb has XTest
    QVERIFY(m_window.start());
}

void X11PasteTest::paste_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<Previous>("previous");
    QTest::addColumn<bool>("typed");

    QTest::newRow("field, another program's html restored")
        << u"field"_qs << Previous::AnotherProgram << true;
    QTest::newRow("field, every format restored") << u"field"_qs << Previous::OwnFormats << true;
    QTest::newRow("field, empty clipboard emptied again") << u"field"_qs << Previous::Nothing << true;
    QTest::newRow("button: left on the clipboard") << u"button"_qs << Previous::AnotherProgram << false;
    QTest::newRow("no window: left on the clipboard") << u"nothing"_qs << Previous::OwnFormats << false;
}

void X11PasteTest::paste() {
    QFETCH(QString, focus);
    QFETCH(Previous, previous);
    QFETCH(bool, typed);

    const QByteArray html = "<b>vorher</b> 之前";
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(u"x"_qs);
    clipboard->clear();
    QList<std::pair<QString, QByteArray>> kept;
    if (previous == Previous::AnotherProgram) {
        QVERIFY(giveClipboardToXclip(html));
        kept = {{u"text/html"_qs, html}};
    } else if (previous == Previous::OwnFormats) {
        kept = {{u"text/plain"_qs, "vorher"},
                {u"text/html"_qs, html},
                {u"application/x-pelkora-test"_qs, "\x01\x02"}};
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : kept) {
            data->setData(format, bytes);
        }
        clipboard->setMimeData(data);
    }

    m_window.send(u"clear"_qs);
    QTRY_VERIFY(m_window.text(u"field"_qs).isEmpty());
    QVERIFY(m_window.focus(focus));

    PlatformImeChannel channel(QDBusConnection::sessionBus(), Platform::makeTextPaster());
    const std::optional<bool> result = waitForTask(channel.typeText(kDictated));
    QVERIFY(result.has_value());
    QCOMPARE(*result, typed);

    if (!typed) {
        // What was dictated waits on the clipboard; nothing else was typed.
        QCOMPARE(readClipboard(u"UTF8_STRING"_qs), kDictated.toUtf8());
        QVERIFY(m_window.text(u"field"_qs).isEmpty());
        return;
    }
    QVERIFY(m_window.waitForText(u"field"_qs, kDictated));
    // The previous content comes back once the field has read the text.
    if (kept.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(!readClipboard(u"TARGETS"_qs), 5000);
    }
    for (const auto& [format, bytes] : kept) {
        QTRY_COMPARE_WITH_TIMEOUT(readClipboard(format), std::optional<QByteArray>(bytes), 5000);
    }
}

void X11PasteTest::cleanupTestCase() {
    QGuiApplication::clipboard()->clear();
}

QTEST_MAIN(X11PasteTest)
#include "x11_paste_test.moc"
