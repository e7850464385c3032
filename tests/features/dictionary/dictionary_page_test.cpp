// 设置 → 个人词典 inside the whole app, offscreen, over a store in a temporary
// directory: add, edit, search and delete; import with bad lines; export; the
// list follows counts made by a dictation; no QML warning on the way.

#include "app/router.h"
#include "box_store/box_store.h"
#include "dictionary/personal_dictionary.h"
#include "features/dictionary/dictionary_page_state.h"
#include "services/local_store.h"
#include "support/qml_harness.h"
#include "support/wait_for_task.h"
#include "support/warning_guard.h"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reads the "term" of each row in display order; a row without that key gives an empty string.
QStringList termsOf(const DictionaryPageState& state) {
    QStringList terms;
    for (const QVariant& row : state.rows()) {
        terms << row.toMap().value("term").toString();
    }
    return terms;
}

} // namespace

class DictionaryPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The store is initialised before the harness loads, and only localStore is overridden. The
    // app loads at 430×1000, the route is pushed, and init polls until the page exposes its state.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_boxes = std::make_unique<BoxStore>(m_dir->path());
        m_store = std::make_unique<LocalStore>(*m_boxes);
        waitForTask(m_store->init());
        ServiceRegistry::Overrides overrides;
        overrides.localStore = [this]() -> LocalStore& {
            return *m_store;
        };
        m_harness = std::make_unique<QmlHarness>(overrides);
        QVERIFY2(m_harness->load("app/PelkoraApp.qml", {430, 1000}), qPrintable(m_harness->errors()));
        m_harness->router().push("/settings/dictionary");
        QVERIFY(QTest::qWaitFor([this] { return state() != nullptr; }));
    }
    // Resets in reverse order of construction: the harness uses the store, the store uses the
    // boxes, and the boxes live in the directory.
    void cleanup() {
        m_harness.reset();
        m_store.reset();
        m_boxes.reset();
        m_dir.reset();
    }

    void addEditSearchDelete() {
        WarningGuard guard;
        DictionaryPageState& page = *state();
        QCOMPARE(page.total(), 0);

        page.startAdd();
        QVERIFY(page.editorOpen());
        // The heard list mixes a full-width comma, a comma with a space, and another full-width
        // comma; the check below expects the list to show them joined with "、".
        page.save("钉钉", "丁丁，叮叮, 顶顶", false);
        QTRY_VERIFY(!page.editorOpen());
        page.startAdd();
        page.save("Pelkora", "佩尔科拉", true);
        QTRY_VERIFY(!page.editorOpen() && !page.busy());
        // The Latin term comes first even though it was added second.
        QCOMPARE(termsOf(page), (QStringList{"Pelkora", "钉钉"}));
        QCOMPARE(page.rows().last().toMap().value("heard").toString(), "丁丁、叮叮、顶顶");

        // A new entry never overwrites one of the same term.
        page.startAdd();
        // Saving a new entry whose term already exists is refused with an editor error, and the
        // editor stays open, so it is cancelled by hand.
        page.save("钉钉", "", false);
        QVERIFY(page.editorError().contains("已有"));
        page.cancelEdit();

        // An edit that renames the term keeps its count and replaces it.
        registry().personalDictionaryProvider().apply("丁丁");
        page.startEdit("钉钉");
        // The editor draft joins heard forms with full-width commas, unlike the list, which uses
        // "、".
        QCOMPARE(page.draftHeard(), "丁丁，叮叮，顶顶");
        page.save("钉钉会议", "丁丁会议", false);
        QTRY_VERIFY(!page.editorOpen() && !page.busy());
        QCOMPARE(termsOf(page), (QStringList{"Pelkora", "钉钉会议"}));
        // The count of 1 comes from the apply call above and moves to the renamed entry.
        QCOMPARE(page.rows().last().toMap().value("fired").toInt(), 1);

        page.setQuery("佩尔");
        QCOMPARE(termsOf(page), QStringList{"Pelkora"});
        // The query narrows the rows, but total still counts every entry.
        QCOMPARE(page.total(), 2);
        page.setQuery("");

        // Removal finishes asynchronously, hence the polling compare. Afterwards the provider no
        // longer finds the term either.
        page.remove("Pelkora");
        QTRY_COMPARE(termsOf(page), QStringList{"钉钉会议"});
        QVERIFY(!registry().personalDictionaryProvider().find("Pelkora"));

        // The list is drawn: one row each.
        QTRY_VERIFY(m_harness->find("entryRow") != nullptr);
        QVERIFY2(guard.warnings().isEmpty(), qPrintable(guard.warnings().join('\n')));
    }

    void importAndExport() {
        WarningGuard guard;
        DictionaryPageState& page = *state();
        const QString in = m_dir->filePath("in.txt");
        QFile file(in);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Three lines; the second has an empty term before its tab, which is what the report below
        // names.
        file.write("钉钉\t丁丁\n\t无词条\nPelkora\t佩尔科拉\n");
        file.close();

        page.importFrom(QUrl::fromLocalFile(in));
        QTRY_COMPARE(termsOf(page), (QStringList{"Pelkora", "钉钉"}));
        // The rows follow the dictionary as it takes the entries; the report
        // comes once the import has ended.
        QTRY_VERIFY(!page.busy());
        QCOMPARE(page.importReport(), "第 2 行：词条为空");

        const QString out = m_dir->filePath("out.txt");
        page.exportTo(QUrl::fromLocalFile(out));
        // Waits for both the file and the end of the busy state before reading.
        QTRY_VERIFY(QFile::exists(out) && !page.busy());
        QFile written(out);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Each line is term, tab, heard, newline, in the list's order.
        QCOMPARE(written.readAll(), QByteArray("Pelkora\t佩尔科拉\n钉钉\t丁丁\n"));

        // Importing a file that does not exist leaves both entries and adds no warning.
        page.importFrom(QUrl::fromLocalFile(m_dir->filePath("missing.txt")));
        QTRY_VERIFY(!page.busy());
        QCOMPARE(termsOf(page).size(), 2);
        QVERIFY2(guard.warnings().isEmpty(), qPrintable(guard.warnings().join('\n')));
    }

private:
    // Null until the page object exists and its pageState property holds a DictionaryPageState;
    // init polls on this.
    [[nodiscard]] DictionaryPageState* state() const {
        QObject* page = m_harness->find<QObject>("dictionaryPage");
        return page ? page->property("pageState").value<DictionaryPageState*>() : nullptr;
    }
    // Lets the test reach the personal dictionary provider directly.
    ServiceRegistry& registry() { return m_harness->registry(); }

    // Kept in unique pointers so that each test's init can rebuild all of them.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BoxStore> m_boxes;
    std::unique_ptr<LocalStore> m_store;
    std::unique_ptr<QmlHarness> m_harness;
};

QTEST_MAIN(DictionaryPageTest)
#include "dictionary_page_test.moc"
