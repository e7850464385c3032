// The host program from outside (its options, a start that cannot have the
// history) and the main window's placement on screens of several sizes.

#include "box_store/box_store.h"
#include "host/window_placement.h"
#include "platform/app_identity.h"
#include "support/wait_for_task.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

namespace {

// The defaults, an exit code of -1 and empty output, are what a run that timed out returns.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Waits up to 30 seconds; on timeout the process is killed and a default Run comes back, so the
// exit-code comparison fails instead of the test hanging. A crash also reports -1.
Run runPelkorakey(const QStringList& arguments) {
    QProcess app;
    app.start(QStringLiteral(PELKORAKEY), arguments);
    if (!app.waitForFinished(30000)) {
        app.kill();
        app.waitForFinished();
        return {};
    }
    return {app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1,
            QString::fromUtf8(app.readAllStandardOutput()), QString::fromUtf8(app.readAllStandardError())};
}

} // namespace

class HostTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Informational options exit 0 on stdout; usage errors exit 2 on stderr. An empty stdoutHas
    // marks the rows whose answer goes to stderr.
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "用法：pelkorakey"
                                << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "--background"
                            << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "pelkorakey 0."
                                   << "";
        // --help answers even beside what the program does not know.
        QTest::newRow("help wins") << QStringList{"--bogus", "--help"} << 0 << "用法："
                                   << "";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                        << "未知的选项或参数：--bogus";
        QTest::newRow("stray argument") << QStringList{"file.m4a"} << 2 << ""
                                        << "用法：pelkorakey";
        // An unknown option still fails when beside --background, and the message names it.
        QTest::newRow("unknown beside --background") << QStringList{"--background", "-x"} << 2 << ""
                                                     << "-x";
    }

    // Each answers without opening a window and says nothing on the other stream.
    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutHas);
        QFETCH(QString, stderrHas);
        const Run run = runPelkorakey(arguments);
        QCOMPARE(run.exitCode, exitCode);
        // Whichever stream is expected, the other must be completely empty.
        if (stdoutHas.isEmpty()) {
            QCOMPARE(run.out, QString());
            QVERIFY2(run.err.contains(stderrHas), qPrintable(run.err));
        } else {
            QVERIFY2(run.out.contains(stdoutHas), qPrintable(run.out));
            QCOMPARE(run.err, QString());
        }
    }

    // A start whose session bus cannot reach the running instance (another
    // login of the same user) finds the history locked: it says so on stderr
    // and stays up with its dialog instead of vanishing.
    void startWhileTheHistoryIsHeldElsewhere() {
        // Set before appDataDirectory is read, so the test opens the history box in the same
        // directory the launched program uses.
        Platform::setApplicationIdentity();
        BoxStore otherInstance(Platform::appDataDirectory());
        // The box stays open in this process while the program starts, so the program finds the
        // history held.
        const std::shared_ptr<Box> held = waitForTask(otherInstance.openBox(QStringLiteral("history_v1")));

        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Points the session bus at a socket path that does not exist, so the program cannot reach
        // any running instance over D-Bus.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent/pelkora-bus"));
        app.setProcessEnvironment(environment);
        app.start(QStringLiteral(PELKORAKEY), {});
        QVERIFY(app.waitForStarted());
        QString err;
        // readAllStandardError drains the buffer, so each retry appends to err; the message may
        // arrive in pieces over up to 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(app.readAllStandardError()))
                                     .contains(QStringLiteral("another instance is already running")),
                                 30000);
        // The dialog waits for the user.
        QVERIFY(!app.waitForFinished(1000));
        QCOMPARE(app.state(), QProcess::Running);
        app.kill();
        app.waitForFinished();
        // Closing the box releases the history for anything that runs after.
        waitForTask(held->close());
    }

    // The title bar is counted as 40 pixels: 1920 × 1200 centres to x = (1920 − 430) / 2 = 745 and
    // y = (1200 − 880 − 40) / 2 = 140. Past the right edge, 1700 moves back to 1920 − 500 = 1420;
    // heights are capped at the area minus 40, as 800 gives 760. Too small becomes the minimum 360
    // × 560, unless the screen itself is smaller.
    void fit_data() {
        QTest::addColumn<std::optional<QPoint>>("position");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QSize preferred(430, 880);
        // 1280 × 800 with a 32-pixel panel at the top: 728 for the content, 40 for the title bar.
        QTest::newRow("1280x800 screen: shortened, centred")
            << std::optional<QPoint>() << preferred << QRect(0, 32, 1280, 768) << QRect(425, 32, 430, 728);
        QTest::newRow("large screen: the preferred size, centred")
            << std::optional<QPoint>() << preferred << QRect(0, 0, 1920, 1200) << QRect(745, 140, 430, 880);
        QTest::newRow("remembered and inside: kept") << std::optional(QPoint(100, 50)) << QSize(500, 700)
                                                     << QRect(0, 0, 1920, 1200) << QRect(100, 50, 500, 700);
        QTest::newRow("remembered past the right edge: moved back")
            << std::optional(QPoint(1700, 50)) << QSize(500, 700) << QRect(0, 0, 1920, 1200)
            << QRect(1420, 50, 500, 700);
        QTest::newRow("remembered taller than the area: shortened")
            << std::optional(QPoint(0, 0)) << QSize(500, 1100) << QRect(0, 0, 1280, 800)
            << QRect(0, 0, 500, 760);
        QTest::newRow("second screen to the right")
            << std::optional(QPoint(2000, 100)) << QSize(430, 700) << QRect(1920, 0, 1280, 1024)
            << QRect(2000, 100, 430, 700);
        QTest::newRow("too small to remember: the minimum")
            << std::optional(QPoint(10, 10)) << QSize(100, 100) << QRect(0, 0, 1280, 800)
            << QRect(10, 10, 360, 560);
        QTest::newRow("screen smaller than the minimum: the screen")
            << std::optional<QPoint>() << preferred << QRect(0, 0, 320, 480) << QRect(0, 0, 320, 440);
    }

    // The minimum passed here, 360 × 560, is what the too-small row grows to and what the smallest
    // screen overrides.
    void fit() {
        QFETCH(std::optional<QPoint>, position);
        QFETCH(QSize, size);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(WindowPlacement::fit(position, size, available, QSize(360, 560)), expected);
    }

    // Offscreen, the only screen is 800 × 600: the first window fits it, and
    // a window moved and resized opens there again on the next start.
    void placementIsRememberedAcrossStarts() {
        QTemporaryDir dir;
        const WindowPlacement placement(dir.filePath(QStringLiteral("window.ini")));
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        {
            QWindow window;
            window.setMinimumSize({360, 400});
            // The offscreen screen is 600 high, so the preferred 880 is cut to the available
            // height minus the 40-pixel title bar.
            placement.restore(window, {430, 880});
            QCOMPARE(window.width(), 430);
            QCOMPARE(window.height(), available.height() - 40);
            window.resize(380, 450);
            window.setFramePosition({20, 30});
            placement.remember(window);
        }
        // A fresh window restored from the same file gets the remembered size and frame position;
        // 380 × 450 is above its 360 × 400 minimum, so it is kept.
        QWindow next;
        next.setMinimumSize({360, 400});
        placement.restore(next, {430, 880});
        QCOMPARE(next.size(), QSize(380, 450));
        QCOMPARE(next.framePosition(), QPoint(20, 30));
    }
};

QTEST_MAIN(HostTest)
#include "host_test.moc"
