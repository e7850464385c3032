// Crash consistency: a child process runs a random workload of puts, batch
// puts, deletes, compactions and whole-content replacements on one box,
// reporting each write before it starts and once it is acknowledged; it is
// killed (SIGKILL) at a random moment, and the box is reopened and checked
// against what the child reported. The next child carries on in the same box.
//
// PELKORA_CRASH_KILLS sets the number of kill points (default 200).

#include "box_store/box_store.h"
#include "crash_protocol.h"
#include "support/wait_for_task.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

class BoxCrashTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keepsAcknowledgedWritesAcrossKills() {
        const int kills = qEnvironmentVariableIsSet("PELKORA_CRASH_KILLS")
                              ? qEnvironmentVariableIntValue("PELKORA_CRASH_KILLS")
                              : 200;
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u, %d kill points", seed, kills);
        QRandomGenerator random(seed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        Content model; // what the box holds, as checked after the last kill
        int acknowledged = 0;
        QMap<QChar, int> killedDuring; // the kind of operation under way at each kill
        for (int kill = 0; kill < kills; ++kill) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QStringLiteral(BOX_CRASH_CHILD), {dir.path(), QString::number(random.generate())});
            QVERIFY(child.waitForStarted());
            QByteArray output;
            if (random.bounded(10) == 0) {
                QTest::qWait(int(random.bounded(30))); // often during start-up or opening
            } else {
                while (!output.contains("ready\n")) {
                    QVERIFY2(child.waitForReadyRead(10000), "the child never opened the box");
                    output += child.readAllStandardOutput();
                }
                QTest::qWait(int(random.bounded(1, 30)));
            }
            if (child.state() != QProcess::NotRunning) { // it may have stopped on a failure of its own
                child.kill();
                QVERIFY(child.waitForFinished());
            }
            output += child.readAllStandardOutput();

            // Replay what the child reported; a last line without its newline never started.
            QStringList lines = QString::fromUtf8(output).split(u'\n');
            lines.removeLast();
            Content acked = model;
            std::optional<Operation> underway;
            for (const QString& line : lines) {
                QVERIFY2(!line.startsWith(u'X'), qPrintable(line));
                if (line == u"A") {
                    acked = underway->outcomes(acked).constLast();
                    underway.reset();
                    ++acknowledged;
                } else if (line != u"ready") {
                    underway = Operation::parse(line);
                }
            }
            const QList<Content> allowed = underway ? underway->outcomes(acked) : QList<Content>{acked};
            killedDuring[underway ? QChar(underway->kind) : u'-'] += 1;

            BoxStore store(dir.path());
            std::shared_ptr<Box> box = waitForTask(store.openBox(QStringLiteral("crash")));
            Content found;
            for (const auto& [key, value] : box->entries()) {
                found.insert(BoxFormat::keyText(key), QString::fromUtf8(value));
            }
            waitForTask(box->close());
            QVERIFY2(allowed.contains(found),
                     qPrintable(QStringLiteral("kill %1 (seed %2): %3 keys found, %4 expected")
                                    .arg(kill)
                                    .arg(seed)
                                    .arg(found.size())
                                    .arg(acked.size())));
            model = found;
        }
        QStringList during;
        for (auto it = killedDuring.cbegin(); it != killedDuring.cend(); ++it) {
            during << QStringLiteral("%1:%2").arg(it.key()).arg(it.value());
        }
        qInfo("%d kills, %d acknowledged writes checked; under way at the kill (-: none): %s", kills,
              acknowledged, qPrintable(during.join(u' ')));
    }
};

QTEST_GUILESS_MAIN(BoxCrashTest)
#include "box_crash_test.moc"
