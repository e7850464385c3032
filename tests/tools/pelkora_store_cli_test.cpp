// `pelkora box …` and `pelkora local …` run as a user runs them: output lines,
// console lines on standard error, exit statuses, and the files they leave.

#include "box_store/box_store.h"
#include "models/json_members.h"
#include "support/wait_for_task.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <zlib.h>

namespace {

/// What the storage table's stores hold before they break, and as `local list` prints it.
const QByteArray kSmall = R"([{"id":"srv-1","mode":"translate","raw_text":"a","result_text":"b",)"
                          R"("created_at":"2024-03-08T01:00:00Z"}])";
// This is the same record after a merge: the id gains the local- prefix, the timestamp is
// rewritten with milliseconds, and list ends its output with a newline.
const QByteArray kSmallList = R"([{"id":"local-srv-1","mode":"translate","raw_text":"a","result_text":"b",)"
                              R"("created_at":"2024-03-08T01:00:00.000Z"}])"
                              "\n";

// Holds the outcome of one command run; exitCode stays -1 when the process did not end normally.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts the command line with the given arguments and environment and waits up to 30 seconds.
// Returns the exit code, standard output and standard error, with a crash reported as -1 rather
// than as Qt's exit code.
Run pelkora(const QStringList& arguments,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PELKORA_CLI), arguments);
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

/// How the storage table's rows break the store before the command runs.
enum class Breakage {
    DevFull,  // the data file is /dev/full: every write meets a full disk
    FullDisk, // a small file system, filled up
    ReadOnly, // the file system is made read-only
    Locked,   // this test process holds the box
    Damaged,  // a frame with a right checksum and an unknown key kind
};

/// Whether this process may make a mount namespace of its own (root, or the
/// right capability): the rows with their own small file system need one.
bool canMount() {
    // Tries a throwaway tmpfs mount at /mnt inside a fresh mount namespace. Only a normal exit
    // with status 0 within 10 seconds counts, so a missing unshare or a denied mount both give
    // false.
    QProcess probe;
    probe.start(QStringLiteral("unshare"),
                {"-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt && umount /mnt"});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

} // namespace

// Lets Breakage serve as a column type in the storageFailures data table.
Q_DECLARE_METATYPE(Breakage)

class PelkoraStoreCliTest : public QObject {
    Q_OBJECT

private:
    // Shared by the boxCommands rows, which build on each other in m_dir/boxes, so their order in
    // the table matters.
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
        // The first row wrote through Items and these rows use items, yet dump later finds the key
        // a from that first row, so the rows expect box names to match without regard to case.
        QTest::newRow("put an integer key")
            << QStringList{"put", "DIR", "items", "7", "seven"} << 0 << QByteArray() << "";
        // The quotes make 7 a string key, kept apart from the integer key 7 of the previous row;
        // dump shows both.
        QTest::newRow("put a string key of digits")
            << QStringList{"put", "DIR", "items", "\"7\"", "str"} << 0 << QByteArray() << "";
        // Integer keys come before string keys: 7, then "7", then a.
        QTest::newRow("dump in index order")
            << QStringList{"dump", "DIR", "items"} << 0
            << QByteArray("{\"key\":7,\"value\":\"seven\"}\n{\"key\":\"7\",\"value\":\"str\"}\n"
                          "{\"key\":\"a\",\"value\":\"1\"}\n")
            << "";
        // Replacing appends a new frame for a and leaves the old one stale.
        QTest::newRow("replace") << QStringList{"put", "DIR", "items", "a", "2"} << 0 << QByteArray() << "";
        // Deleting a key that is not there succeeds and writes nothing, which the byte count in
        // the next row relies on.
        QTest::newRow("delete an absent key")
            << QStringList{"delete", "DIR", "items", "zz"} << 0 << QByteArray() << "";
        // There are three live keys and one stale frame: 17 + 23 + 19 bytes for the first three
        // puts plus 17 for the replacement gives 76.
        QTest::newRow("stat") << QStringList{"stat", "DIR", "items"} << 0
                              << QByteArray("{\"entries\":3,\"stale\":1,\"bytes\":76}\n") << "";
        QTest::newRow("delete") << QStringList{"delete", "DIR", "items", "7"} << 0 << QByteArray() << "";
        QTest::newRow("compact") << QStringList{"compact", "DIR", "items"} << 0 << QByteArray() << "";
        // Compaction keeps only the live frames "7"=str and a=2, which come to 19 + 17 = 36 bytes.
        // It drops the stale frame and the deleted key.
        QTest::newRow("stat after compaction")
            << QStringList{"stat", "DIR", "items"} << 0
            << QByteArray("{\"entries\":2,\"stale\":0,\"bytes\":36}\n") << "";
        // The two keys left are removed, and their count goes to standard output.
        QTest::newRow("clear prints how many went")
            << QStringList{"clear", "DIR", "items"} << 0 << QByteArray("2\n") << "";
        // 4294967295 is 2^32 − 1, so the next number up is refused with exit 1.
        QTest::newRow("integer key out of range")
            << QStringList{"put", "DIR", "items", "4294967296", "x"} << 1 << QByteArray()
            << QRegularExpression::escape(
                   "保存失败：Integer keys range over 0 to 4294967295; 4294967296 is outside.\n");
        // 256 ASCII k characters are 256 bytes of UTF-8, one over the limit.
        QTest::newRow("string key too long")
            << QStringList{"put", "DIR", "items", QString(256, u'k'), "x"} << 1 << QByteArray()
            << QRegularExpression::escape(
                   "保存失败：String keys hold at most 255 bytes of UTF-8; this one has 256.\n");
        // Usage errors exit with 64 and print the usage text after the message; the pattern lets
        // that text run over any number of lines.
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

        // Only an argument that is exactly DIR is replaced, so a value that merely contains those
        // letters is left alone.
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^DIR$")), m_dir.filePath("boxes"));
        const Run run = pelkora(QStringList{"box"} + arguments);
        QVERIFY2(run.exitCode == exitCode, run.err.constData());
        QCOMPARE(run.out, out);
        // The row's pattern is grouped inside both anchors so its alternations stay anchored; an
        // empty pattern therefore requires standard error to be empty.
        QVERIFY2(QRegularExpression(QStringLiteral("^(") + err + QStringLiteral(")$"))
                     .match(QString::fromUtf8(run.err))
                     .hasMatch(),
                 run.err.constData());
        // Closed again: no lock is left behind.
        QVERIFY(!QFile::exists(m_dir.filePath("boxes/items.lock")));
    }

    // Works on a box of its own. It checks that opening a file with a torn tail cuts it back to
    // its last whole frame, and that a box held by another process makes the command fail.
    void boxRepairsAndRespectsTheLock() {
        QTemporaryDir dir;
        QByteArray frames;
        const QByteArray one("1");
        BoxFormat::appendFrame(frames, QStringLiteral("a"), one);
        QFile file(dir.filePath("torn.box"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Writes one whole frame followed by that frame's first five bytes, as if a second write
        // had stopped part way.
        file.write(frames + frames.left(5));
        file.close();

        Run run = pelkora({"box", "dump", dir.path(), "torn"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("{\"key\":\"a\",\"value\":\"1\"}\n"));
        QVERIFY2(run.err.contains("Recovering corrupted box.\n"), run.err.constData());
        // The five torn bytes are cut off, leaving exactly the one whole frame.
        QCOMPARE(QFileInfo(file).size(), frames.size());

        BoxStore store(dir.path());
        // Opening the box from this process takes its lock and keeps it for as long as held is
        // alive.
        const std::shared_ptr<Box> held = waitForTask(store.openBox(QStringLiteral("torn")));
        run = pelkora({"box", "stat", dir.path(), "torn"});
        QCOMPARE(run.exitCode, 1);
        // The command exits with 1, and the lock file stays because it belongs to this process.
        QCOMPARE(run.err, QStringLiteral("历史记录正被另一个程序使用，请关闭它后重试。\n").toUtf8());
        QVERIFY(QFile::exists(dir.filePath("torn.lock")));
        // Releases the lock before the temporary directory is removed.
        waitForTask(held->close());
    }

    // Drives local merge, list, delete and clear against one data directory. A record written
    // straight into history_v1 through box put stands for one made on this device.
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
        // A successful merge prints nothing.
        Run run = local({"merge", remote.fileName()});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.out, QByteArray());

        run = local({"list"});
        QCOMPARE(run.exitCode, 0);
        // Records come newest first: the merged record from 8 March precedes the device record
        // from 7 March, and the device record comes back exactly as it was stored.
        QCOMPARE(
            run.out,
            QByteArray(
                R"([{"id":"local-srv-1","mode":"translate","raw_text":"a","result_text":"b","created_at":"2024-03-08T01:00:00.000Z"},)") +
                device + "]\n");

        // delete takes the id as list shows it, with the local- prefix.
        QCOMPARE(local({"delete", "local-srv-1"}).exitCode, 0);
        QCOMPARE(local({"list"}).out, "[" + device + "]\n");
        QCOMPARE(local({"clear"}).exitCode, 0);
        QCOMPARE(local({"list"}).out, QByteArray("[]\n"));

        // A JSON object instead of an array is refused with exit 1; the message names the file at
        // its start and the expected shape at its end.
        QVERIFY(remote.open(QIODevice::WriteOnly | QIODevice::Truncate));
        remote.write(R"({"id":"srv-1"})");
        remote.close();
        run = local({"merge", remote.fileName()});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.startsWith(("无法读取 " + remote.fileName()).toUtf8()), run.err.constData());
        QVERIFY2(run.err.endsWith(QStringLiteral("（需要历史记录的 JSON 数组）\n").toUtf8()),
                 run.err.constData());
    }

    void localExport_data() {
        QTest::addColumn<QStringList>("options"); // between "export" and OUT
        QTest::addColumn<QString>("out");         // relative to the test folder
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("ids"); // in the JSON written
        QTest::addColumn<QString>("err");     // the start of standard error

        const QStringList json{"--format", "json"};
        // The three merged records come out newest first: srv-3 on 9 March, srv-2 on 8 March,
        // srv-1 on 7 March.
        QTest::newRow("everything") << json << "all.json" << 0
                                    << QStringList{"local-srv-3", "local-srv-2", "local-srv-1"} << "";
        // The full-width query matches Budget in the raw_text of srv-1 and BUDGET in the
        // result_text of srv-3. So the query ignores case and width, and it searches both texts.
        QTest::newRow("a query, any case and width")
            << json + QStringList{"--query", QString::fromUtf8("ｂｕｄｇｅｔ")} << "q.json" << 0
            << QStringList{"local-srv-3", "local-srv-1"} << "";
        // Adding --mode translate drops srv-1, which is a dictation record.
        QTest::newRow("a query and a mode") << json + QStringList{"--query", "budget", "--mode", "translate"}
                                            << "qm.json" << 0 << QStringList{"local-srv-3"} << "";
        // Records from 8 March on are kept, so srv-1 from 7 March drops out.
        QTest::newRow("since a day") << json + QStringList{"--since", "2024-03-08"} << "s.json" << 0
                                     << QStringList{"local-srv-3", "local-srv-2"} << "";
        // Option errors exit with 64; the err column only has to match the start of standard
        // error.
        QTest::newRow("unknown format") << QStringList{"--format", "xls"} << "x.xls" << 64 << QStringList{}
                                        << "pelkora: --format must be md, txt, csv or json";
        QTest::newRow("unknown mode") << json + QStringList{"--mode", "chat"} << "m.json" << 64
                                      << QStringList{} << "pelkora: --mode must be";
        QTest::newRow("bad date") << json + QStringList{"--since", "yesterday"} << "d.json" << 64
                                  << QStringList{} << "pelkora: --since needs a date";
        // A parent folder that does not exist fails with exit 1 rather than 64.
        QTest::newRow("a folder that is not there")
            << json << "missing/out.json" << 1 << QStringList{} << QString::fromUtf8("无法导出：文件夹");
    }
    void localExport() {
        QFETCH(QStringList, options);
        QFETCH(QString, out);
        QFETCH(int, exitCode);
        QFETCH(QStringList, ids);
        QFETCH(QString, err);

        QTemporaryDir dir;
        const QString data = dir.filePath("data");
        QFile remote(dir.filePath("remote.json"));
        QVERIFY(remote.open(QIODevice::WriteOnly));
        remote.write(
            R"([{"id":"srv-1","mode":"dictation","raw_text":"Budget","result_text":"a","created_at":"2024-03-07T01:00:00Z"},)"
            R"({"id":"srv-2","mode":"translate","raw_text":"b","result_text":"c","created_at":"2024-03-08T12:00:00"},)"
            R"({"id":"srv-3","mode":"translate","raw_text":"x","result_text":"BUDGET","created_at":"2024-03-09T01:00:00Z"}])");
        remote.close();
        // Each row merges the same three records into a fresh data directory, so no row depends on
        // another.
        QCOMPARE(pelkora({"local", "merge", remote.fileName(), "--data-dir", data}).exitCode, 0);

        const QString path = dir.filePath(out);
        const Run run =
            pelkora(QStringList{"local", "export"} + options + QStringList{path, "--data-dir", data});
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(err.isEmpty() ? run.err.isEmpty() : QString::fromUtf8(run.err).startsWith(err),
                 run.err.constData());
        // A failing row must leave no file at the output path.
        if (exitCode != 0) {
            QVERIFY(!QFile::exists(path));
            return;
        }
        // The success line on standard output gives the number of records written and the output
        // path.
        QCOMPARE(QString::fromUtf8(run.out),
                 QString::fromUtf8("已导出 %1 条到 %2\n").arg(ids.size()).arg(path));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QStringList found;
        // Collects the ids in file order, so the comparison checks both which records were
        // exported and in what order.
        for (const auto& record : Json::Value::parse(written.readAll().toStdString())) {
            found.append(QString::fromStdString(record.at("id").get<std::string>()));
        }
        QCOMPARE(found, ids);
    }

    void storageFailures_data() {
        QTest::addColumn<Breakage>("breakage");
        QTest::addColumn<QString>("command"); // run on the broken store; $D is its directory
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("after"); // `local list` once the store is whole again

        const QByteArray full = QStringLiteral("保存失败：磁盘空间不足，请清理磁盘后重试。\n").toUtf8();
        // There is no merge first, so the data file is a link to /dev/full from the start and the
        // store is empty; once the link is removed, list prints an empty array.
        QTest::newRow("a write on a full disk (/dev/full)")
            << Breakage::DevFull << "box put $D history_v1 k v" << full << 1 << QByteArray("[]\n");
        // big.json is larger than the whole tmpfs and the disk is already filled, so the merge
        // cannot fit.
        QTest::newRow("a merge on a full disk")
            << Breakage::FullDisk << "local merge $R/big.json --data-dir $D" << full << 1 << kSmallList;
        // The shell builds a value of 9000 x characters, which has to be written onto the filled
        // disk.
        QTest::newRow("a put on a full disk")
            << Breakage::FullDisk << "box put $D history_v1 k $(head -c 9000 /dev/zero | tr '\\0' x)" << full
            << 1 << kSmallList;
        QTest::newRow("a delete on a read-only disk")
            << Breakage::ReadOnly << "local delete local-srv-1 --data-dir $D"
            << QStringLiteral("保存失败：历史记录所在的目录不可写（只读或没有权限）。\n").toUtf8() << 1
            << kSmallList;
        // Reading needs no write.
        QTest::newRow("a list on a read-only disk")
            << Breakage::ReadOnly << "local list --data-dir $D" << QByteArray() << 0 << kSmallList;
        // The test holds history_v1 from this process while the command runs, so even a read fails
        // with exit 1.
        QTest::newRow("a list while another process holds the history")
            << Breakage::Locked << "local list --data-dir $D"
            << QStringLiteral("历史记录正被另一个程序使用，请关闭它后重试。\n").toUtf8() << 1 << kSmallList;
        // Recovery keeps the one merged record, so list still succeeds and prints it.
        QTest::newRow("a list of a damaged file")
            << Breakage::Damaged << "local list --data-dir $D"
            << QStringLiteral("历史记录文件有损坏，已恢复 1 条，原文件已备份。\n").toUtf8() << 0
            << kSmallList;
    }
    void storageFailures() {
        QFETCH(Breakage, breakage);
        QFETCH(QString, command);
        QFETCH(QByteArray, err);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, after);

        // Only these two kinds of row mount a tmpfs over the data directory, so only they need a
        // mount namespace.
        const bool mounts = breakage == Breakage::FullDisk || breakage == Breakage::ReadOnly;
        if (mounts && !canMount()) {
            QSKIP("needs a mount namespace of its own (root)");
        }
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        // The data directory must already exist, because it is the mount point in the rows that
        // mount.
        QVERIFY(QDir().mkpath(data));
        QFile small(dir.filePath(QStringLiteral("small.json")));
        QVERIFY(small.open(QIODevice::WriteOnly));
        small.write(kSmall);
        small.close();
        QFile big(dir.filePath(QStringLiteral("big.json")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // The raw_text is 512 KiB of x, twice the size of the 256 KiB tmpfs that the full-disk
        // rows mount.
        big.write(R"([{"id":"srv-2","raw_text":")" + QByteArray(512 * 1024, 'x') + R"("}])");
        big.close();

        // Everything runs in one shell, inside its own mount namespace when
        // the row has a file system of its own.
        QString script = QStringLiteral("set -e\n");
        if (mounts) {
            // The tmpfs is mounted inside the unshare namespace, so it goes away when the shell
            // exits.
            script += QStringLiteral("mount -t tmpfs -o size=256k tmpfs \"$D\"\n");
        }
        if (breakage != Breakage::DevFull) {
            // Every row except DevFull starts from kSmall merged into the store, which is why
            // their after column is kSmallList.
            script += QStringLiteral("$P local merge $R/small.json --data-dir $D\n");
        }
        switch (breakage) {
        case Breakage::DevFull:
            // The link is made before any command touches the store, so the store opens the device
            // as its data file.
            script += QStringLiteral("ln -s /dev/full $D/history_v1.box\n");
            break;
        case Breakage::FullDisk:
            // dd writes until the tmpfs has no room left. Its failure is expected, so || true
            // keeps set -e from ending the script.
            script += QStringLiteral("dd if=/dev/zero of=$D/filler bs=4k 2>/dev/null || true\n");
            break;
        case Breakage::ReadOnly:
            script += QStringLiteral("mount -o remount,ro $D\n");
            break;
        case Breakage::Damaged: {
            QByteArray frame("\x0e\x00\x00\x00\x09"
                             "abcde",
                             10);
            // The CRC-32 of the ten bytes is appended in this machine's byte order, so the frame's
            // checksum holds and the store has to judge the frame by its content.
            const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(frame.constData()), 10));
            frame.append(reinterpret_cast<const char*>(&crc), 4);
            QString octal;
            for (const char byte : frame) {
                // Each byte becomes a three-digit octal escape that printf turns back into the raw
                // byte, including zero bytes, which a shell argument cannot carry.
                octal += QStringLiteral("\\%1").arg(uint(quint8(byte)), 3, 8, QLatin1Char('0'));
            }
            script += QStringLiteral("printf '%1' >> $D/history_v1.box\n").arg(octal);
            break;
        }
        case Breakage::Locked:
            break;
        }
        if (breakage == Breakage::Locked) {
            // Prints a line the test waits for, then blocks until the test has taken the lock and
            // written go.
            script += QStringLiteral("echo locked; read go\n");
        }
        // set +e lets the command fail without ending the script. Its output, its errors and its
        // exit status go to files in $R for the checks below.
        script += QStringLiteral("set +e\n$P %1 >$R/out 2>$R/err; echo $? >$R/exit\nset -e\n").arg(command);
        // What a failed write left behind, before the file system goes.
        script += QStringLiteral("ls -a $D >$R/files\n");
        // Undoes the breakage so that the list run afterwards sees the store whole again.
        switch (breakage) {
        case Breakage::DevFull:
            script += QStringLiteral("rm $D/history_v1.box\n");
            break;
        case Breakage::FullDisk:
            script += QStringLiteral("rm $D/filler\n");
            break;
        case Breakage::ReadOnly:
            script += QStringLiteral("mount -o remount,rw $D\n");
            break;
        default:
            break;
        }
        // In the Locked row this list still runs while the test holds the box, so it fails; that
        // row checks its after value with a fresh list further down instead.
        script += QStringLiteral("$P local list --data-dir $D >$R/after 2>/dev/null || true\n");

        QProcess shell;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // P, D and R are the names the script uses for the command, the data directory and the
        // results folder.
        environment.insert(QStringLiteral("P"), QStringLiteral(PELKORA_CLI));
        environment.insert(QStringLiteral("D"), data);
        environment.insert(QStringLiteral("R"), dir.path());
        shell.setProcessEnvironment(environment);
        if (mounts) {
            shell.start(QStringLiteral("unshare"), {"-m", "sh", "-c", script});
        } else {
            shell.start(QStringLiteral("sh"), {"-c", script});
        }
        std::shared_ptr<Box> held;
        BoxStore store(data);
        if (breakage == Breakage::Locked) {
            // Waits for the script's locked line so the box is taken before the command under test
            // starts.
            QVERIFY(shell.waitForReadyRead(30000));
            held = waitForTask(store.openBox(QStringLiteral("history_v1")));
            shell.write("go\n");
        }
        QVERIFY(shell.waitForFinished(60000));
        // Under set -e, any failed setup or teardown step makes the script exit nonzero, and its
        // standard error says why.
        QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
        // held is set only in the Locked row; closing it frees the lock for the rerun below.
        if (held) {
            waitForTask(held->close());
        }

        // A file the script never wrote reads as empty.
        const auto read = [&dir](const char* name) {
            QFile file(dir.filePath(QLatin1String(name)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        if (breakage == Breakage::Damaged) {
            // The box store's console lines about the recovery come first.
            QVERIFY2(read("err").endsWith(err), read("err").constData());
        } else {
            QCOMPARE(read("err"), err);
        }
        // The exit status was written by echo, hence the trailing newline.
        QCOMPARE(read("exit"), QByteArray::number(exitCode) + '\n');
        // Standard output is compared only for rows that succeed, and in all of those the command
        // was a list.
        if (exitCode == 0) {
            QCOMPARE(read("out"), after);
        }
        // The listing taken before teardown must show no name containing .boxc, whatever the
        // command did.
        QVERIFY2(!read("files").contains(".boxc"), read("files").constData());
        if (breakage == Breakage::Locked) {
            // Run again now that the lock is free.
            QProcess list;
            list.start(QStringLiteral(PELKORA_CLI), {"local", "list", "--data-dir", data});
            QVERIFY(list.waitForFinished(30000));
            QCOMPARE(list.readAllStandardOutput(), after);
        } else if (!after.isEmpty()) {
            QCOMPARE(read("after"), after);
        }
    }

    // With XDG_DATA_HOME pointed at a fresh folder, local run without --data-dir keeps its store
    // under pelkora/pelkorakey there.
    void localUsesTheAppDataDirectory() {
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        const Run run = pelkora({"local", "list"}, environment);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("[]\n"));
        // Even a list on an empty store leaves both box files behind.
        QVERIFY(QFile::exists(home.filePath("pelkora/pelkorakey/history_v1.box")));
        QVERIFY(QFile::exists(home.filePath("pelkora/pelkorakey/dictionary_v1.box")));
    }
};

QTEST_GUILESS_MAIN(PelkoraStoreCliTest)
#include "pelkora_store_cli_test.moc"
