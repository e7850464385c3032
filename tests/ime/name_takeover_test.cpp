// A program that takes the module's bus name before Fcitx5 starts must not
// keep it: the module waits in the bus daemon's queue and owns the name as
// soon as that program lets go. Runs in a Fcitx5 session (ime-session),
// whose Fcitx5 it restarts behind a squatter.

#include "ime_contract.h"
#include "support/foreign_bus_peer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <optional>

namespace {

QDBusConnectionInterface& bus() {
    return *QDBusConnection::sessionBus().interface();
}

QString owner(const QString& name) {
    const QDBusReply<QString> reply = bus().serviceOwner(name);
    return reply.isValid() ? reply.value() : QString();
}

QStringList queuedOwners(const QString& name) {
    const QDBusReply<QStringList> reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_qs, u"/org/freedesktop/DBus"_qs,
                                       u"org.freedesktop.DBus"_qs, u"ListQueuedOwners"_qs)
        << name);
    return reply.isValid() ? reply.value() : QStringList();
}

/// The command line of process @p pid.
QStringList commandLine(uint pid) {
    QFile file(u"/proc/%1/cmdline"_qs.arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList arguments;
    for (const QByteArray& argument : file.readAll().split('\0')) {
        if (!argument.isEmpty()) {
            arguments << QString::fromLocal8Bit(argument);
        }
    }
    return arguments;
}

} // namespace

class NameTakeoverTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void moduleTakesItsNameBackFromASquatter() {
        const QString service = QString::fromLatin1(pelkora::ime::kService);
        const QString framework = u"org.fcitx.Fcitx5"_qs;
        QVERIFY2(bus().isServiceRegistered(service),
                 "The module does not own its name: run this test through tests/ime/ime-session.");

        // The session's Fcitx5 goes; the same command starts another later.
        const uint pid = bus().servicePid(framework);
        QStringList arguments = commandLine(pid);
        QVERIFY(pid > 0 && !arguments.isEmpty());
        const QString program = arguments.takeFirst();
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!bus().isServiceRegistered(framework), 10000);
        QTRY_VERIFY(!bus().isServiceRegistered(service));

        std::optional<ForeignBusPeer> squatter(std::in_place);
        QVERIFY(squatter->hold(service));
        const QString squatterName = owner(service);

        QProcess fcitx5;
        fcitx5.setProcessChannelMode(QProcess::ForwardedChannels);
        fcitx5.start(program, arguments);
        QVERIFY(fcitx5.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(bus().isServiceRegistered(framework), 10000);
        const QString moduleName = owner(framework);
        QTRY_VERIFY(queuedOwners(service).contains(moduleName));
        QCOMPARE(owner(service), squatterName);

        squatter.reset();
        QTRY_COMPARE(owner(service), moduleName);

        fcitx5.terminate();
        QVERIFY(fcitx5.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(NameTakeoverTest)
#include "name_takeover_test.moc"
