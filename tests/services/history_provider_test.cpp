// The registry's history list: computed on first need from the backend's
// history merged into the local store, kept while it is recomputed.

#include "app/service_registry.h"
#include "box_store/box_store.h"
#include "services/api_client.h"
#include "services/history_provider.h"
#include "services/local_store.h"
#include "support/scripted_http_server.h"
#include "support/wait_for_task.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Response = ScriptedHttpServer::Response;

namespace {

// Builds the JSON text of one backend history entry from its id, result text and creation time,
// with the mode and raw text fixed; tests wrap it in "[...]" to form the list the scripted server
// returns.
QByteArray backendItem(const QString& id, const QString& text, const QString& createdAt) {
    return QStringLiteral(
               R"({"id":"%1","mode":"translate","raw_text":"r","result_text":"%2","created_at":"%3"})")
        .arg(id, text, createdAt)
        .toUtf8();
}

// Collects the ids of the provider's current items in list order, so one comparison checks both
// which items are shown and their order.
QStringList idsOf(const HistoryProvider& history) {
    QStringList ids;
    for (const HistoryItem& item : history.items()) {
        ids << item.id();
    }
    return ids;
}

} // namespace

// Each case gets a fresh temporary directory, box store, local store, scripted server and registry
// from init, so no cached list or queued answer carries over between cases.
class HistoryProviderTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BoxStore> m_boxes;
    std::unique_ptr<LocalStore> m_store;
    std::unique_ptr<ScriptedHttpServer> m_server;
    std::unique_ptr<ServiceRegistry> m_registry;

    // Replaces m_registry with one whose API client targets the scripted server and whose local
    // store is @p store; the override hands out a reference, so @p store must outlive the registry
    // built here.
    void makeRegistry(LocalStore& store) {
        ServiceRegistry::Overrides overrides;
        overrides.apiClient = [this] {
            return std::make_unique<ApiClient>(m_server->baseUrl());
        };
        overrides.localStore = [&store]() -> LocalStore& {
            return store;
        };
        m_registry = std::make_unique<ServiceRegistry>(std::move(overrides));
    }

    /// Waits until the provider has no computation under way.
    static void settle(const HistoryProvider& history) { QTRY_VERIFY(!history.loading()); }

private Q_SLOTS:
    // Order matters: the box store needs the directory, the local store needs the box store, and
    // the store's init is awaited before the registry exists, so the provider never reads an
    // uninitialised store.
    void init() {
        m_server = std::make_unique<ScriptedHttpServer>();
        m_dir = std::make_unique<QTemporaryDir>();
        m_boxes = std::make_unique<BoxStore>(m_dir->path());
        m_store = std::make_unique<LocalStore>(*m_boxes);
        waitForTask(m_store->init());
        makeRegistry(*m_store);
    }

    // The registry goes first because it holds a reference to m_store, then the store, then the
    // box store it uses; the server and directory are replaced by the next init.
    void cleanup() {
        m_registry.reset();
        m_store.reset();
        m_boxes.reset();
    }

    void mergesTheBackendsHistoryOnFirstNeed() {
        const HistoryItem mine = m_store->createLocalHistory(QStringLiteral("dictation"), "说", "说。");
        waitForTask(m_store->saveHistoryItem(mine));
        m_server->enqueue(
            Response::json(200, "[" + backendItem("srv-1", "one", "2001-01-01T00:00:00.000Z") + "]"));

        HistoryProvider& history = m_registry->historyProvider();
        // The registry keeps a single provider: asking twice yields the same object.
        QCOMPARE(&m_registry->historyProvider(), &history);
        history.invalidate(); // not needed yet: nothing to redo
        QVERIFY(!history.loading());
        // No request reached the backend, so invalidate before any load started no computation.
        QVERIFY(m_server->requests().isEmpty());

        QSignalSpy changes(&history, &HistoryProvider::changed);
        history.load();
        QVERIFY(history.loading());
        settle(history);
        QCOMPARE(changes.size(), 3); // loading, the device's items, then the merged list
        QVERIFY(history.hasValue());
        QVERIFY(!history.hasError());
        // The device's own item comes first, followed by the backend's item, after one request to
        // /v1/history.
        QCOMPARE(idsOf(history), (QStringList{mine.id(), "srv-1"}));
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests()[0].target, "/v1/history");
        // The backend's item is now in the local store too.
        QCOMPARE(m_store->loadHistory().size(), 2);

        history.load(); // cached: no new computation
        QVERIFY(!history.loading());
        QCOMPARE(m_server->requests().size(), 1);
    }

    // Four backend answers that must each leave only the device's single item and no error: an
    // error status, a body that is not JSON, a connection closed unanswered, and an item whose
    // 300-character id the box store rejects.
    void ignoresBackendFailures_data() {
        QTest::addColumn<Response>("answer");
        QTest::newRow("server error") << Response::json(500, R"({"detail":"boom"})");
        QTest::newRow("not JSON") << Response::text(200, "<html>");
        QTest::newRow("closed") << Response{.ending = Response::Ending::CloseBeforeAnswer};
        QTest::newRow("id too long for the box")
            << Response::json(200, "[" + backendItem(QString(300, u'x'), "long", "2001-01-01") + "]");
    }
    void ignoresBackendFailures() {
        QFETCH(Response, answer);
        waitForTask(m_store->saveHistoryItem(m_store->createLocalHistory({}, "a", "b")));
        m_server->enqueue(answer);
        // Only the over-long id logs a warning; ignoreMessage keeps it out of the output and also
        // fails the case if the warning never appears.
        if (QByteArray(QTest::currentDataTag()).startsWith("id too long")) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Skipped the backend's history item")));
        }

        HistoryProvider& history = m_registry->historyProvider();
        history.load();
        settle(history);
        QVERIFY(history.hasValue());
        QVERIFY(!history.hasError());
        QCOMPARE(history.items().size(), 1);
    }

    void keepsThePreviousListWhileRecomputing() {
        m_server->enqueue(Response::json(200, "[" + backendItem("srv-1", "one", "2001-01-01") + "]"));
        // The second answer is delayed 200 ms so the recomputation is still loading when the test
        // checks what is shown.
        Response slow = Response::json(200, "[" + backendItem("srv-2", "two", "2002-01-01") + "]");
        slow.delay = std::chrono::milliseconds(200);
        m_server->enqueue(slow); // for every later request
        HistoryProvider& history = m_registry->historyProvider();
        history.load();
        settle(history);
        QCOMPARE(idsOf(history), QStringList{"srv-1"});

        // Every list shown while it is recomputed is the previous one (the
        // device has nothing newer); the merged list comes last.
        QStringList seenWhileLoading;
        // Records the ids shown at each change made while loading, to prove no partial or newer
        // list appears before the end.
        connect(&history, &HistoryProvider::changed, this, [&] {
            if (history.loading()) {
                seenWhileLoading << idsOf(history);
            }
        });
        history.invalidate();
        history.invalidate(); // supersedes the first recomputation, which publishes nothing
        QVERIFY(history.loading());
        // Right after invalidate the list from the first load is still there.
        QCOMPARE(idsOf(history), QStringList{"srv-1"});
        settle(history);
        QVERIFY(!seenWhileLoading.isEmpty());
        // No list seen during loading contained the backend's new item; it appears only once
        // loading has finished.
        QCOMPARE(seenWhileLoading.filter(QStringLiteral("srv-2")), QStringList());
        QCOMPARE(idsOf(history), QStringList{"srv-2"});
    }

    void showsTheDevicesItemsWhileTheBackendIsSilent() {
        const HistoryItem mine = m_store->createLocalHistory(QStringLiteral("dictation"), "说", "说。");
        waitForTask(m_store->saveHistoryItem(mine));
        Response silent =
            Response::json(200, "[" + backendItem("srv-1", "one", "2001-01-01T00:00:00.000Z") + "]");
        // The 1500 ms delay keeps the backend silent long enough for the device's items to be
        // published first.
        silent.delay = std::chrono::milliseconds(1500);
        m_server->enqueue(silent);

        HistoryProvider& history = m_registry->historyProvider();
        QSignalSpy published(&history, &HistoryProvider::itemsChanged);
        history.load();
        // A value exists before loading ends, because the local list is published while the
        // backend call is pending.
        QTRY_VERIFY(history.hasValue());
        QVERIFY(history.loading()); // the backend has not answered yet
        QCOMPARE(idsOf(history), QStringList{mine.id()});
        // itemsChanged fires once for the device's items and once more for the merged list.
        QCOMPARE(published.size(), 1);
        settle(history);
        QCOMPARE(idsOf(history), (QStringList{mine.id(), "srv-1"}));
        QCOMPARE(published.size(), 2);
    }

    // A list equal to the one published is not published again (a screen
    // would compare every row with it); a changed one is.
    void publishesOnlyAChangedList() {
        const HistoryItem mine = m_store->createLocalHistory(QStringLiteral("dictation"), "说", "说。");
        waitForTask(m_store->saveHistoryItem(mine));
        HistoryProvider& history = m_registry->historyProvider();
        history.prefetch();
        QTRY_VERIFY(history.hasValue());
        QSignalSpy published(&history, &HistoryProvider::itemsChanged);
        QSignalSpy changed(&history, &HistoryProvider::changed);

        // A 503 leaves the list as it was, so itemsChanged stays silent although changed still
        // fires for the start and end of loading.
        m_server->enqueue(Response::json(503, R"({"detail":"down"})"));
        history.load();
        settle(history);
        QCOMPARE(published.size(), 0);
        QVERIFY(changed.size() >= 2); // loading, then done
        QCOMPARE(idsOf(history), QStringList{mine.id()});

        // A second local item makes the recomputed list differ, so it is published once even
        // though the backend fails again.
        const HistoryItem more = m_store->createLocalHistory(QStringLiteral("translate"), "译", "译。");
        waitForTask(m_store->saveHistoryItem(more));
        m_server->enqueue(Response::json(503, R"({"detail":"down"})"));
        history.invalidate();
        settle(history);
        QCOMPARE(published.size(), 1);
        QCOMPARE(history.items().size(), 2);
    }

    // prefetch fills the list from the local store without any request; the first load afterwards
    // still asks the backend and merges its answer.
    void prefetchReadsTheDeviceOnly() {
        const HistoryItem mine = m_store->createLocalHistory(QStringLiteral("dictation"), "说", "说。");
        waitForTask(m_store->saveHistoryItem(mine));
        HistoryProvider& history = m_registry->historyProvider();
        history.prefetch();
        QTRY_VERIFY(history.hasValue());
        QVERIFY(!history.loading());
        QCOMPARE(idsOf(history), QStringList{mine.id()});
        QVERIFY(m_server->requests().isEmpty());

        m_server->enqueue(Response::json(200, "[" + backendItem("srv-1", "one", "2001-01-01") + "]"));
        history.load(); // the first need still asks the backend
        settle(history);
        QCOMPARE(idsOf(history), (QStringList{mine.id(), "srv-1"}));
    }

    void reportsAFailingLocalList() {
        // A box store in a path never set up, wrapped by a LocalStore whose init is never called,
        // so the local read fails even though the backend answers an empty list.
        BoxStore boxes(m_dir->filePath(QStringLiteral("unopened")));
        LocalStore unopened(boxes);
        makeRegistry(unopened);
        m_server->enqueue(Response::json(200, "[]"));

        HistoryProvider& history = m_registry->historyProvider();
        history.load();
        settle(history);
        QVERIFY(history.hasError());
        QVERIFY(!history.hasValue());
        // The provider passes on the local store's own error text and keeps no value.
        QCOMPARE(history.error(), QStringLiteral("LocalStore 未 init"));
    }
};

QTEST_GUILESS_MAIN(HistoryProviderTest)
#include "history_provider_test.moc"
