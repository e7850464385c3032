// Speed of the box store, measured against the limits that matter:
//   open     opening a box of 100 000 history items, against reading the same
//            file and computing its CRC-32 in one pass (goal: at least half
//            that speed);
//   puts     10 000 puts, each awaited before the next, against SQLite (WAL,
//            synchronous=NORMAL) storing the same items one statement at a
//            time (goal: at least 5 times faster); also against SQLite with
//            synchronous=OFF, which like the box never syncs (NORMAL still
//            syncs at each WAL checkpoint);
//   compact  compacting a file of 100 000 frames of which half are stale.
// Each figure is the best of several runs on files in the page cache (the run
// that other work on the machine disturbed least), as wall-clock time and as
// CPU time of the whole process (all threads).
//
// Usage: box_store_bench [open] [puts] [compact] [--dir DIRECTORY]
//        (default: all three, in a temporary directory)

#include "box_store/box_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sqlite3.h>
#include <zlib.h>

namespace {

constexpr int kRuns = 11;

/// Wall-clock and process CPU time, in milliseconds.
struct Times {
    double wall = 0;
    double cpu = 0;
};

/// Measures from construction to elapsed().
class Stopwatch {
public:
    Stopwatch()
        : m_cpu(cpuNow()) {
        m_wall.start();
    }
    [[nodiscard]] Times elapsed() const { return {double(m_wall.nsecsElapsed()) / 1e6, cpuNow() - m_cpu}; }

private:
    static double cpuNow() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }
    QElapsedTimer m_wall;
    double m_cpu;
};

/// The best wall and CPU times over the runs.
Times best(const std::vector<Times>& runs) {
    Times least = runs.front();
    for (const Times& run : runs) {
        least.wall = std::min(least.wall, run.wall);
        least.cpu = std::min(least.cpu, run.cpu);
    }
    return least;
}

/// A history item's JSON text of a typical size (about 300 bytes, mostly CJK).
QByteArray itemJson(const QString& id, int n) {
    const QString raw =
        QString::fromUtf8("今天下午三点在会议室讨论第%1季度的预算，记得带上上次的报表").arg(n);
    const QString polished =
        QString::fromUtf8("今天下午三点，在会议室讨论第%1季度预算。请带上上次的报表。").arg(n);
    return QStringLiteral(
               R"({"id":"%1","mode":"dictation","raw_text":"%2","result_text":"%3","created_at":"2024-03-07T09:05:00.%4"})")
        .arg(id, raw, polished)
        .arg(n % 1000, 3, 10, QLatin1Char('0'))
        .toUtf8();
}

QString localId() {
    return QStringLiteral("local-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

/// Reads the file with one read and computes its CRC-32: the floor for any open.
Times readAndChecksum(const QString& path) {
    const Stopwatch watch;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qFatal("cannot read %s", qPrintable(path));
    }
    QByteArray data(file.size(), Qt::Uninitialized);
    if (file.read(data.data(), data.size()) != data.size()) {
        qFatal("short read of %s", qPrintable(path));
    }
    volatile uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(data.constData()), z_size_t(data.size()));
    (void)crc;
    return watch.elapsed();
}

void benchOpen(const QString& directory) {
    QByteArray bytes;
    for (int n = 0; n < 100000; ++n) {
        const QString id = localId();
        const QByteArray value = itemJson(id, n);
        BoxFormat::appendFrame(bytes, id, value);
    }
    const QString path = directory + QStringLiteral("/open_bench.box");
    writeFile(path, bytes);

    std::vector<Times> baseline;
    std::vector<Times> opening;
    for (int run = 0; run < kRuns; ++run) {
        baseline.push_back(readAndChecksum(path));
        BoxStore store(directory);
        const Stopwatch watch;
        std::shared_ptr<Box> box = QCoro::waitFor(store.openBox(QStringLiteral("open_bench")));
        opening.push_back(watch.elapsed());
        if (box->size() != 100000) {
            qFatal("the box opened with %lld entries", qlonglong(box->size()));
        }
        QCoro::waitFor(box->close());
    }
    const double mb = double(bytes.size()) / 1e6;
    const Times read = best(baseline);
    const Times open = best(opening);
    std::printf("open of 100000 items (%.1f MB): %.1f ms wall, %.1f ms CPU (%.0f MB/s of CPU)\n"
                "  read + CRC-32 of the file:  %.1f ms wall, %.1f ms CPU (%.0f MB/s of CPU)\n"
                "  open speed: %.0f %% of read + CRC by CPU, %.0f %% by wall (goal >= 50 %%)\n",
                mb, open.wall, open.cpu, mb / open.cpu * 1e3, read.wall, read.cpu, mb / read.cpu * 1e3,
                100.0 * read.cpu / open.cpu, 100.0 * read.wall / open.wall);
}

using Items = std::vector<std::pair<QString, QByteArray>>;

/// @p synchronous: NORMAL (the goal's setting: no fsync per statement, but
/// the WAL checkpoints do sync) or OFF (never an fsync, like the box).
Times sqlitePuts(const QString& path, const Items& items, const char* synchronous) {
    for (const QString& file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        QFile::remove(file);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        qFatal("sqlite3_open failed");
    }
    const QByteArray setup = QByteArray("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + synchronous +
                             "; CREATE TABLE history (id TEXT PRIMARY KEY, value TEXT NOT NULL);";
    sqlite3_exec(db, setup.constData(), nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO history (id, value) VALUES (?, ?)", -1, &insert, nullptr);
    const Stopwatch watch;
    for (const auto& [id, value] : items) {
        const QByteArray key = id.toUtf8();
        sqlite3_bind_text(insert, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, value.constData(), int(value.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            qFatal("sqlite insert failed: %s", sqlite3_errmsg(db));
        }
        sqlite3_reset(insert);
    }
    const Times times = watch.elapsed();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return times;
}

QCoro::Task<Times> boxPuts(QString directory, Items items) {
    QFile::remove(directory + QStringLiteral("/put_bench.box"));
    BoxStore store(directory);
    std::shared_ptr<Box> box = co_await store.openBox(QStringLiteral("put_bench"));
    const Stopwatch watch;
    for (const auto& [id, value] : items) {
        co_await box->put(id, value);
    }
    const Times times = watch.elapsed();
    co_await box->close();
    co_return times;
}

void benchPuts(const QString& directory) {
    Items items;
    for (int n = 0; n < 10000; ++n) {
        const QString id = localId();
        items.emplace_back(id, itemJson(id, n));
    }
    std::vector<Times> box;
    std::vector<Times> sqlite;
    std::vector<Times> sqliteUnsynced;
    const QString sqlitePath = directory + QStringLiteral("/put_bench.sqlite");
    for (int run = 0; run < kRuns; ++run) {
        box.push_back(QCoro::waitFor(boxPuts(directory, items)));
        sqlite.push_back(sqlitePuts(sqlitePath, items, "NORMAL"));
        sqliteUnsynced.push_back(sqlitePuts(sqlitePath, items, "OFF"));
    }
    const Times ours = best(box);
    const Times theirs = best(sqlite);
    const Times unsynced = best(sqliteUnsynced);
    std::printf("10000 awaited puts: box %.1f ms wall (%.1f us each), %.1f ms CPU\n"
                "  SQLite WAL, synchronous=NORMAL: %.1f ms wall (%.1f us each), %.1f ms CPU\n"
                "  box faster by %.1fx wall, %.1fx CPU (goal >= 5x)\n"
                "  SQLite WAL, synchronous=OFF:    %.1f ms wall (%.1f us each), %.1f ms CPU\n"
                "  box faster by %.1fx wall, %.1fx CPU\n",
                ours.wall, ours.wall / 10, ours.cpu, theirs.wall, theirs.wall / 10, theirs.cpu,
                theirs.wall / ours.wall, theirs.cpu / ours.cpu, unsynced.wall, unsynced.wall / 10,
                unsynced.cpu, unsynced.wall / ours.wall, unsynced.cpu / ours.cpu);
}

void benchCompaction(const QString& directory) {
    QByteArray bytes;
    std::vector<QString> ids;
    for (int n = 0; n < 50000; ++n) {
        ids.push_back(localId());
        const QByteArray value = itemJson(ids.back(), n);
        BoxFormat::appendFrame(bytes, ids.back(), value);
    }
    for (int n = 0; n < 50000; ++n) {
        const QByteArray value = itemJson(ids[size_t(n)], n + 1);
        BoxFormat::appendFrame(bytes, ids[size_t(n)], value);
    }
    std::vector<Times> runs;
    qint64 after = 0;
    for (int run = 0; run < kRuns; ++run) {
        writeFile(directory + QStringLiteral("/compact_bench.box"), bytes);
        BoxStore store(directory);
        std::shared_ptr<Box> box = QCoro::waitFor(store.openBox(QStringLiteral("compact_bench")));
        const Stopwatch watch;
        QCoro::waitFor(box->compact());
        runs.push_back(watch.elapsed());
        if (box->fileStats().stale != 0 || box->size() != 50000) {
            qFatal("compaction left %lld stale frames", qlonglong(box->fileStats().stale));
        }
        after = box->fileStats().length;
        QCoro::waitFor(box->close());
    }
    const Times times = best(runs);
    std::printf("compaction of 100000 frames, half stale (%.1f MB -> %.1f MB): %.1f ms wall, %.1f ms CPU\n",
                double(bytes.size()) / 1e6, double(after) / 1e6, times.wall, times.cpu);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList chosen = QCoreApplication::arguments().mid(1);
    QTemporaryDir temporary;
    QString directory = temporary.path();
    if (const qsizetype at = chosen.indexOf(QStringLiteral("--dir")); at >= 0 && at + 1 < chosen.size()) {
        directory = chosen.takeAt(at + 1);
        chosen.removeAt(at);
        QDir().mkpath(directory);
    }
    if (chosen.isEmpty()) {
        chosen = {QStringLiteral("open"), QStringLiteral("puts"), QStringLiteral("compact")};
    }
    std::printf("box store benchmarks in %s, best of %d runs\n", qPrintable(directory), kRuns);
    for (const QString& name : chosen) {
        if (name == QLatin1String("open")) {
            benchOpen(directory);
        } else if (name == QLatin1String("puts")) {
            benchPuts(directory);
        } else if (name == QLatin1String("compact")) {
            benchCompaction(directory);
        } else {
            std::fprintf(stderr, "unknown benchmark: %s\n", qPrintable(name));
            return 64;
        }
    }
    return 0;
}
