// `pelkora box …` and `pelkora local …` run as a user runs them: output lines,
// console lines on standard error, exit statuses, and the files they leave.

#include "box_store/box_store.h"
#include "support/wait_for_task.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run pelkora(const QStringList& arguments,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PELKORA_CLI), arguments);
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

QString failedWith(const QString& textualForm) {
    return QRegularExpression::escape(QStringLiteral("请求失败：") + textualForm +
                                      QStringLiteral("\n若持续失败，请刷新页面或检查网络。\n"));
}

} // namespace

class PelkoraStoreCliTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void boxCommands_data() {
        QTest::addColumn<QStringList>("arguments"); // after "box"; DIR stands for the box directory
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QString>("err"); // a pattern for all of standard error

        // The rows run in order on one box; sizes are whole frames: a=1 and a=2
        // 17 bytes, 7="seven" 23, "7"="str" 19.
        QTest::newRow("put a string key")
            << QStringList{"put", "DIR", "Items", "a", "1"} << 0 << QByteArray() << "";
        QTest::newRow("put an integer key")
            << QStringList{"put", "DIR", "items", "7", "seven"} << 0 << QByteArray() << "";
        QTest::newRow("put a string key of digits")
            << QStringList{"put", "DIR", "items", "\"7\"", "str"} << 0 << QByteArray() << "";
        QTest::newRow("dump in index order")
            << QStringList{"dump", "DIR", "items"} << 0
            << QByteArray("{\"key\":7,\"value\":\"seven\"}\n{\"key\":\"7\",\"value\":\"str\"}\n"
                          "{\"key\":\"a\",\"value\":\"1\"}\n")
            << "";
        QTest::newRow("replace") << QStringList{"put", "DIR", "items", "a", "2"} << 0 << QByteArray() << "";
        QTest::newRow("delete an absent key")
            << QStringList{"delete", "DIR", "items", "zz"} << 0 << QByteArray() << "";
        QTest::newRow("stat") << QStringList{"stat", "DIR", "items"} << 0
                              << QByteArray("{\"entries\":3,\"stale\":1,\"bytes\":76}\n") << "";
        QTest::newRow("delete") << QStringList{"delete", "DIR", "items", "7"} << 0 << QByteArray() << "";
        QTest::newRow("compact") << QStringList{"compact", "DIR", "items"} << 0 << QByteArray() << "";
        QTest::newRow("stat after compaction")
            << QStringList{"stat", "DIR", "items"} << 0
            << QByteArray("{\"entries\":2,\"stale\":0,\"bytes\":36}\n") << "";
        QTest::newRow("clear prints how many went")
            << QStringList{"clear", "DIR", "items"} << 0 << QByteArray("2\n") << "";
        QTest::newRow("integer key out of range")
            << QStringList{"put", "DIR", "items", "4294967296", "x"} << 1 << QByteArray()
            << failedWith("BoxError: Integer keys range over 0 to 4294967295; 4294967296 is outside.");
        QTest::newRow("string key too long")
            << QStringList{"put", "DIR", "items", QString(256, u'k'), "x"} << 1 << QByteArray()
            << failedWith("BoxError: String keys hold at most 255 bytes of UTF-8; this one has 256.");
        QTest::newRow("unknown subcommand") << QStringList{"frob", "DIR", "items"} << 64 << QByteArray()
                                            << "pelkora: unknown box command: frob\nusage: (.|\n)*";
        QTest::newRow("missing name")
            << QStringList{"dump", "DIR"} << 64 << QByteArray() << "pelkora: missing NAME\nusage: (.|\n)*";
    }
    void boxCommands() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QString, err);

        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^DIR$")), m_dir.filePath("boxes"));
        const Run run = pelkora(QStringList{"box"} + arguments);
        QVERIFY2(run.exitCode == exitCode, run.err.constData());
        QCOMPARE(run.out, out);
        QVERIFY2(QRegularExpression(QStringLiteral("^(") + err + QStringLiteral(")$"))
                     .match(QString::fromUtf8(run.err))
                     .hasMatch(),
                 run.err.constData());
        // Closed again: no lock is left behind.
        QVERIFY(!QFile::exists(m_dir.filePath("boxes/items.lock")));
    }

    void boxRepairsAndRespectsTheLock() {
        QTemporaryDir dir;
        QByteArray frames;
        const QByteArray one("1");
        BoxFormat::appendFrame(frames, QStringLiteral("a"), one);
        QFile file(dir.filePath("torn.box"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(frames + frames.left(5));
        file.close();

        Run run = pelkora({"box", "dump", dir.path(), "torn"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("{\"key\":\"a\",\"value\":\"1\"}\n"));
        QVERIFY2(run.err.contains("Recovering corrupted box.\n"), run.err.constData());
        QCOMPARE(QFileInfo(file).size(), frames.size());

        BoxStore store(dir.path());
        const std::shared_ptr<Box> held = waitForTask(store.openBox(QStringLiteral("torn")));
        run = pelkora({"box", "stat", dir.path(), "torn"});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("Box \"torn\" is open in another process"), run.err.constData());
        QVERIFY(QFile::exists(dir.filePath("torn.lock")));
        waitForTask(held->close());
    }

    void localCommands() {
        QTemporaryDir dir;
        const QString data = dir.filePath("data");
        const auto local = [&data](QStringList arguments) {
            return pelkora(QStringList{"local"} + arguments + QStringList{"--data-dir", data});
        };
        const QByteArray device =
            R"({"id":"local-1","mode":"dictation","raw_text":"r","result_text":"mine","created_at":"2024-03-07T09:05:00.000"})";
        QCOMPARE(pelkora({"box", "put", data, "history_v1", "local-1", QString::fromUtf8(device)}).exitCode,
                 0);

        QFile remote(dir.filePath("remote.json"));
        QVERIFY(remote.open(QIODevice::WriteOnly));
        remote.write(
            R"([{"id":"srv-1","mode":"translate","raw_text":"a","result_text":"b","created_at":"2024-03-08T01:00:00Z"}])");
        remote.close();
        Run run = local({"merge", remote.fileName()});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.out, QByteArray());

        run = local({"list"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(
            run.out,
            QByteArray(
                R"([{"id":"srv-1","mode":"translate","raw_text":"a","result_text":"b","created_at":"2024-03-08T01:00:00.000Z"},)") +
                device + "]\n");

        QCOMPARE(local({"delete", "srv-1"}).exitCode, 0);
        QCOMPARE(local({"list"}).out, "[" + device + "]\n");
        QCOMPARE(local({"clear"}).exitCode, 0);
        QCOMPARE(local({"list"}).out, QByteArray("[]\n"));

        QVERIFY(remote.open(QIODevice::WriteOnly | QIODevice::Truncate));
        remote.write(R"({"id":"srv-1"})");
        remote.close();
        run = local({"merge", remote.fileName()});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("must hold a JSON array of history items"), run.err.constData());
    }

    void localUsesTheAppDataDirectory() {
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        const Run run = pelkora({"local", "list"}, environment);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("[]\n"));
        QVERIFY(QFile::exists(home.filePath("pelkora/pelkorakey/history_v1.box")));
        QVERIFY(QFile::exists(home.filePath("pelkora/pelkorakey/dictionary_v1.box")));
    }
};

QTEST_GUILESS_MAIN(PelkoraStoreCliTest)
#include "pelkora_store_cli_test.moc"
