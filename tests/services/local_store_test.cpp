// The history store over real box files: its operations, the merge of the
// backend's history, and what a failed merge keeps.

#include "box_store/box_store.h"
#include "services/local_store.h"
#include "support/file_size_limit.h"
#include "support/wait_for_task.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QDateTime kBase(QDate(2024, 3, 7), QTime(9, 5), Qt::LocalTime);

/// An item whose text is its id's, made @p minutes after kBase.
HistoryItem item(const QString& id, int minutes, const QString& text = {}) {
    return HistoryItem(id, QStringLiteral("dictation"), QStringLiteral("raw"), text.isEmpty() ? id : text,
                       kBase.addSecs(60 * minutes));
}

/// "id=result" for each item, in list order.
QStringList describe(const QList<HistoryItem>& items) {
    QStringList lines;
    for (const HistoryItem& entry : items) {
        lines << entry.id() + u'=' + entry.resultText();
    }
    return lines;
}

/// Items from "id=text" lines, each a minute older than the one before.
QList<HistoryItem> items(const QStringList& lines) {
    QList<HistoryItem> list;
    for (const QString& line : lines) {
        const qsizetype at = line.indexOf(u'=');
        list << item(line.left(at), -int(list.size()), line.mid(at + 1));
    }
    return list;
}

} // namespace

class LocalStoreTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BoxStore> m_boxes;
    std::unique_ptr<LocalStore> m_store;

    /// The history a fresh process finds on disk (closes this one's boxes).
    QList<HistoryItem> reopenedHistory() {
        waitForTask(historyBox()->close());
        waitForTask(waitForTask(m_boxes->openBox(QStringLiteral("dictionary_v1")))->close());
        BoxStore boxes(m_dir->path());
        LocalStore reopened(boxes);
        waitForTask(reopened.init());
        return reopened.loadHistory();
    }

    /// The history box as the store holds it.
    std::shared_ptr<Box> historyBox() { return waitForTask(m_boxes->openBox(QStringLiteral("history_v1"))); }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_boxes = std::make_unique<BoxStore>(m_dir->path());
        m_store = std::make_unique<LocalStore>(*m_boxes);
        waitForTask(m_store->init());
    }

    void refusesUseBeforeInit() {
        BoxStore boxes(m_dir->path() + QStringLiteral("/other"));
        LocalStore store(boxes);
        const std::vector<std::function<void()>> operations{
            [&] { waitForTask(store.saveHistoryItem(item("local-1", 0))); },
            [&] { (void)store.loadHistory(); },
            [&] { waitForTask(store.deleteHistoryItem(QStringLiteral("local-1"))); },
            [&] { waitForTask(store.clearHistory()); },
            [&] { waitForTask(store.mergeHistoryFromRemote({})); },
        };
        for (const auto& operation : operations) {
            try {
                operation();
                QFAIL("an operation ran before init");
            } catch (const LocalStoreStateError& error) {
                QCOMPARE(error.what(), "LocalStore 未 init");
            }
        }

        const HistoryItem made = store.createLocalHistory(QStringLiteral("translate"), "源", "target");
        QVERIFY2(
            QRegularExpression(
                QStringLiteral("^local-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                .match(made.id())
                .hasMatch(),
            qPrintable(made.id()));
        QCOMPARE(made.id().size(), 42);
        QCOMPARE(made.createdAt().timeSpec(), Qt::LocalTime);
        QVERIFY(qAbs(made.createdAt().secsTo(QDateTime::currentDateTime())) < 5);
        QVERIFY(made.id() != store.createLocalHistory({}, {}, {}).id());
    }

    void savesListsAndRemoves() {
        QVERIFY(QFile::exists(m_dir->filePath("history_v1.box")));
        QVERIFY(QFile::exists(m_dir->filePath("dictionary_v1.box")));

        const HistoryItem utc(QStringLiteral("remote-utc"), QStringLiteral("translate"), "r", "u",
                              kBase.toUTC().addSecs(90));
        waitForTask(m_store->saveHistoryItem(item("local-a", 0)));
        waitForTask(m_store->saveHistoryItem(item("local-b", 2)));
        waitForTask(m_store->saveHistoryItem(utc));
        // Newest first by the instant, whatever zone the time is held in.
        QCOMPARE(describe(m_store->loadHistory()),
                 (QStringList{"local-b=local-b", "remote-utc=u", "local-a=local-a"}));
        QCOMPARE(historyBox()->value(QStringLiteral("remote-utc")),
                 QByteArray::fromStdString(utc.toJson().dump()));

        waitForTask(m_store->saveHistoryItem(item("local-a", 5, "replaced")));
        QCOMPARE(describe(m_store->loadHistory()),
                 (QStringList{"local-a=replaced", "local-b=local-b", "remote-utc=u"}));

        const qint64 length = historyBox()->fileStats().length;
        waitForTask(m_store->deleteHistoryItem(QStringLiteral("absent")));
        QCOMPARE(historyBox()->fileStats().length, length);
        waitForTask(m_store->deleteHistoryItem(QStringLiteral("local-b")));
        QCOMPARE(describe(m_store->loadHistory()), (QStringList{"local-a=replaced", "remote-utc=u"}));

        waitForTask(m_store->clearHistory());
        QVERIFY(m_store->loadHistory().isEmpty());
        QCOMPARE(historyBox()->fileStats().length, 0);
    }

    void loadSkipsWhatIsNoHistoryItem_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("not JSON") << QByteArray("{\"id\":");
        QTest::newRow("an array") << QByteArray("[1,2]");
        QTest::newRow("a string") << QByteArray("\"local-x\"");
        QTest::newRow("numeric id") << QByteArray(R"({"id":7,"mode":"dictation"})");
        QTest::newRow("numeric text") << QByteArray(R"({"id":"x","raw_text":1})");
    }
    void loadSkipsWhatIsNoHistoryItem() {
        QFETCH(QByteArray, stored);
        waitForTask(m_store->saveHistoryItem(item("local-good", 0)));
        waitForTask(historyBox()->put(QStringLiteral("bad"), stored));
        QCOMPARE(describe(m_store->loadHistory()), QStringList{"local-good=local-good"});
    }

    // A long history is decoded in slices: the list is the same as one pass
    // would make it, across slices — newest first, items of the same time in
    // the order the box keeps them (by key), values that are no item left out.
    void longHistoryListsAsOnePass() {
        Box::Entries entries;
        QStringList expected;
        constexpr int kItems = 2500;
        for (int n = 0; n < kItems; ++n) {
            // Every fifth a minute newer than the rest, which all share one time.
            const bool newer = n % 5 == 0;
            const QString id = QStringLiteral("local-%1").arg(n, 4, 10, QLatin1Char('0'));
            entries.emplace_back(id, QByteArray::fromStdString(item(id, newer ? 1 : 0).toJson().dump()));
            if (n % 997 == 3) {
                entries.emplace_back(QStringLiteral("bad-%1").arg(n), QByteArray("[1]"));
            }
        }
        for (const bool newer : {true, false}) {
            for (int n = 0; n < kItems; ++n) {
                if ((n % 5 == 0) == newer) {
                    const QString id = QStringLiteral("local-%1").arg(n, 4, 10, QLatin1Char('0'));
                    expected << id + u'=' + id;
                }
            }
        }
        waitForTask(historyBox()->replaceAll(std::move(entries)));
        QCOMPARE(describe(m_store->loadHistory()), expected);
        QCOMPARE(describe(waitForTask(m_store->loadHistoryAsync())), expected);
    }

    void merges_data() {
        QTest::addColumn<QStringList>("device"); // "id=text", newest first
        QTest::addColumn<QStringList>("remote"); // in the backend's order
        QTest::addColumn<QStringList>("after");  // loadHistory() afterwards, in any order

        QTest::newRow("empty backend keeps only device items")
            << QStringList{"local-1=mine", "srv-1=old"} << QStringList{} << QStringList{"local-1=mine"};
        QTest::newRow("backend items and device-only items")
            << QStringList{"local-1=mine", "srv-gone=old", "srv-1=stale"}
            << QStringList{"srv-1=new", "srv-2=two"} << QStringList{"srv-1=new", "srv-2=two", "local-1=mine"};
        QTest::newRow("backend's copy of a device item wins")
            << QStringList{"local-1=device"} << QStringList{"local-1=backend"}
            << QStringList{"local-1=backend"};
        QTest::newRow("later duplicate from the backend wins")
            << QStringList{} << QStringList{"srv-1=first", "srv-1=second"} << QStringList{"srv-1=second"};
        QTest::newRow("deleted backend item returns")
            << QStringList{} << QStringList{"srv-1=back"} << QStringList{"srv-1=back"};
    }
    void merges() {
        QFETCH(QStringList, device);
        QFETCH(QStringList, remote);
        QFETCH(QStringList, after);

        for (const HistoryItem& entry : items(device)) {
            waitForTask(m_store->saveHistoryItem(entry));
        }
        waitForTask(m_store->mergeHistoryFromRemote(items(remote)));
        QStringList found = describe(m_store->loadHistory());
        found.sort();
        after.sort();
        QCOMPARE(found, after);
    }

    void mergeSkipsIdsTheBoxCannotHold() {
        const QString tooLong(256, u'x');
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("Skipped the backend's history item \"x+\": "
                                                               "String keys hold at most 255 bytes")));
        waitForTask(m_store->mergeHistoryFromRemote({item(tooLong, 0), item("srv-1", 1)}));
        QCOMPARE(describe(m_store->loadHistory()), QStringList{"srv-1=srv-1"});
    }

    void failedMergeKeepsEveryItem() {
        for (const HistoryItem& entry : items({"local-1=mine", "srv-1=theirs"})) {
            waitForTask(m_store->saveHistoryItem(entry));
        }
        const QStringList before = describe(m_store->loadHistory());
        {
            FileSizeLimit limit(100); // the new content does not fit
            QVERIFY_THROWS_EXCEPTION(BoxError,
                                     waitForTask(m_store->mergeHistoryFromRemote(items({"srv-2=new"}))));
        }
        QCOMPARE(describe(m_store->loadHistory()), before);

        // And on disk: a fresh process finds the old content.
        QCOMPARE(describe(reopenedHistory()), before);
    }

    void importedItemsOutliveMerges() {
        for (const HistoryItem& entry : items({"local-1=mine", "srv-gone=deleted there"})) {
            waitForTask(m_store->saveHistoryItem(entry));
        }
        // A file in the backend's form, and one exported from a device.
        waitForTask(m_store->importHistory(items({"srv-9=from a file", "local-2=exported"})));
        // The backend lists none of them: they are the device's own now. The
        // backend's copy of an item deleted there goes.
        waitForTask(m_store->mergeHistoryFromRemote(items({"srv-1=theirs"})));
        QStringList expected{"local-1=mine", "local-2=exported", "local-srv-9=from a file", "srv-1=theirs"};
        QStringList found = describe(m_store->loadHistory());
        found.sort();
        QCOMPARE(found, expected);

        // Importing the same file again replaces, the id already being a device id.
        waitForTask(m_store->importHistory(items({"srv-9=again", "local-srv-9=twice"})));
        expected.replace(2, QStringLiteral("local-srv-9=twice"));
        found = describe(m_store->loadHistory());
        found.sort();
        QCOMPARE(found, expected);
        // And a fresh process finds them on disk.
        found = describe(reopenedHistory());
        found.sort();
        QCOMPARE(found, expected);
    }

    void mergesTakeTurns() {
        waitForTask(m_store->saveHistoryItem(item("local-1", 0, "device")));
        // The second merge starts while the first runs, and sees its outcome:
        // the backend's copy of local-1 that the first one stored.
        QCoro::Task<> first =
            m_store->mergeHistoryFromRemote({item("local-1", 1, "backend"), item("srv-1", 2)});
        QCoro::Task<> second = m_store->mergeHistoryFromRemote({item("srv-2", 3)});
        QCoro::Task<> saving = m_store->saveHistoryItem(item("local-2", 10, "saved meanwhile"));
        waitForTask(std::move(first));
        waitForTask(std::move(second));
        waitForTask(std::move(saving));
        QCOMPARE(describe(m_store->loadHistory()),
                 (QStringList{"local-2=saved meanwhile", "srv-2=srv-2", "local-1=backend"}));
    }
};

QTEST_GUILESS_MAIN(LocalStoreTest)
#include "local_store_test.moc"
