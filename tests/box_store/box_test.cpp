// Boxes on real files: open and repair, writes and their undo, compaction,
// clear, whole-content replacement, the lock, and sharing of opens.

#include "box_fixtures.h"
#include "box_store/box_store.h"
#include "support/file_mode.h"
#include "support/file_size_limit.h"
#include "support/wait_for_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// entries() yields the index order, so the list checks both which keys are present and in what
// order.
QStringList keysOf(const Box& box) {
    QStringList keys;
    for (const auto& [key, value] : box.entries()) {
        keys << BoxFormat::keyText(key);
    }
    return keys;
}

// A QMap sorts by key text, not by index order, so this compares content only.
QMap<QString, QByteArray> contentOf(const Box& box) {
    QMap<QString, QByteArray> content;
    for (const auto& [key, value] : box.entries()) {
        content.insert(BoxFormat::keyText(key), value);
    }
    return content;
}

/// The frames of the long file in opensFilesLongerThanAReadBlock.
constexpr int kLongFileFrames = 900;

} // namespace

class BoxTest : public QObject {
    Q_OBJECT

private:
    // A fresh folder is made by init() for each test function and row; replacing the pointer
    // deletes the previous folder.
    std::unique_ptr<QTemporaryDir> m_dir;

    [[nodiscard]] QString path(const QString& file) const { return m_dir->filePath(file); }

    // A BoxStore is built for each call and then dropped, while the Box it opened stays in use.
    // Every test relies on the box outliving its store.
    std::shared_ptr<Box> open(const QString& name = QStringLiteral("items")) {
        BoxStore store(m_dir->path());
        return waitForTask(store.openBox(name));
    }

    /// Closes @p box and opens it afresh from its files.
    std::shared_ptr<Box> reopen(std::shared_ptr<Box>& box) {
        // The name has to be read before the box is closed and released.
        const QString name = box->name();
        // Closing removes the lock file, as lockKeepsOutASecondOpen checks. Without it, the open
        // below would be refused as a second open of a locked box.
        waitForTask(box->close());
        box.reset();
        return open(name);
    }

private Q_SLOTS:
    // Every test starts in an empty folder.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Expected console lines are declared with ignoreMessage().
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        // Every caller returns to the event loop until its file work is done,
        // so calls started together are still under way together.
        SerialWorker::setCallerWait(std::chrono::microseconds(0));
    }

    // Resets the caller wait that init() and goesOnAtOnceAfterQuickFileWork change, so the next
    // test does not inherit it.
    void cleanup() { SerialWorker::setCallerWait(SerialWorker::kCallerWait); }

    // A null byte array means the file is not written at all, while an empty but non-null one
    // means an empty file exists.
    void opensAndRepairs_data() {
        QTest::addColumn<QByteArray>("data");       // null: no data file
        QTest::addColumn<QByteArray>("compaction"); // null: no compaction file
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QByteArray>("dataAfter");
        QTest::addColumn<QString>("message");

        const QByteArray a = frame("a", QByteArray("1"));
        const QByteArray b = frame("b", QByteArray("2"));
        const QByteArray c = frame("c", QByteArray("3"));

        QTest::newRow("missing") << QByteArray() << QByteArray() << QStringList{} << QByteArray("")
                                 << QString();
        QTest::newRow("empty") << QByteArray("") << QByteArray() << QStringList{} << QByteArray("")
                               << QString();
        // The deletion frame for a removes the earlier a. The file is left as it was, deletion
        // frame included.
        QTest::newRow("whole frames") << a + b + frame("a", std::nullopt) << QByteArray() << QStringList{"b"}
                                      << a + b + frame("a", std::nullopt) << QString();
        // When a data file exists, a leftover compaction file is dropped without a warning and the
        // data file is used.
        QTest::newRow("leftover compaction file")
            << a + b << QByteArray("partial") << QStringList{"a", "b"} << a + b << QString();
        // With only a compaction file, it becomes the data file and a warning is logged.
        QTest::newRow("compaction file only")
            << QByteArray() << a + c << QStringList{"a", "c"} << a + c << "Restoring compacted file.";
    }
    void opensAndRepairs() {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, compaction);
        QFETCH(QStringList, keys);
        QFETCH(QByteArray, dataAfter);
        QFETCH(QString, message);

        if (!data.isNull()) {
            QVERIFY(writeFile(path("items.box"), data));
        }
        if (!compaction.isNull()) {
            QVERIFY(writeFile(path("items.boxc"), compaction));
        }
        // The expected warning is declared here, since init() makes any other warning fail the
        // test.
        if (!message.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, message.toUtf8().constData());
        }

        std::shared_ptr<Box> box = open();
        QCOMPARE(keysOf(*box), keys);
        // After opening, the data file matches dataAfter, no compaction file is left, and the lock
        // file exists while the box is open.
        QCOMPARE(readFile(path("items.box")).toHex(), dataAfter.toHex());
        QCOMPARE(box->fileStats().length, dataAfter.size());
        QVERIFY(!QFile::exists(path("items.boxc")));
        QVERIFY(QFile::exists(path("items.lock")));

        // The next write lands right after the last good frame.
        waitForTask(box->put(QStringLiteral("z"), "9"));
        // The put is appended straight after the repaired content.
        QCOMPARE(readFile(path("items.box")).toHex(), (dataAfter + frame("z", QByteArray("9"))).toHex());
    }

    // undecodable counts frames that passed their checksum but could not be decoded; they are
    // dropped but still reported in the recovery.
    void recoversEveryIntactFrame_data() {
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QByteArray>("dataAfter");
        QTest::addColumn<int>("undecodable");

        const QByteArray a = frame("a", QByteArray("1"));
        const QByteArray b = frame("b", QByteArray("2"));
        const QByteArray c = frame("c", QByteArray("3"));
        // The lambda takes the bytes by value, so each row damages its own copy and a, b and c
        // stay intact.
        const auto flipped = [](QByteArray bytes, qsizetype at, char mask) {
            bytes[at] = char(bytes[at] ^ mask);
            return bytes;
        };

        // A changed length in the very first frame loses that frame only: recovery finds b and c
        // after it.
        QTest::newRow("flip in the file's first bytes (a length)")
            << flipped(a, 0, 0x02) + b + c << QStringList{"b", "c"} << b + c << 0;
        QTest::newRow("flip in the first frame's value")
            << flipped(a, 10, 0x01) + b + c << QStringList{"b", "c"} << b + c << 0;
        // A bit changed in the middle frame's key breaks its checksum. Recovery goes on to c
        // instead of stopping, as a plain scan would.
        QTest::newRow("flip in the middle frame's key")
            << a + flipped(b, 6, 0x10) + c << QStringList{"a", "c"} << a + c << 0;
        // Bit 0x40 in the last of the four length bytes makes the length far larger than the file.
        QTest::newRow("length of the middle frame past the end")
            << a + flipped(b, 3, 0x40) + c << QStringList{"a", "c"} << a + c << 0;
        QTest::newRow("flip in the last frame's checksum")
            << a + b + flipped(c, c.size() - 1, 0x01) << QStringList{"a", "b"} << a + b << 0;
        QTest::newRow("torn last frame") << a + b + c.chopped(5) << QStringList{"a", "b"} << a + b << 0;
        // Junk between two good frames is dropped, and both frames survive.
        QTest::newRow("junk between frames")
            << a + QByteArray("\x09\0\0\0\x01junk", 9) + b << QStringList{"a", "b"} << a + b << 0;
        // A correct checksum around a value that is not UTF-8 yields a frame that is counted as
        // undecodable and left out, while c after it is kept.
        QTest::newRow("right checksum, value not UTF-8")
            << a + sealed(QByteArray::fromHex("0101780401000000ff")) + c << QStringList{"a", "c"} << a + c
            << 1;
        QTest::newRow("right checksum, unknown key kind")
            << a + sealed(QByteArray::fromHex("0907000000")) + c << QStringList{"a", "c"} << a + c << 1;
    }
    void recoversEveryIntactFrame() {
        QFETCH(QByteArray, damaged);
        QFETCH(QStringList, keys);
        QFETCH(QByteArray, dataAfter);
        QFETCH(int, undecodable);

        QVERIFY(writeFile(path("items.box"), damaged));
        QTest::ignoreMessage(QtWarningMsg, "Recovering corrupted box.");
        std::shared_ptr<Box> box = open();
        QCOMPARE(keysOf(*box), keys);
        const std::optional<BoxFile::Recovery> recovery = box->files().recovery();
        QVERIFY(recovery);
        QCOMPARE(recovery->recovered, keys.size());
        QCOMPARE(recovery->undecodable, undecodable);

        // The damaged file is kept, private, before the data file is rewritten.
        const QStringList kept = QDir(m_dir->path()).entryList({QStringLiteral("items.box.damaged-*")});
        QCOMPARE(kept.size(), 1);
        QCOMPARE(recovery->keptCopy, path(kept.first()));
        QCOMPARE(readFile(recovery->keptCopy).toHex(), damaged.toHex());
        // The copy is readable by its owner only, mode 0600.
        QCOMPARE(unixMode(recovery->keptCopy), 0600);
        QCOMPARE(readFile(path("items.box")).toHex(), dataAfter.toHex());

        // The next write lands after the recovered frames, and the box then
        // opens without any damage (a second recovery would warn).
        waitForTask(box->put(QStringLiteral("z"), "9"));
        box = reopen(box);
        // The << appends "z" to the fetched list. The listed keys are single letters up to c, so z
        // sorts last in index order too.
        QCOMPARE(keysOf(*box), keys << QStringLiteral("z"));
        QVERIFY(!box->files().recovery());
    }

    // The folder and files start with group and other read access, and the folder is searchable by
    // everyone.
    void keepsItsFilesPrivate() {
        // As an earlier version left them: readable by everyone.
        const QString folder = path(QStringLiteral("store"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + QStringLiteral("/items.box"), frame("a", QByteArray("1"))));
        QVERIFY(writeFile(folder + QStringLiteral("/items.lock"), {}));
        const QFile::Permissions everyone =
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        QVERIFY(
            QFile::setPermissions(folder, everyone | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        QVERIFY(QFile::setPermissions(folder + QStringLiteral("/items.box"), everyone));
        QVERIFY(QFile::setPermissions(folder + QStringLiteral("/items.lock"), everyone));

        BoxStore store(folder);
        // Both an existing box and a new one must come out private: the folder 0700, and the data
        // and lock files 0600.
        for (const QString& name : {QStringLiteral("items"), QStringLiteral("fresh")}) {
            const std::shared_ptr<Box> box = waitForTask(store.openBox(name));
            QCOMPARE(unixMode(folder), 0700);
            QCOMPARE(unixMode(box->files().dataPath()), 0600);
            QCOMPARE(unixMode(box->files().lockPath()), 0600);
            // A rewritten data file is made private too.
            waitForTask(box->replaceAll({{QStringLiteral("b"), "2"}}));
            QCOMPARE(unixMode(box->files().dataPath()), 0600);
        }
    }

    // A folder with the data file's name makes opening it fail.
    void failedOpenClosesTheBox() {
        // A data file that cannot be opened: a folder in its place.
        QVERIFY(QDir().mkpath(path("items.box")));
        // Two attempts: the second would be locked out if the first had left its lock file behind.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                open();
                QFAIL("a box without a usable data file opened");
            } catch (const BoxError& error) {
                // The error has to name the data file's path.
                QVERIFY2(QString::fromUtf8(error.what()).contains(path("items.box")), error.what());
            }
            // Closed again: the lock file is gone, so the next attempt is not locked out.
            QVERIFY(!QFile::exists(path("items.lock")));
        }
    }

    // damage is empty, "tear", or "flip N", where N is the frame whose byte is changed. lostFrame
    // is the frame expected to be missing afterwards.
    void opensFilesLongerThanAReadBlock_data() {
        QTest::addColumn<QString>("damage"); // what happens to the file
        QTest::addColumn<int>("lostFrame");  // the frame that is lost, or -1

        // Frames of uneven sizes, so that read blocks end inside them, and
        // one frame longer than a whole block.
        QTest::newRow("intact") << "" << -1;
        QTest::newRow("torn last frame") << "tear" << kLongFileFrames - 1;
        QTest::newRow("flipped bit far into the file") << "flip 600" << 600;
        QTest::newRow("flipped bit in the long frame") << "flip 300" << 300;
    }
    void opensFilesLongerThanAReadBlock() {
        QFETCH(QString, damage);
        QFETCH(int, lostFrame);

        QByteArray bytes;
        QByteArray kept; // every frame but the lost one
        QList<qsizetype> offsets;
        QMap<QString, QByteArray> content;
        // Values are 100 + (n*37 % 1500) bytes, between 100 and 1599; for n=41 that is 100 + 1517
        // % 1500 = 117. Frame 300 holds 400000 bytes, more than a whole read block.
        for (int n = 0; n < kLongFileFrames; ++n) {
            const QString key = QStringLiteral("key%1").arg(n);
            const QByteArray value =
                n == 300 ? QByteArray(400000, 'L') : QByteArray(100 + n * 37 % 1500, 'v');
            offsets << bytes.size();
            bytes += frame(key, value);
            if (n != lostFrame) {
                content.insert(key, value);
                kept += frame(key, value);
            }
        }
        // Makes sure frame 600 starts more than 800000 bytes in, so the flip there lies well past
        // the long frame.
        QVERIFY(offsets[600] > 2 * 400000);
        QByteArray damaged = bytes;
        if (damage == u"tear") {
            // Cutting 3 bytes tears the last frame only.
            damaged.chop(3);
        } else if (damage.startsWith(u"flip")) {
            // The number after "flip " picks the frame; the byte 20 bytes into it is changed, so
            // that frame's checksum fails while its neighbours stay intact.
            const qsizetype at = offsets[damage.mid(5).toInt()] + 20;
            damaged[at] = char(damaged[at] ^ 0x01);
        }
        QVERIFY(writeFile(path("items.box"), damaged));

        if (!damage.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, "Recovering corrupted box.");
        }
        std::shared_ptr<Box> box = open();
        QCOMPARE(contentOf(*box), content);
        // The data file is rewritten to exactly the frames that were kept; when nothing is
        // damaged, kept equals the whole file.
        QCOMPARE(box->fileStats().length, kept.size());
        QVERIFY(readFile(path("items.box")) == kept);

        // Writes go on where the good frames end.
        waitForTask(box->put(QStringLiteral("after"), "x"));
        box = reopen(box);
        // The count is the kept keys plus the "after" key written before the reopen.
        QCOMPARE(box->size(), content.size() + 1);
    }

    // Overwriting k leaves the frame with "one" in the file as a stale frame.
    void storesWritesAndCountsStaleFrames() {
        std::shared_ptr<Box> box = open();
        waitForTask(box->put(QStringLiteral("k"), "one"));
        waitForTask(box->put(QStringLiteral("k"), "two"));
        QCOMPARE(box->size(), 1);
        QCOMPARE(box->fileStats().stale, 1);
        const QByteArray twoFrames = frame("k", QByteArray("one")) + frame("k", QByteArray("two"));
        QCOMPARE(readFile(path("items.box")), twoFrames);

        // Deleting an absent key writes nothing.
        waitForTask(box->remove(QStringLiteral("absent")));
        QCOMPARE(readFile(path("items.box")), twoFrames);

        // Integer and string keys can go in one batch. keysOf puts "7" before "m" because integer
        // keys come first in index order.
        waitForTask(box->putEntries({{QStringLiteral("m"), "x"}, {7u, "seven"}}));
        waitForTask(box->remove(QStringLiteral("k")));
        QCOMPARE(keysOf(*box), (QStringList{"7", "m"}));
        // The stale count is rebuilt from the file's frames on reopen, and it has to match the
        // count kept during the writes.
        QCOMPARE(box->fileStats().stale, 2);

        box = reopen(box);
        QCOMPARE(contentOf(*box), (QMap<QString, QByteArray>{{"7", "seven"}, {"m", "x"}}));
        QCOMPARE(box->fileStats().stale, 2);
    }

    void reopensInIndexOrder_data() {
        QTest::addColumn<QList<BoxKey>>("ordered");
        const QString emoji =
            QString::fromUtf8("\xF0\x9F\x98\x80"); // a surrogate pair, below U+FFFF in UTF-16
        const QString nul(QChar(0));
        // Shorter strings come before longer ones that extend them: "a" before "a" plus NUL before
        // "ab".
        QTest::newRow("integers, then strings") << QList<BoxKey>{0u,
                                                                 7u,
                                                                 4294967295u,
                                                                 QString(""),
                                                                 QString("a"),
                                                                 QString("a") + nul,
                                                                 QString("ab"),
                                                                 QString("abcd"),
                                                                 QString("abcdefgh"),
                                                                 QString("abcdefgi"),
                                                                 QString("b"),
                                                                 emoji,
                                                                 QString(QChar(0xFFFF))};
        QTest::newRow("strings sharing a prefix")
            << QList<BoxKey>{QString("local-"),         QString("local-a"),
                             QString("local-abcd"),     QString("local-abcd") + nul,
                             QString("local-abcd0"),    QString("local-abcd1"),
                             QString("local-") + emoji, QString("local-") + QChar(0xFFFF)};
    }
    void reopensInIndexOrder() {
        QFETCH(QList<BoxKey>, ordered);
        // Collects BoxKey values rather than their text, so integer 7 and string "7" could not be
        // confused.
        const auto keys = [](const Box& box) {
            QList<BoxKey> list;
            for (const auto& [key, value] : box.entries()) {
                list << key;
            }
            return list;
        };
        std::shared_ptr<Box> box = open();
        // Written out of order, one of them twice.
        for (qsizetype i = ordered.size() - 1; i >= 0; i -= 2) {
            waitForTask(box->put(ordered[i], "v"));
        }
        for (qsizetype i = ordered.size() - 2; i >= 0; i -= 2) {
            waitForTask(box->put(ordered[i], "v"));
        }
        // The first key is written a second time, which leaves exactly one stale frame (checked at
        // 733).
        waitForTask(box->put(ordered.first(), "again"));
        QVERIFY(keys(*box) == ordered);
        box = reopen(box);
        // After the reopen, the index is rebuilt from the file's frame order and must give the
        // same order.
        QVERIFY(keys(*box) == ordered);
        QCOMPARE(box->value(ordered.first()), QByteArray("again"));
        QCOMPARE(box->fileStats().stale, 1);
    }

    void refusesWhatTheFormatCannotHold() {
        std::shared_ptr<Box> box = open();
        // A 256-byte key and a value that is not UTF-8 are both refused before anything changes,
        // in memory or on disk.
        QVERIFY_THROWS_EXCEPTION(BoxError, waitForTask(box->put(QString(256, u'k'), "v")));
        QVERIFY_THROWS_EXCEPTION(BoxError, waitForTask(box->put(QStringLiteral("k"), QByteArray("\xff"))));
        QCOMPARE(box->size(), 0);
        QCOMPARE(readFile(path("items.box")).size(), 0);
    }

    void compactsPastTheStaleThreshold() {
        std::shared_ptr<Box> box = open();
        waitForTask(box->put(QStringLiteral("other"), "kept"));
        QByteArray written = frame("other", QByteArray("kept"));
        // The first put of k replaces nothing; each of the next 60 makes the previous frame stale,
        // so 61 puts give 60 stale frames.
        for (int count = 1; count <= 61; ++count) {
            waitForTask(box->put(QStringLiteral("k"), QByteArray::number(count)));
            written += frame("k", QByteArray::number(count));
        }
        // 60 stale frames: not above the threshold yet.
        QCOMPARE(box->fileStats().stale, 60);
        QCOMPARE(readFile(path("items.box")), written);

        // The 62nd put makes the stale count 61, above the threshold of 60, and the box compacts.
        waitForTask(box->put(QStringLiteral("k"), "62"));
        // One frame per live key, in file order.
        const QByteArray compacted = frame("other", QByteArray("kept")) + frame("k", QByteArray("62"));
        QCOMPARE(readFile(path("items.box")).toHex(), compacted.toHex());
        QCOMPARE(box->fileStats().stale, 0);
        // After compaction, the stale count is 0 and the length is the compacted file's size.
        QCOMPARE(box->fileStats().length, compacted.size());

        // Writes after the compaction land behind it.
        waitForTask(box->put(QStringLiteral("k"), "63"));
        box = reopen(box);
        // The put after compaction is appended and read back on reopen.
        QCOMPARE(contentOf(*box), (QMap<QString, QByteArray>{{"k", "63"}, {"other", "kept"}}));
    }

    void clearsBoxAndFile() {
        std::shared_ptr<Box> box = open();
        waitForTask(box->putEntries({{QStringLiteral("a"), "1"}, {QStringLiteral("b"), "2"}, {3u, "3"}}));

        // A write queued behind the clear survives it, on disk too.
        QCoro::Task<qsizetype> clearing = box->clear();
        QCoro::Task<> writing = box->put(QStringLiteral("after"), "kept");
        QCOMPARE(box->size(), 4);
        // The clear reports 3, the entries present when it was called; the "after" put queued
        // behind it is not removed.
        QCOMPARE(waitForTask(std::move(clearing)), 3);
        waitForTask(std::move(writing));
        QCOMPARE(keysOf(*box), QStringList{"after"});
        QCOMPARE(readFile(path("items.box")), frame("after", QByteArray("kept")));

        // Clearing the one remaining key returns 1 and leaves a data file of 0 bytes.
        QCOMPARE(waitForTask(box->clear()), 1);
        QCOMPARE(readFile(path("items.box")).size(), 0);
        box = reopen(box);
        QCOMPARE(box->size(), 0);
    }

    void goesOnAtOnceAfterQuickFileWork() {
        // Long enough that every write here is done within it.
        SerialWorker::setCallerWait(std::chrono::seconds(2));
        std::shared_ptr<Box> box = open();

        // The event loop has just run, so the caller may go on without it (it
        // may not for long: on a busy machine the calls below can take more
        // than that budget, so the loop runs again before each).
        QCoreApplication::processEvents();
        QCoro::Task<> writing = box->put(QStringLiteral("o"), "1");
        // With the event loop just run, the put finishes within the call and its frame is already
        // on disk.
        QVERIFY(writing.isReady());
        QCOMPARE(readFile(path("items.box")), frame("o", QByteArray("1")));
        {
            // A failed write is undone by the time the call returns.
            FileSizeLimit limit(box->fileStats().length + 40);
            QCoreApplication::processEvents();
            QCoro::Task<> failing = box->put(QStringLiteral("o"), QByteArray(100, 'x'));
            QVERIFY(failing.isReady());
            // The failed put is already undone in memory before its task is awaited: o still reads
            // 1.
            QCOMPARE(box->value(QStringLiteral("o")), QByteArray("1"));
            QVERIFY_THROWS_EXCEPTION(BoxError, waitForTask(std::move(failing)));
        }

        // A loop of awaited writes still lets the event loop run now and then.
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        timer.start(0);
        // The box is taken by value, so the coroutine keeps it alive across its suspensions. ticks
        // refers to the local counter, which waitForTask outlives.
        const auto writeMany = [](std::shared_ptr<Box> box, const int& ticks) -> QCoro::Task<int> {
            for (int n = 0; n < 3000; ++n) {
                co_await box->put(QStringLiteral("k%1").arg(n), "v");
            }
            co_return ticks;
        };
        // More than zero ticks means the zero-interval timer ran during the 3000 awaited puts, so
        // the event loop was reached in between.
        QVERIFY(waitForTask(writeMany(box, ticks)) > 0);
        // 3001 entries: the "o" key plus k0 to k2999.
        QCOMPARE(box->size(), 3001);

        // A call that goes through the event loop is not overtaken by the next.
        SerialWorker::setCallerWait(std::chrono::microseconds(0));
        // With no caller wait, this put hands its file work to the event loop and returns
        // unfinished.
        QCoro::Task<> slow = box->put(QStringLiteral("slow"), "1");
        SerialWorker::setCallerWait(std::chrono::seconds(2));
        QCoro::Task<> next = box->put(QStringLiteral("next"), "2");
        // Even with the two-second wait, the next put cannot finish within its call while slow is
        // still under way, because calls run in order.
        QVERIFY(!next.isReady());
        waitForTask(std::move(next));
        // By the time next is done, slow has finished too, so the later call did not overtake it.
        QVERIFY(slow.isReady());
        waitForTask(std::move(slow));
    }

    // room is how many bytes the data file may still grow by: 40 is too little for a 100-byte
    // value, and 5 is too little even for a deletion frame.
    void undoesFailedWrites_data() {
        QTest::addColumn<QStringList>("calls");   // "put KEY VALUE" or "delete KEY", started together
        QTest::addColumn<int>("room");            // bytes the data file may still grow by
        QTest::addColumn<QStringList>("failing"); // the calls that fail
        QTest::addColumn<QString>("content");     // the content afterwards, "key=value;…"

        // Before each row the box holds o=1; BIG is a value too big for the room.
        const QStringList bigO{"put o BIG"};
        QTest::newRow("replaced value comes back") << bigO << 40 << bigO << "o=1";
        QTest::newRow("fresh key goes away")
            << QStringList{"put n BIG"} << 40 << QStringList{"put n BIG"} << "o=1";
        QTest::newRow("removed key comes back")
            << QStringList{"delete o"} << 5 << QStringList{"delete o"} << "o=1";
        // The delete is queued behind the failing put and still applies, so the box ends up empty
        // rather than back at o=1.
        QTest::newRow("later delete takes over the replaced value")
            << QStringList{"put o BIG", "delete o"} << 40 << bigO << "";
        QTest::newRow("later put takes over a fresh key")
            << QStringList{"put n BIG", "put n s"} << 40 << QStringList{"put n BIG"} << "n=s;o=1";
        QTest::newRow("writes around a failure stand")
            << QStringList{"put a s", "put o BIG", "put b s"} << 40 << bigO << "a=s;b=s;o=1";
        // Two failed puts in a row both roll back to the value from before the first, not to the
        // first failed value.
        QTest::newRow("two failures restore the first value")
            << QStringList{"put o BIG", "put o BIG"} << 40 << QStringList{"put o BIG", "put o BIG"} << "o=1";
    }
    void undoesFailedWrites() {
        QFETCH(QStringList, calls);
        QFETCH(int, room);
        QFETCH(QStringList, failing);
        QFETCH(QString, content);

        const auto contentText = [](const Box& box) {
            QStringList pairs;
            for (const auto& [key, value] : box.entries()) {
                pairs << BoxFormat::keyText(key) + u'=' + QString::fromUtf8(value);
            }
            return pairs.join(u';');
        };

        // Every row starts with o=1 in the box.
        std::shared_ptr<Box> box = open();
        waitForTask(box->put(QStringLiteral("o"), "1"));
        QStringList failed;
        {
            // The size limit only lasts for this block, so the reopen below can rewrite the file.
            FileSizeLimit limit(box->fileStats().length + room);
            std::vector<QCoro::Task<>> tasks;
            for (const QString& call : calls) {
                const QStringList words = call.split(u' ');
                // All calls are started before any is awaited, so they are under way together, as
                // init() arranged.
                tasks.push_back(
                    words[0] == u"put"
                        ? box->put(words[1], words[2] == u"BIG" ? QByteArray(100, 'x') : words[2].toUtf8())
                        : box->remove(words[1]));
            }
            // The tasks are awaited in order, and each BoxError is recorded against its call.
            for (size_t i = 0; i < tasks.size(); ++i) {
                try {
                    waitForTask(std::move(tasks[i]));
                } catch (const BoxError&) {
                    failed << calls[int(i)];
                }
            }
        }
        QCOMPARE(failed, failing);
        QCOMPARE(contentText(*box), content);

        // The file agrees; the failed write's partial frame is cut off as a damaged tail.
        QTest::ignoreMessage(QtWarningMsg, "Recovering corrupted box.");
        box = reopen(box);
        QCOMPARE(contentText(*box), content);
    }

    // The box holds a=1 and b=2, and the file's bytes are kept for comparison.
    void replacesContentInOneStep() {
        std::shared_ptr<Box> box = open();
        waitForTask(box->putEntries({{QStringLiteral("a"), "1"}, {QStringLiteral("b"), "2"}}));
        const QByteArray before = readFile(path("items.box"));

        {
            // The new content cannot be written: nothing changes.
            FileSizeLimit limit(10);
            QVERIFY_THROWS_EXCEPTION(BoxError, waitForTask(box->replaceAll({{QStringLiteral("x"), "new"}})));
        }
        // After the failed replacement, both the in-memory content and the data file are as
        // before.
        QCOMPARE(contentOf(*box), (QMap<QString, QByteArray>{{"a", "1"}, {"b", "2"}}));
        QCOMPARE(readFile(path("items.box")), before);
        // The part-written file gave its room back at once.
        QVERIFY(!QFile::exists(path("items.boxc")));

        // The replacement names x twice, and the later value 3 wins. The put started right after
        // it lands on top of the new content.
        QCoro::Task<> replacing = box->replaceAll(
            {{QStringLiteral("x"), "1"}, {QStringLiteral("y"), "2"}, {QStringLiteral("x"), "3"}});
        QCoro::Task<> writing = box->put(QStringLiteral("z"), "after");
        waitForTask(std::move(replacing));
        waitForTask(std::move(writing));
        QCOMPARE(contentOf(*box), (QMap<QString, QByteArray>{{"x", "3"}, {"y", "2"}, {"z", "after"}}));
        box = reopen(box);
        // The reopen reads the same content back from the file.
        QCOMPARE(contentOf(*box), (QMap<QString, QByteArray>{{"x", "3"}, {"y", "2"}, {"z", "after"}}));
    }

    // The first open holds the lock, and the second open must fail with BoxLockedError.
    void lockKeepsOutASecondOpen() {
        std::shared_ptr<Box> first = open();
        waitForTask(first->put(QStringLiteral("a"), "1"));
        try {
            open();
            QFAIL("a second open of a locked box succeeded");
        } catch (const BoxLockedError& error) {
            // The error has to name the lock file.
            QVERIFY2(QString::fromUtf8(error.what()).contains(path("items.lock")), error.what());
        }
        // The failed open left the holder's lock file and box alone.
        QVERIFY(QFile::exists(path("items.lock")));
        // The holder can still write after the refused open.
        waitForTask(first->put(QStringLiteral("b"), "2"));

        // Closing removes the lock file, and a new open then sees both writes.
        waitForTask(first->close());
        QVERIFY(!QFile::exists(path("items.lock")));
        QCOMPARE(open()->size(), 2);
    }

    // The store's folder is given with a trailing slash. The same name in different letter cases
    // maps to one lower-case file.
    void sharesOpensAndIgnoresCase() {
        BoxStore store(m_dir->path() + u'/');
        QCoro::Task<std::shared_ptr<Box>> first = store.openBox(QStringLiteral("History_V1"));
        QCoro::Task<std::shared_ptr<Box>> second = store.openBox(QStringLiteral("history_v1"));
        const std::shared_ptr<Box> box = waitForTask(std::move(first));
        // The second open started while the first was still under way, and it receives the same
        // Box.
        QCOMPARE(waitForTask(std::move(second)), box);
        QCOMPARE(waitForTask(store.openBox(QStringLiteral("HISTORY_v1"))), box);
        QVERIFY(QFile::exists(path("history_v1.box")));

        // After close, the shared Box refuses writes with a fixed message.
        waitForTask(box->close());
        QCOMPARE(box->isOpen(), false);
        try {
            waitForTask(box->put(QStringLiteral("k"), "v"));
            QFAIL("a closed box took a write");
        } catch (const BoxError& error) {
            QCOMPARE(error.what(), "Box has already been closed.");
        }
        // An open after the close gives a new Box rather than the closed one.
        QVERIFY(waitForTask(store.openBox(QStringLiteral("history_v1"))) != box);
    }

    // A BoxStore built without a folder refuses every open with a BoxError.
    void refusesToOpenBeforeInit() {
        BoxStore store;
        QVERIFY_THROWS_EXCEPTION(BoxError, waitForTask(store.openBox(QStringLiteral("items"))));
    }
};

QTEST_GUILESS_MAIN(BoxTest)
#include "box_test.moc"
