// One running app per session, on the test environment's private session
// bus: a second start of pelkorakey asks the running one to show its window
// and exits 0 with one line; the bus name is the desktop entry's name.

#include "platform/single_instance.h"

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
