// Who the app and the native sides trust at the other end of the bus: told
// by the file a process runs and by where the checking code runs from.

#include "bus_peer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class BusPeerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void trusted_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("fromBuildTree");
        QTest::addColumn<bool>("trusted");

        // "build" and "elsewhere" are copies of sleep in this build tree and
        // outside it: the same program, told apart only by where it lies.
        QTest::newRow("a program of this build tree, checked from it") << "build" << true << true;
        QTest::newRow("a program of this build tree, checked when installed") << "build" << false << false;
        QTest::newRow("the same program elsewhere") << "elsewhere" << true << false;
        QTest::newRow("a system program") << "/bin/sleep" << true << false;
        QTest::newRow("a system program, checked when installed") << "/bin/sleep" << false << false;
    }

    /// Whether a running program counts as the app and as a native side.
    void trusted() {
        QFETCH(QString, program);
        QFETCH(bool, fromBuildTree);
        QFETCH(bool, trusted);

        QTemporaryDir elsewhere;
        QTemporaryDir inBuildTree(QCoreApplication::applicationDirPath() + u"/bus-peer-XXXXXX"_qs);
        QVERIFY(elsewhere.isValid() && inBuildTree.isValid());
        if (program == u"build" || program == u"elsewhere") {
            const QString copy = (program == u"build" ? inBuildTree : elsewhere).filePath(u"sleep"_qs);
            QVERIFY(QFile::copy(u"/bin/sleep"_qs, copy));
            program = copy;
        }
        QProcess process;
        process.start(program, {u"30"_qs});
        QVERIFY(process.waitForStarted());
        const auto stop = qScopeGuard([&process] {
            process.kill();
            process.waitForFinished();
        });

        const std::string self =
            fromBuildTree ? pelkora::ime::BusPeers::ownFile() : std::string("/usr/lib/libpelkora-app.so");
        const pelkora::ime::BusPeers peers(self);
        const auto pid = uint32_t(process.processId());
        QCOMPARE(peers.isApp(pid), trusted);
        QCOMPARE(peers.isNativeSide(pid), trusted);
    }

    /// A process that cannot be told is trusted by nobody.
    void unknownProcess() {
        const pelkora::ime::BusPeers peers;
        for (const uint32_t pid : {0u, 2147483647u}) {
            QVERIFY(!peers.isApp(pid));
            QVERIFY(!peers.isNativeSide(pid));
        }
        QVERIFY(peers.isApp(uint32_t(QCoreApplication::applicationPid())));
    }
};

QTEST_GUILESS_MAIN(BusPeerTest)
#include "bus_peer_test.moc"
