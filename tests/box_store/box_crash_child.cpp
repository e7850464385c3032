// The crash test's child: opens the box "crash" in the directory it is given
// and runs a random workload on it until it is killed, reporting every
// operation before it starts and once it is acknowledged.

#include "box_store/box_store.h"
#include "crash_protocol.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTimer>
#include <cstdio>

namespace {

constexpr int kKeys = 40;

void report(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

/// The child's endless workload; every operation is reported before it starts
/// ("P…", "E…" and so on) and after it completed ("A").
QCoro::Task<> workload(QString directory, quint32 seed) {
    QRandomGenerator random(seed);
    BoxStore store(directory);
    std::shared_ptr<Box> box;
    try {
        box = co_await store.openBox(QStringLiteral("crash"));
    } catch (const std::exception& error) {
        report(QStringLiteral("X\t") + QString::fromUtf8(error.what()));
        std::_Exit(3);
    }
    report(QStringLiteral("ready"));
    const auto key = [&] {
        return QStringLiteral("k%1").arg(random.bounded(kKeys));
    };
    for (quint64 count = 0;; ++count) {
        const auto value = [&] {
            // Unique, so an older value coming back is caught; varied in size and script.
            return QStringLiteral("%1-%2-").arg(seed).arg(count) +
                   QString(int(random.bounded(300)), random.bounded(2) ? u'v' : QChar(0x8BB0));
        };
        Operation operation;
        const quint32 pick = random.bounded(100);
        if (pick < 65) {
            operation = {'P', {key(), value()}};
        } else if (pick < 75) {
            operation = {'E', {key(), value(), key(), value(), key(), value()}};
        } else if (pick < 93) {
            operation = {'D', {key()}};
        } else if (pick < 97) {
            operation = {'C', {}};
        } else {
            // Like a merge: most of what is there, one value changed, one key new.
            operation.kind = 'R';
            for (const auto& [stored, text] : box->entries()) {
                if (random.bounded(8) != 0) {
                    operation.fields << BoxFormat::keyText(stored) << QString::fromUtf8(text);
                }
            }
            operation.fields << key() << value();
        }
        report(operation.line());
        try {
            Box::Entries entries;
            for (qsizetype i = 0; i + 1 < operation.fields.size(); i += 2) {
                entries.emplace_back(operation.fields[i], operation.fields[i + 1].toUtf8());
            }
            switch (operation.kind) {
            case 'P':
                co_await box->put(entries[0].first, entries[0].second);
                break;
            case 'E':
                co_await box->putEntries(entries);
                break;
            case 'D':
                co_await box->remove(operation.fields[0]);
                break;
            case 'C':
                co_await box->compact();
                break;
            default:
                co_await box->replaceAll(entries);
                break;
            }
        } catch (const std::exception& error) {
            report(QStringLiteral("X\t") + QString::fromUtf8(error.what()));
            std::_Exit(3);
        }
        report(QStringLiteral("A"));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: box_crash_child DIRECTORY SEED\n", stderr);
        return 64;
    }
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, [directory = QString::fromLocal8Bit(argv[1]), seed = quint32(std::atoll(argv[2]))] {
        workload(directory, seed);
    });
    return app.exec();
}
