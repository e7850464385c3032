// The history tab loaded offscreen over a real store in a temporary directory
// and a scripted backend: the body for each state of the history list, swipe-
// delete, the clear dialog and refresh, driven the way a user drives them.

#include "box_store/box_store.h"
#include "features/history/history_page_state.h"
#include "services/api_client.h"
#include "services/history_provider.h"
#include "services/local_store.h"
#include "support/fake_save_dialog.h"
#include "support/file_size_limit.h"
#include "support/qml_harness.h"
#include "support/scripted_http_server.h"
#include "support/wait_for_task.h"
#include "support/warning_guard.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Response = ScriptedHttpServer::Response;
using Body = HistoryPageState::Body;

// Times are relative to now, so a smaller minutesAgo is newer; the expected rows list newer device
// items first, as {"local-new", "local-old"} shows.
HistoryItem item(const QString& id, int minutesAgo) {
    return HistoryItem(id, QStringLiteral("dictation"), QStringLiteral("raw ") + id,
                       QStringLiteral("result ") + id,
                       QDateTime::currentDateTime().addSecs(-60 * minutesAgo));
}

/// The backend's history answer holding @p ids.
Response backendHistory(const QStringList& ids, std::chrono::milliseconds delay = {}) {
    // Every entry differs only in its id and shares one fixed UTC time and the translate mode. An
    // optional delay holds the answer back so device items can show before it.
    QByteArray body = "[";
    for (qsizetype at = 0; at < ids.size(); ++at) {
        // A comma goes before every entry but the first, so {"a", "b"} gives [{…a…},{…b…}] and no
        // ids give "[]".
        body += at ? "," : "";
        body +=
            R"({"id":")" + ids[at].toUtf8() +
            R"(","mode":"translate","raw_text":"r","result_text":"t","created_at":"2024-03-07T01:05:00Z"})";
    }
    body += "]";
    Response response = Response::json(200, body);
    response.delay = delay;
    return response;
}

} // namespace

class HistoryPageTest : public QObject {
    Q_OBJECT

private:
    // One temporary directory serves the whole test; makeStore gives each function and data row a
    // subdirectory of its own, so no row sees another's history file.
    QTemporaryDir m_dir;
    // Replaced in init() before every test function, so each run starts with an empty script and
    // request log.
    std::unique_ptr<ScriptedHttpServer> m_server;
    std::unique_ptr<BoxStore> m_boxes;
    // Holds a reference into *m_boxes; being declared after it, it is destroyed before it.
    std::unique_ptr<LocalStore> m_store;

    /// A store over its own directory, opened unless @p open is false.
    void makeStore(const QList<HistoryItem>& items, bool open = true) {
        // For example "bodyFollowsTheHistoryList_nothing anywhere"; a test without data rows gets
        // an empty tag after the underscore.
        const QString directory = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + "_" +
                                                 QString::fromLatin1(QTest::currentDataTag()));
        m_boxes = std::make_unique<BoxStore>(directory);
        m_store = std::make_unique<LocalStore>(*m_boxes);
        // Skipping init leaves the store unopened, which is what makes the page show the "store
        // not opened" failure text.
        if (open) {
            waitForTask(m_store->init());
        }
        // Each item is written and waited for in turn, so the page finds them all stored before it
        // loads.
        for (const HistoryItem& stored : items) {
            waitForTask(m_store->saveHistoryItem(stored));
        }
    }

    // The page gets an API client aimed at this test's scripted server and the test's own store,
    // so storedIds() reads exactly what the page wrote.
    ServiceRegistry::Overrides overrides() {
        ServiceRegistry::Overrides result;
        const QString baseUrl = m_server->baseUrl();
        result.apiClient = [baseUrl] {
            return std::make_unique<ApiClient>(baseUrl, 0.05);
        };
        result.localStore = [this]() -> LocalStore& {
            return *m_store;
        };
        return result;
    }

    static HistoryPageState* stateOf(QmlHarness& harness) {
        return harness.root()->property("pageState").value<HistoryPageState*>();
    }

    // Reads the model's items rather than the cards, so it reflects a change before the view has
    // laid itself out.
    static QStringList rowIds(QmlHarness& harness) {
        QStringList ids;
        for (const HistoryItem& row : stateOf(harness)->model()->items()) {
            ids.append(row.id());
        }
        return ids;
    }

    QStringList storedIds() const {
        QStringList ids;
        for (const HistoryItem& stored : m_store->loadHistory()) {
            ids.append(stored.id());
        }
        return ids;
    }

    // Each load of the page's history sends one request to /v1/history: opening the page gives 1,
    // and a refresh or a reload after a deletion gives 2.
    qsizetype historyRequests() const {
        return std::count_if(m_server->requests().begin(), m_server->requests().end(),
                             [](const auto& request) { return request.target == "/v1/history"; });
    }

    /// Drags the card of @p id most of its width toward the leading edge (or
    /// the other way) and lets go, clear of the scroll bar at the trailing edge.
    static void swipe(QmlHarness& harness, const QString& id, bool towardLeading = true) {
        // The view makes a card when it next lays itself out, which may come
        // after the list model already holds the row.
        QQuickItem* card = nullptr;
        QTRY_VERIFY((card = harness.find("historyCard_" + id)) != nullptr);
        // With towardLeading, the press starts 40 px in from the trailing edge and ends 0.8 of the
        // width further on: for a 400 px card, from x 360 to x 40 in the card.
        const qreal width = card->width();
        const QPointF start = card->mapToScene(QPointF(towardLeading ? width - 40 : 40, card->height() / 2));
        const QPointF end = start + QPointF(towardLeading ? -0.8 * width : 0.8 * width, 0);
        QTest::mousePress(&harness.view(), Qt::LeftButton, {}, start.toPoint());
        // Ten moves, each 16 ms apart, so the card sees a drag that moves over time rather than a
        // single jump from start to end.
        for (int step = 1; step <= 10; ++step) {
            QTest::mouseMove(&harness.view(), (start + (end - start) * step / 10).toPoint(), 16);
        }
        QTest::mouseRelease(&harness.view(), Qt::LeftButton, {}, end.toPoint());
    }

    /// The cards the list shows for its rows (it keeps unused ones aside for reuse).
    static QList<QQuickItem*> visibleCards(QmlHarness& harness) {
        QList<QQuickItem*> cards;
        auto* list = harness.find("historyList");
        for (int row = 0; row < list->property("count").toInt(); ++row) {
            QQuickItem* card = nullptr;
            // itemAtIndex gives null for a row whose card does not exist at the moment; such rows
            // are skipped.
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, card), Q_ARG(int, row));
            if (card) {
                cards.append(card);
            }
        }
        return cards;
    }

    static bool cardShown(QmlHarness& harness, const QString& id) {
        const QList<QQuickItem*> cards = visibleCards(harness);
        // Matches on the objectName the page gives each card, "historyCard_" followed by the item
        // id.
        return std::any_of(cards.begin(), cards.end(),
                           [&](QQuickItem* card) { return card->objectName() == "historyCard_" + id; });
    }

    /// The row of the card at the top of @p list, a little below its edge.
    static int topRow(QQuickItem* list) {
        // The point looked for is 20 px below the top margin of the visible area, so a card only
        // barely showing above it does not count.
        const qreal y = list->property("contentY").toReal() + list->property("topMargin").toReal() + 20;
        // Only the first 40 rows are tried, as many as any test here stores; -1 means no card
        // covers that point.
        for (int row = 0; row < 40; ++row) {
            QQuickItem* card = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, card), Q_ARG(int, row));
            if (card && card->y() <= y && y < card->y() + card->height()) {
                return row;
            }
        }
        return -1;
    }

    static bool shown(QmlHarness& harness, const QString& name) {
        auto* item = harness.find(name);
        // A name that finds nothing counts as not shown, so absent and hidden parts are treated
        // alike.
        return item && item->isVisible();
    }

private Q_SLOTS:
    void init() { m_server = std::make_unique<ScriptedHttpServer>(); }

    void bodyFollowsTheHistoryList_data() {
        QTest::addColumn<QList<HistoryItem>>("stored");
        QTest::addColumn<QStringList>("backend"); // "down": unreachable
        QTest::addColumn<bool>("storeOpen");
        QTest::addColumn<Body>("body");
        QTest::addColumn<QStringList>("rows");

        const QList<HistoryItem> none;
        const QList<HistoryItem> local{item("local-old", 5), item("local-new", 1)};
        QTest::newRow("nothing anywhere") << none << QStringList{} << true << Body::Empty << QStringList{};
        QTest::newRow("backend down, nothing stored")
            << none << QStringList{"down"} << true << Body::Empty << QStringList{};
        QTest::newRow("backend down, local items")
            << local << QStringList{"down"} << true << Body::List << QStringList{"local-new", "local-old"};
        QTest::newRow("backend items merged") << local << QStringList{"b1"} << true << Body::List
                                              << QStringList{"local-new", "local-old", "b1"};
        // The backend answers with b1, yet the body is Failed with no rows at all: an unopened
        // store fails the whole list.
        QTest::newRow("store not opened")
            << none << QStringList{"b1"} << false << Body::Failed << QStringList{};
    }
    void bodyFollowsTheHistoryList() {
        QFETCH(QList<HistoryItem>, stored);
        QFETCH(QStringList, backend);
        QFETCH(bool, storeOpen);
        QFETCH(Body, body);
        QFETCH(QStringList, rows);

        makeStore(stored, storeOpen);
        // The 200 ms delay lets the device rows arrive before the backend's answer.
        m_server->enqueue(backend == QStringList{"down"}
                              ? Response::text(502, "bad gateway")
                              : backendHistory(backend, std::chrono::milliseconds(200)));
        // Collects the warnings raised while the page runs; every test that creates one expects
        // none at its end.
        WarningGuard guard;
        QmlHarness harness(overrides());
        QVERIFY2(harness.load("features/history/HistoryPage.qml"), qPrintable(harness.errors()));
        HistoryPageState* state = stateOf(harness);

        // Once loading has finished, the progress indicator must be gone whatever the outcome, and
        // exactly one of list, empty and error is shown.
        QTRY_VERIFY(!harness.registry().historyProvider().loading());
        QCOMPARE(state->body(), body);
        QVERIFY(!shown(harness, "historyProgress"));
        QCOMPARE(shown(harness, "historyList"), body == Body::List);
        QCOMPARE(shown(harness, "historyEmpty"), body == Body::Empty);
        QCOMPARE(shown(harness, "historyError"), body == Body::Failed);
        QCOMPARE(rowIds(harness), rows);
        if (body == Body::Failed) {
            QCOMPARE(harness.find("historyError")->property("text").toString(),
                     QStringLiteral("加载失败：LocalStore 未 init"));
        }
        QCOMPARE(guard.warnings(), QStringList());
    }

    void deviceItemsShowBeforeASilentBackend() {
        makeStore({item("local-a", 2)});
        // The 600 ms delay keeps the backend silent long enough to check the page while it is
        // still loading.
        m_server->enqueue(backendHistory({"b1"}, std::chrono::milliseconds(600)));
        QmlHarness harness(overrides());
        QVERIFY2(harness.load("features/history/HistoryPage.qml"), qPrintable(harness.errors()));
        HistoryPageState* state = stateOf(harness);
        QTRY_COMPARE(rowIds(harness), QStringList{"local-a"});
        QVERIFY(harness.registry().historyProvider().loading()); // the backend has not answered
        // The body is already List while loading, so device rows replace the spinner instead of
        // waiting behind it.
        QCOMPARE(state->body(), Body::List);
        QVERIFY(!shown(harness, "historyProgress"));
        QTRY_COMPARE(rowIds(harness), (QStringList{"local-a", "b1"}));
    }

    void refreshKeepsTheListOnScreen() {
        makeStore({item("local-a", 2)});
        m_server->enqueue(backendHistory({}, std::chrono::milliseconds(300)));
        WarningGuard guard;
        QmlHarness harness(overrides());
        QVERIFY2(harness.load("features/history/HistoryPage.qml"), qPrintable(harness.errors()));
        HistoryPageState* state = stateOf(harness);
        QTRY_VERIFY(!harness.registry().historyProvider().loading());
        QCOMPARE(state->body(), Body::List);
        QSignalSpy resets(state->model(), &QAbstractItemModel::modelReset);

        // The item goes straight into the store, not through the page, so only the refresh below
        // can bring it onto the list.
        waitForTask(m_store->saveHistoryItem(item("local-b", 1)));
        harness.click(harness.find("refreshHistory"));
        // The device's new item shows before the backend answers, as a row
        // change rather than a reset, and the list never gives way to the spinner.
        QTRY_COMPARE(rowIds(harness), (QStringList{"local-b", "local-a"}));
        QVERIFY(!shown(harness, "historyProgress"));
        QVERIFY(shown(harness, "historyList"));
        QTRY_VERIFY(!harness.registry().historyProvider().loading());
        // The refresh sent a second history request, and the list still holds the same two device
        // items once it has ended.
        QCOMPARE(historyRequests(), 2);
        QCOMPARE(rowIds(harness), (QStringList{"local-b", "local-a"}));
        // The modelReset spy was set up before the refresh, so a zero count means both the device
        // rows and the backend answer reached the list as row changes.
        QCOMPARE(resets.count(), 0);
        QCOMPARE(guard.warnings(), QStringList());
    }

    void swipeDeletes_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("towardLeading");
        QTest::addColumn<QStringList>("storedAfterDelete");
        QTest::addColumn<QStringList>("rowsAfterReload");

        // Deleting a device item takes it from the store for good; deleting the backend item b1
        // takes it from the store too, but the reload's merge brings b1 back onto the list;
        // swiping the other way deletes nothing.
        QTest::newRow("device item stays deleted")
            << "local-a" << true << QStringList{"b1"} << QStringList{"b1"};
        QTest::newRow("backend item returns with the merge")
            << "b1" << true << QStringList{"local-a"} << QStringList{"local-a", "b1"};
        QTest::newRow("other direction does nothing")
            << "local-a" << false << QStringList{"local-a", "b1"} << QStringList{"local-a", "b1"};
    }
    void swipeDeletes() {
        QFETCH(QString, id);
        QFETCH(bool, towardLeading);
        QFETCH(QStringList, storedAfterDelete);
        QFETCH(QStringList, rowsAfterReload);

        makeStore({item("local-a", 1)});
        m_server->enqueue(backendHistory({"b1"}, std::chrono::milliseconds(100)));
        WarningGuard guard;
        QmlHarness harness(overrides());
        QVERIFY2(harness.load("features/history/HistoryPage.qml"), qPrintable(harness.errors()));
        QTRY_COMPARE(rowIds(harness), (QStringList{"local-a", "b1"}));

        // A swiped card may come back only with a list computed after its deletion.
        HistoryListModel* rows = stateOf(harness)->model();
        const HistoryProvider& history = harness.registry().historyProvider();
        int backWhileReloading = 0;
        // Counts each time the swiped id is inserted while the provider is still loading, meaning
        // a row that came back from a list computed before the deletion; the bool adds 1 per such
        // row.
        connect(rows, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex&, int first, int last) {
            for (int row = first; row <= last; ++row) {
                backWhileReloading += rows->items().at(row).id() == id && history.loading();
            }
        });

        swipe(harness, id, towardLeading);
        if (towardLeading) {
            // Dismissed at once, before the store has answered.
            QTRY_VERIFY(!rowIds(harness).contains(id));
            QTRY_COMPARE(storedIds(), storedAfterDelete);
            // A completed deletion triggers a reload, which is the second history request.
            QTRY_COMPARE(historyRequests(), 2);
        } else {
            // The card comes back to rest where it was, still on the list.
            QQuickItem* card = harness.find("historyCard_" + id);
            // The swipe position settling back to 0 shows the card went back to rest instead of
            // staying half open.
            QTRY_COMPARE(card->property("swipe").value<QObject*>()->property("position").toDouble(), 0.0);
            QVERIFY(!card->property("pressed").toBool());
            QVERIFY(rowIds(harness).contains(id));
            QVERIFY(!history.loading());
            QCOMPARE(storedIds(), storedAfterDelete);
            // No deletion, so no reload: still only the request from opening the page.
            QCOMPARE(historyRequests(), 1);
        }
        QTRY_COMPARE(rowIds(harness), rowsAfterReload);
        QTRY_COMPARE(cardShown(harness, id), rowsAfterReload.contains(id));
        QCOMPARE(backWhileReloading, 0);
        // Every card on screen, a reused one included, shows its content.
        for (QQuickItem* card : visibleCards(harness)) {
            // Cards the list takes back from its unused pool must also be at position 0, or a
            // reused card would open part swiped.
            QTRY_COMPARE(card->property("swipe").value<QObject*>()->property("position").toDouble(), 0.0);
        }
        QCOMPARE(guard.warnings(), QStringList());
    }

    void failedDeleteDoesNotReload() {
        makeStore({item("local-a", 1), item("local-b", 2)});
        m_server->enqueue(backendHistory({}));
        QmlHarness harness(overrides());
        QVERIFY2(harness.load("features/history/HistoryPage.qml"), qPrintable(harness.errors()));
        QTRY_COMPARE(rowIds(harness), (QStringList{"local-a", "local-b"}));

        {
            // No byte more fits into the history file.
            FileSizeLimit full(QFileInfo(m_boxes->directory() + "/history_v1.box").size());
            swipe(harness, "local-a");
            // The row leaves the list at once, before the store has tried, and is not put back
            // when the write fails.
            QTRY_COMPARE(rowIds(harness), QStringList{"local-b"});
            // Removing nothing is queued behind the failed deletion on the
            // store's worker: once it is done, the page has heard the failure.
            waitForTask(m_store->deleteHistoryItem(QStringLiteral("no-such-item")));
            QVERIFY(!harness.registry().historyProvider().loading());
        }
        // After the failure there is no reload, both items are still stored, and the list keeps
        // the row hidden.
        QCOMPARE(historyRequests(), 1);
        QCOMPARE(storedIds(), (QStringList{"local-a", "local-b"}));
        QCOMPARE(rowIds(harness), QStringList{"local-b"});
    }

    void clearDialog_data() {
        QTest::addColumn<QString>("closeBy");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("清空 refills from the backend") << "clearConfirm" << QStringList{"b1"};
        QTest::newRow("取消") << "clearCancel" << QStringList{"local-a", "b1"};
        QTest::newRow("escape") << "escape" << QStringList{"local-a", "b1"};
        QTest::newRow("outside the dialog") << "outside" << QStringList{"local-a", "b1"};
    }
    void clearDialog() {
        QFETCH(QString, closeBy);
        QFETCH(QStringList, rows);

        makeStore({item("local-a", 1)});
        m_server->enqueue(backendHistory({"b1"}));
        WarningGuard guard;
        QmlHarness harness(overrides());
        QVERIFY2(harness.load("features/history/HistoryPage.qml"), qPrintable(harness.errors()));
        QTRY_COMPARE(rowIds(harness), (QStringList{"local-a", "b1"}));

        harness.click(harness.find("clearHistory"));
        auto* dialog = harness.root()->findChild<QObject*>("clearDialog");
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        if (closeBy == "escape") {
            QTest::keyClick(&harness.view(), Qt::Key_Escape);
        } else if (closeBy == "outside") {
            // A click at the bottom-left corner of the window, taken to be outside the dialog,
            // must close it like the other ways.
            QTest::mouseClick(&harness.view(), Qt::LeftButton, {}, QPoint(5, harness.view().height() - 5));
        } else {
            auto* button = qobject_cast<QQuickItem*>(dialog->findChild<QObject*>(closeBy));
            QVERIFY(button);
            harness.click(button);
        }
        QTRY_VERIFY(!dialog->property("visible").toBool());

        const bool cleared = closeBy == "clearConfirm";
        // Only confirming clears and sends a reload; every other way leaves the one request from
        // opening the page.
        QTRY_COMPARE(historyRequests(), cleared ? 2 : 1);
        QTRY_COMPARE(rowIds(harness), rows);
        // Backend items the list merges in are stored as well, so after a clear the store and the
        // list both end with just the refilled b1, and every cancel leaves both items.
        QCOMPARE(storedIds(), rows);
        QCOMPARE(guard.warnings(), QStringList());
    }

    // A deleted card can be brought back for a while (five seconds, a second
    // where the test waits it out), from the bar's 撤销 or with Ctrl+Z; after
    // that the bar goes and the deletion stays.
    void undoBringsTheDeletedCardBack_data() {
        QTest::addColumn<QString>("undoBy");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("撤销") << "undoDelete" << QStringList{"local-b", "local-a"};
        QTest::newRow("Ctrl+Z") << "ctrl+z" << QStringList{"local-b", "local-a"};
        QTest::newRow("once the time has passed") << "" << QStringList{"local-a"};
        // Undone before the deletion's own reload: no reload after it publishes a new list.
        QTest::newRow("before the deletion ends") << "at once" << QStringList{"local-b", "local-a"};
    }
    void undoBringsTheDeletedCardBack() {
        QFETCH(QString, undoBy);
        QFETCH(QStringList, stored);

        makeStore({item("local-a", 2), item("local-b", 1)});
        WarningGuard guard;
        QmlHarness harness(overrides());
        QVERIFY2(harness.load("features/history/HistoryPage.qml"), qPrintable(harness.errors()));
        QTRY_COMPARE(rowIds(harness), (QStringList{"local-b", "local-a"}));
        QTRY_VERIFY(!harness.registry().historyProvider().loading());

        auto* bar = harness.find("undoBar");
        if (undoBy.isEmpty()) {
            // Shortens the undo window to one second so the test can wait it out; the 7 s timeout
            // below covers that wait with room to spare.
            stateOf(harness)->setUndoWindow(std::chrono::seconds(1));
        }
        if (undoBy == "at once") {
            stateOf(harness)->remove("local-b");
            stateOf(harness)->undoRemove();
        } else {
            swipe(harness, "local-b");
            // The store has already lost local-b when undo runs, so undo must write it back for
            // storedIds() to return to both items.
            QTRY_COMPARE(storedIds(), QStringList{"local-a"});
            QVERIFY(bar->isVisible());
        }
        if (undoBy == "undoDelete") {
            harness.click(harness.find("undoDelete"));
        } else if (undoBy == "ctrl+z") {
            harness.view().requestActivate();
            // A key sent before the window is active goes nowhere.
            QVERIFY(QTest::qWaitForWindowActive(&harness.view()));
            QTest::keyClick(&harness.view(), Qt::Key_Z, Qt::ControlModifier);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), 7000);
        }
        QTRY_COMPARE(storedIds(), stored);
        QTRY_COMPARE(rowIds(harness), stored);
        QTRY_VERIFY(!bar->isVisible());
        QCOMPARE(guard.warnings(), QStringList());
    }

    // A card's menu (right click) copies its result or its raw text, or
    // deletes it; so does Delete on the card focused from the keyboard.
    void cardMenuAndDeleteKey_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("复制结果") << "menuCopyResult"
                                  << "result local-b" << QStringList{"local-b", "local-a"};
        QTest::newRow("复制原文") << "menuCopyRaw"
                                  << "raw local-b" << QStringList{"local-b", "local-a"};
        QTest::newRow("删除") << "menuDelete" << QString() << QStringList{"local-a"};
        QTest::newRow("Delete key") << "Delete" << QString() << QStringList{"local-a"};
    }
    void cardMenuAndDeleteKey() {
        QFETCH(QString, action);
        QFETCH(QString, clipboard);
        QFETCH(QStringList, stored);

        makeStore({item("local-a", 2), item("local-b", 1)});
        // Emptied first, so an empty clipboard after deleting shows nothing was copied; a null
        // QString compares equal to an empty one.
        QGuiApplication::clipboard()->clear();
        WarningGuard guard;
        QmlHarness harness(overrides());
        QVERIFY2(harness.load("features/history/HistoryPage.qml"), qPrintable(harness.errors()));
        QTRY_COMPARE(rowIds(harness), (QStringList{"local-b", "local-a"}));
        // The backend's answer merges in after the device's items and may
        // make the cards anew: take the card once the list has settled.
        QTRY_VERIFY(!harness.registry().historyProvider().loading());
        QQuickItem* card = nullptr;
        QTRY_VERIFY((card = harness.find("historyCard_local-b")) != nullptr);

        if (action == "Delete") {
            // The title bar's buttons, the search and its chips, then the
            // list on its first card.
            harness.view().requestActivate();
            // Tabs forward at most 20 times, stopping as soon as the local-b card has focus; the
            // QCOMPARE below fails if it never did.
            for (int tab = 0; tab < 20 && harness.view().activeFocusItem() != card; ++tab) {
                QTest::keyClick(&harness.view(), Qt::Key_Tab);
            }
            QCOMPARE(harness.view().activeFocusItem(), card);
            // The focus frame must be visible, so keyboard focus on the card shows on screen.
            QVERIFY(qobject_cast<QQuickItem*>(QmlHarness::findObject(card, "focusFrame"))->isVisible());
            QTest::keyClick(&harness.view(), Qt::Key_Delete);
        } else {
            const QPoint centre = card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint();
            QTest::mouseClick(&harness.view(), Qt::RightButton, {}, centre);
            auto* menu = harness.root()->findChild<QObject*>("cardMenu");
            QTRY_VERIFY(menu->property("opened").toBool());
            auto* entry = qobject_cast<QQuickItem*>(menu->findChild<QObject*>(action));
            QVERIFY(entry && entry->isVisible());
            harness.click(entry);
            QTRY_VERIFY(!menu->property("visible").toBool());
        }
        QTRY_COMPARE(storedIds(), stored);
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        // A copy shows a message; a deletion is expected only in the stored ids.
        if (!clipboard.isEmpty()) {
            QTRY_VERIFY(harness.find("historyMessage")->isVisible());
        }
        QCOMPARE(guard.warnings(), QStringList());
    }

    void searchNarrowsTheListAndClearingGoesBack() {
        QList<HistoryItem> stored;
        for (int n = 0; n < 40; ++n) {
            // Ids run local-00 to local-39. The mode flips every ten items (00–09 dictation, 10–19
            // translate, 20–29 dictation, 30–39 translate), and the raw text holds "Budget" only
            // for 03, 13, 23 and 33, so the chip leaves 13 and 33.
            const bool budget = n % 10 == 3;
            stored.append(HistoryItem(QStringLiteral("local-%1").arg(n, 2, 10, QLatin1Char('0')),
                                      (n / 10) % 2 ? "translate" : "dictation",
                                      budget ? QString::fromUtf8("下周的 Budget 会") : QStringLiteral("raw"),
                                      QStringLiteral("result %1").arg(n),
                                      QDateTime::currentDateTime().addSecs(-60 * n)));
        }
        makeStore(stored);
        // With the backend down, the list holds exactly the 40 device items.
        m_server->enqueue(Response::text(502, "down"));
        WarningGuard guard;
        QmlHarness harness(overrides());
        QVERIFY2(harness.load("features/history/HistoryPage.qml"), qPrintable(harness.errors()));
        HistoryPageState* state = stateOf(harness);
        QTRY_VERIFY(!harness.registry().historyProvider().loading());
        QCOMPARE(state->model()->count(), 40);
        auto* list = harness.find("historyList");
        // Scrolled down to the card of local-20.
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 20), Q_ARG(int, 0 /* Beginning */));
        QCOMPARE(topRow(list), 20);

        // Ctrl+F focuses the field; typing searches as the user types.
        harness.view().requestActivate();
        QTest::keySequence(&harness.view(), QKeySequence::Find);
        auto* field = harness.find("searchField");
        QTRY_VERIFY(field->hasActiveFocus());
        // The query is typed in upper case yet finds "Budget", and the mark keeps the stored
        // text's own case, so matching ignores case.
        for (const char key : {'B', 'U', 'D', 'G', 'E', 'T'}) {
            QTest::keyClick(&harness.view(), key);
        }
        QTRY_COMPARE(rowIds(harness), (QStringList{"local-03", "local-13", "local-23", "local-33"}));
        QCOMPARE(harness.find("searchCount")->property("text").toString(), QString::fromUtf8("找到 4 条"));
        QVERIFY(shown(harness, "searchCount"));
        // The rows of an earlier keystroke may match too: the marks show the last.
        QTRY_VERIFY(
            harness.find("historyCard_local-13") &&
            harness.find("historyCard_local-13")->property("rawMarkup").toString().contains("<u>Budget</u>"));

        // A mode chip narrows further; a second tap lets every mode in again.
        harness.click(harness.find("modeChip_translate"));
        QTRY_COMPARE(rowIds(harness), (QStringList{"local-13", "local-33"}));
        harness.click(harness.find("modeChip_translate"));
        QTRY_COMPARE(rowIds(harness).size(), 4);

        // A query that finds nothing says so.
        field->forceActiveFocus();
        // Three more keys after "BUDGET" make a query that finds no row, which must give the
        // NoMatch body and a zero count.
        for (int typed = 0; typed < 3; ++typed) {
            QTest::keyClick(&harness.view(), 'z');
        }
        QTRY_COMPARE(state->body(), Body::NoMatch);
        QVERIFY(shown(harness, "historyNoMatch"));
        QCOMPARE(state->countText(), QString::fromUtf8("找到 0 条"));

        // Esc clears the search: every item again, the list where it was.
        QTest::keyClick(&harness.view(), Qt::Key_Escape);
        QTRY_COMPARE(state->model()->count(), 40);
        QCOMPARE(field->property("text").toString(), QString());
        QVERIFY(!state->searching());
        QVERIFY(!shown(harness, "searchCount"));
        // After the search is cleared, the list comes back scrolled to local-20, where it was
        // before searching.
        QTRY_COMPARE(topRow(list), 20);
        QCOMPARE(guard.warnings(), QStringList());
    }

    void exportWritesWhatTheListShows_data() {
        QTest::addColumn<QString>("target"); // in the test's folder; empty: the dialog is dismissed
        QTest::addColumn<QString>("error");

        QTest::newRow("written") << "out.csv"
                                 << "";
        QTest::newRow("dismissed") << ""
                                   << "";
        QTest::newRow("folder gone") << "gone/out.csv" << QString::fromUtf8("无法导出：文件夹 %1 不存在");
    }
    void exportWritesWhatTheListShows() {
        QFETCH(QString, target);
        QFETCH(QString, error);

        // The query "预算" is part of local-a's result "预算表" and nothing in local-b, so the export
        // must hold just local-a.
        makeStore(
            {HistoryItem("local-a", "translate", "a", QString::fromUtf8("预算表"),
                         QDateTime::currentDateTime()),
             HistoryItem("local-b", "dictation", "b", "other", QDateTime::currentDateTime().addSecs(-5))});
        m_server->enqueue(Response::text(502, "down"));
        // An empty target stands for a dismissed dialog, which the fake save dialog gets as a null
        // path.
        const QString path = target.isEmpty() ? QString() : m_dir.filePath(target);
        FakeSaveDialog* dialog = nullptr;
        ServiceRegistry::Overrides withDialog = overrides();
        // The factory keeps a pointer to the dialog it makes, so the test can read the names it
        // was asked with.
        withDialog.saveFileDialog = [&dialog, path] {
            auto made = std::make_unique<FakeSaveDialog>(path);
            dialog = made.get();
            return made;
        };
        WarningGuard guard;
        QmlHarness harness(std::move(withDialog));
        QVERIFY2(harness.load("features/history/HistoryPage.qml"), qPrintable(harness.errors()));
        HistoryPageState* state = stateOf(harness);
        QTRY_VERIFY(!harness.registry().historyProvider().loading());
        state->setQuery(QString::fromUtf8("预算"));
        QTRY_COMPARE(rowIds(harness), QStringList{"local-a"});

        harness.click(harness.find("exportHistory"));
        auto* menu = harness.root()->findChild<QObject*>("exportMenu");
        QTRY_VERIFY(menu->property("opened").toBool());
        // The menu is as wide as its longest entry ("Markdown（按天分组）").
        for (const QQuickItem* entry : menu->findChildren<QQuickItem*>(QRegularExpression("^exportAs_"))) {
            // An entry whose implicit width is more than its width would be cut off; the check
            // names the entry that fails.
            QVERIFY2(entry->implicitWidth() <= entry->width(), qPrintable(entry->objectName()));
        }
        harness.click(qobject_cast<QQuickItem*>(menu->findChild<QObject*>("exportAs_csv")));
        QTRY_VERIFY(dialog && !dialog->asked.isEmpty());
        // The suggested name is "历史记录-" plus today's date in ISO form and ".csv".
        QCOMPARE(dialog->asked, QStringList{QString::fromUtf8("历史记录-") +
                                            QDate::currentDate().toString(Qt::ISODate) + ".csv"});
        QTRY_VERIFY(!state->exporting());
        if (!error.isEmpty()) {
            // The message names the folder that is missing, m_dir's "gone", whose absolute path
            // fills the %1, and no file may be written.
            QTRY_COMPARE(state->exportError(), error.arg(QFileInfo(path).absolutePath()));
            QVERIFY(shown(harness, "exportError"));
            QVERIFY(!QFileInfo::exists(path));
        } else if (!path.isEmpty()) {
            QTRY_VERIFY(harness.find("historyMessage")->isVisible());
            QFile written(path);
            QVERIFY(written.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = written.readAll().split('\n');
            // The file ends with a newline, so splitting gives the heading, the single row and an
            // empty last piece.
            QCOMPARE(lines.size(), 3); // the heading, the one item found, the end
            QVERIFY(lines.at(1).contains("预算表"));
            QVERIFY(!shown(harness, "exportError"));
        } else {
            QVERIFY(state->exportError().isEmpty());
        }
        QCOMPARE(guard.warnings(), QStringList());
    }
};

// QTEST_MAIN creates a GUI application, which the QML page and the clipboard need.
QTEST_MAIN(HistoryPageTest)
#include "history_page_test.moc"
