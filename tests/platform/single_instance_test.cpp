// One running app per session, on the test environment's private session
// bus: a second start of pelkorakey asks the running one to show its window
// and exits 0 with one line; the bus name is the desktop entry's name.

#include "platform/single_instance.h"
#include "support/foreign_bus_peer.h"
#include "support/wait_for_task.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

class SingleInstanceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondStartRaisesTheFirst() {
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("needs a session bus (scripts/test-env starts one)");
        }
        SingleInstance first;
        QCOMPARE(first.claim(), SingleInstance::Claim::First);
        QSignalSpy raised(&first, &SingleInstance::activationRequested);

        // Another process of the same session finds the name taken.
        QDBusConnection other =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
        {
            SingleInstance second(other);
            QCOMPARE(second.claim(), SingleInstance::Claim::AlreadyRunning);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("other"));

        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DESKTOP_STARTUP_ID"), QStringLiteral("launcher-token-1"));
        app.setProcessEnvironment(environment);
        app.start(QStringLiteral(PELKORAKEY), {});
        QVERIFY(app.waitForStarted());
        // The running side answers from its event loop.
        QTRY_VERIFY_WITH_TIMEOUT(app.state() == QProcess::NotRunning, 30000);
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        const QList<QByteArray> lines = app.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        QCOMPARE(QString::fromUtf8(lines.first()),
                 QStringLiteral("Pelkora输入法已在运行，已切换到它的窗口。"));
        QCOMPARE(raised.size(), 1);
        QCOMPARE(raised.first().first().toString(), QStringLiteral("launcher-token-1"));
    }

    /// A name held by another program is no running app: a start goes on
    /// instead of handing over and exiting, and says who holds the name.
    void nameHeldByAnotherProgram() {
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("needs a session bus (scripts/test-env starts one)");
        }
        ForeignBusPeer squatter;
        QVERIFY(squatter.hold(QString::fromLatin1(SingleInstance::kBusName)));
        SingleInstance instance;
        QCOMPARE(instance.claim(), SingleInstance::Claim::HeldByOther);
        QVERIFY(waitForTask(SingleInstance::heldByOther(QDBusConnection::sessionBus())));

        QProcess app;
        app.start(QStringLiteral(PELKORAKEY), {});
        QVERIFY(app.waitForStarted());
        const auto stop = qScopeGuard([&app] {
            app.kill();
            app.waitForFinished();
        });
        QByteArray errors;
        QTRY_VERIFY_WITH_TIMEOUT((errors += app.readAllStandardError()).contains("另一个程序占用了"), 30000);
        QVERIFY2(errors.contains(SingleInstance::heldByOtherNotice().toUtf8()), errors.constData());
        QVERIFY(!app.readAllStandardOutput().contains("已在运行"));
    }

    /// Only a program holding the name counts: nobody, or the app itself, is no other program.
    void nameHeldByNoOtherProgram() {
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("needs a session bus (scripts/test-env starts one)");
        }
        QVERIFY(!waitForTask(SingleInstance::heldByOther(QDBusConnection::sessionBus())));
        SingleInstance instance;
        QCOMPARE(instance.claim(), SingleInstance::Claim::First);
        QVERIFY(!waitForTask(SingleInstance::heldByOther(QDBusConnection::sessionBus())));
    }

    // Desktop conventions: the launcher entry and the D-Bus service carry the
    // app's bus name, and the entry says the app is activated over the bus.
    void desktopEntryMatchesTheBusName() {
        const QString name = QString::fromLatin1(SingleInstance::kBusName);
        QSettings entry(QStringLiteral(PELKORA_DATA_DIR "/") + name + QStringLiteral(".desktop"),
                        QSettings::IniFormat);
        QVERIFY(QFile::exists(entry.fileName()));
        QCOMPARE(entry.value(QStringLiteral("Desktop Entry/DBusActivatable")).toString(),
                 QStringLiteral("true"));
        QSettings service(QStringLiteral(PELKORA_DATA_DIR "/") + name + QStringLiteral(".service"),
                          QSettings::IniFormat);
        QCOMPARE(service.value(QStringLiteral("D-BUS Service/Name")).toString(), name);
        QCOMPARE(QString::fromLatin1(SingleInstance::kObjectPath),
                 QLatin1Char('/') + QString(name).replace(QLatin1Char('.'), QLatin1Char('/')));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
