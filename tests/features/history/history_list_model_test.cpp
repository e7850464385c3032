// The history rows: what each card shows, and how the rows follow a new list
// without a reset, checked by QAbstractItemModelTester on every change.

#include "features/history/history_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <ctime>

namespace {

/// Items from "a b* c": one per word, each with its own fixed creation time;
/// a trailing * gives the item another result text than the plain word.
QList<HistoryItem> itemsFrom(const QString& words) {
    QList<HistoryItem> items;
    const QDateTime newest(QDate(2024, 3, 7), QTime(12, 0));
    // Splitting with SkipEmptyParts turns an empty or all-space string into an empty list, which
    // is how the "first list" and "all gone" rows get a model with no items.
    for (QString word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The star only marks the word; it is stripped next, so "b*" and "b" give the same id "b"
        // but different result texts ("edited b" against "result b"), which the model must see as
        // a content change of one row.
        const bool edited = word.endsWith(QLatin1Char('*'));
        word.remove(QLatin1Char('*'));
        // The time depends only on the first character, so a word keeps the same time on both
        // sides of a test row: "a" (code 97) is always 97 minutes before noon, 10:23 on
        // 2024-03-07. The items keep the order of the words and are not sorted by that time.
        items.append(HistoryItem(word, QStringLiteral("dictation"), QStringLiteral("raw ") + word,
                                 edited ? QStringLiteral("edited ") + word : QStringLiteral("result ") + word,
                                 newest.addSecs(-60 * word.at(0).unicode())));
    }
    return items;
}

// Builds one string such as "a=result a,c=result c" from the id and result text of each row in row
// order, so two models compare equal only when they hold the same rows, in the same order, with
// the same results.
QString describeRows(const HistoryListModel& model) {
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex at = model.index(row);
        rows.append(at.data(HistoryListModel::ItemIdRole).toString() + QLatin1Char('=') +
                    at.data(HistoryListModel::ResultTextRole).toString());
    }
    return rows.join(QLatin1Char(','));
}

} // namespace

class HistoryListModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Times are shown in local time; pin it so the table holds anywhere.
        qputenv("TZ", "Asia/Shanghai");
        // qputenv alone does not change the zone the C runtime already read; tzset makes it read
        // TZ again. Asia/Shanghai is UTC+8 without daylight saving, so every expected time below
        // is a fixed offset from UTC.
        tzset();
    }

    // A created_at with no zone is read as local time and shown as written, a "Z" or offset time
    // is converted to UTC+8, and seconds are dropped. For example "2024-12-31T17:05:30+01:00" is
    // 16:05:30 UTC, which is 00:05 on 2025-01-01 here, shown as "01-01 00:05". An empty or
    // unrecognised mode gets the same label as dictation.
    void cardTexts_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("modeLabel");
        QTest::addColumn<QString>("timeText");
        QTest::newRow("local dictation")
            << R"({"id":"local-1","mode":"dictation","created_at":"2024-03-07T09:05:00.000"})"
            << "口述"
            << "03-07 09:05";
        QTest::newRow("backend item in UTC")
            << R"({"id":"b1","mode":"translate","created_at":"2024-03-07T01:05:00.000Z"})"
            << "翻译"
            << "03-07 09:05";
        QTest::newRow("offset, across the new year")
            << R"({"id":"b2","mode":"speak_edit","created_at":"2024-12-31T17:05:30+01:00"})"
            << "说话编辑"
            << "01-01 00:05";
        QTest::newRow("workbench recording")
            << R"({"id":"local-2","mode":"recording","created_at":"2024-03-07T09:05:00.000"})"
            << "录音"
            << "03-07 09:05";
        QTest::newRow("empty mode") << R"({"id":"b3","mode":"","created_at":"2024-11-20T23:59:59"})"
                                    << "口述"
                                    << "11-20 23:59";
        QTest::newRow("unknown mode") << R"({"id":"b4","mode":"summary","created_at":"2024-01-02T03:04"})"
                                      << "口述"
                                      << "01-02 03:04";
    }
    // Each row goes through the JSON path (Json::parse, then HistoryItem::fromJson) into a one-row
    // model, so the labels are read back through the model's roles rather than from the item.
    void cardTexts() {
        QFETCH(QString, json);
        QFETCH(QString, modeLabel);
        QFETCH(QString, timeText);
        HistoryListModel model;
        model.setItems({HistoryItem::fromJson(Json::parse(json.toUtf8()))});
        const QModelIndex row = model.index(0);
        QCOMPARE(row.data(HistoryListModel::ModeLabelRole).toString(), modeLabel);
        QCOMPARE(row.data(HistoryListModel::TimeTextRole).toString(), timeText);
    }

    // Counts are in rows, not signals. For "a b c d e" to "n a c x y e f", b and d leave (2
    // removed) and n, x, y and f arrive (4 inserted). A changed order or a repeated id is expected
    // to fall back to a single reset.
    void followsNewList_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("updated");
        QTest::addColumn<bool>("reset");
        QTest::newRow("first list") << ""
                                    << "a b c" << 3 << 0 << 0 << false;
        QTest::newRow("same list") << "a b c"
                                   << "a b c" << 0 << 0 << 0 << false;
        QTest::newRow("new item on top") << "a b c"
                                         << "n a b c" << 1 << 0 << 0 << false;
        QTest::newRow("one gone in the middle") << "a b c d"
                                                << "a c d" << 0 << 1 << 0 << false;
        QTest::newRow("gone and new mixed") << "a b c d e"
                                            << "n a c x y e f" << 4 << 2 << 0 << false;
        QTest::newRow("content changed") << "a b c"
                                         << "a b* c" << 0 << 0 << 1 << false;
        QTest::newRow("all gone") << "a b"
                                  << "" << 0 << 2 << 0 << false;
        QTest::newRow("order changed") << "a b c"
                                       << "c a b" << 0 << 0 << 0 << true;
        QTest::newRow("repeated id") << "a"
                                     << "b b" << 0 << 0 << 0 << true;
    }
    void followsNewList() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(int, updated);
        QFETCH(bool, reset);

        HistoryListModel model;
        // With QtTest reporting, any breach of the model contract seen by the tester during the
        // signals below fails the test at once.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The first list is set before the counters are connected, so only the change from before
        // to after is counted.
        model.setItems(itemsFrom(before));

        // Rows are summed from each signal's first and last rather than counting signals, because
        // one signal may carry a block: rowsInserted(0, 2) counts as 3 rows.
        int insertedRows = 0;
        int removedRows = 0;
        connect(&model, &QAbstractItemModel::rowsInserted, this,
                [&](const QModelIndex&, int first, int last) { insertedRows += last - first + 1; });
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [&](const QModelIndex&, int first, int last) { removedRows += last - first + 1; });
        // Unlike the row counters, dataChanged is counted per signal, so "content changed" expects
        // exactly one emission for the one edited row.
        QSignalSpy updates(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy counts(&model, &HistoryListModel::countChanged);

        model.setItems(itemsFrom(after));

        // A second model filled straight from the after list gives the reference rows, so the
        // incremental update must end exactly where a plain fill ends.
        HistoryListModel expected;
        expected.setItems(itemsFrom(after));
        QCOMPARE(describeRows(model), describeRows(expected));
        QCOMPARE(resets.count(), reset ? 1 : 0);
        // When a reset is expected, the row and update counts are not checked, as the reset stands
        // for every change at once.
        if (!reset) {
            QCOMPARE(insertedRows, inserted);
            QCOMPARE(removedRows, removed);
            QCOMPARE(updates.count(), updated);
        }
        // countChanged is expected once exactly when the size differs: "same list", "content
        // changed" and "order changed" keep three rows and expect none, while "repeated id" goes
        // from one row to two and expects one.
        QCOMPARE(counts.count(), itemsFrom(before).size() == itemsFrom(after).size() ? 0 : 1);
    }

    // A search shows its rows at once; when they are the rows shown already
    // (a first character that finds everything), only the marks change, so
    // the view keeps its cards.
    void searchRows_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("highlight");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<int>("marksChanged");
        // With the same ids, texts and order, only a new highlight emits dataChanged (once, not
        // once per row) and no reset; an empty highlight on unchanged rows emits nothing. Any
        // other difference in rows is expected to reset and emit no dataChanged.
        QTest::newRow("every row found, new marks") << "a b c"
                                                    << "a b c"
                                                    << "a" << false << 1;
        QTest::newRow("every row found, same marks") << "a b c"
                                                     << "a b c"
                                                     << "" << false << 0;
        QTest::newRow("fewer rows") << "a b c"
                                    << "b"
                                    << "b" << true << 0;
        QTest::newRow("same ids, another text") << "a b c"
                                                << "a b* c"
                                                << "b" << true << 0;
        QTest::newRow("same ids, another order") << "a b c"
                                                 << "c b a"
                                                 << "b" << true << 0;
    }
    // Unlike setItems, resetItems also takes the highlight used to build each row's markup.
    void searchRows() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, highlight);
        QFETCH(bool, reset);
        QFETCH(int, marksChanged);

        HistoryListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setItems(itemsFrom(before));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy updates(&model, &QAbstractItemModel::dataChanged);

        model.resetItems(itemsFrom(after), highlight);

        HistoryListModel expected;
        // The reference model gets the same call on an empty model, so its marks are built from
        // scratch; the loop below checks that the no-reset path leaves the same ResultMarkupRole
        // in every row.
        expected.resetItems(itemsFrom(after), highlight);
        QCOMPARE(describeRows(model), describeRows(expected));
        QCOMPARE(resets.count(), reset ? 1 : 0);
        QCOMPARE(updates.count(), marksChanged);
        for (int row = 0; row < model.rowCount(); ++row) {
            QCOMPARE(model.index(row).data(HistoryListModel::ResultMarkupRole),
                     expected.index(row).data(HistoryListModel::ResultMarkupRole));
        }
    }

    void removeItemTakesOnlyThatRow() {
        HistoryListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setItems(itemsFrom("a b c"));
        // The first call finds "b" and returns true; the second finds nothing, returns false and
        // leaves the two other rows in their order.
        QVERIFY(model.removeItem(QStringLiteral("b")));
        QVERIFY(!model.removeItem(QStringLiteral("b")));
        QCOMPARE(describeRows(model), QStringLiteral("a=result a,c=result c"));
    }
};

// The model needs no window, so the test runs without a GUI application object.
QTEST_GUILESS_MAIN(HistoryListModelTest)
#include "history_list_model_test.moc"
