// The translate and speak-edit screens against a scripted backend and a real
// history store in a temporary directory.

#include "box_store/box_store.h"
#include "features/speak_edit/speak_edit_page_state.h"
#include "features/translate/translate_page_state.h"
#include "services/api_client.h"
#include "services/ime_channel.h"
#include "services/local_store.h"
#include "support/qml_harness.h"
#include "support/scripted_http_server.h"
#include "support/wait_for_task.h"
#include "support/warning_guard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Response = ScriptedHttpServer::Response;

/// Records what the screens hand to the text output channel.
class RecordingImeChannel : public ImeChannel {
public:
    // Holds a reference to the test's list, so the list must outlive every channel the registry
    // creates.
    explicit RecordingImeChannel(QStringList& committed)
        : m_committed(committed) {}
    // Appends the text and finishes at once, so a commit in these tests never waits or fails.
    QCoro::Task<> commitText(QString text) override {
        m_committed << text;
        co_return;
    }
    // Always reports that the settings could not be opened.
    QCoro::Task<bool> openImeSettings() override { co_return false; }

private:
    QStringList& m_committed;
};

} // namespace

// Drives the translate and speak-edit page states, and their QML pages, through a ServiceRegistry
// built from overrides(); init gives every test a fresh store, server and commit list, and cleanup
// tears them down.
class TextToolsTest : public QObject {
    Q_OBJECT

private:
    // Temporary directory backing the box store; resetting it removes the directory and its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BoxStore> m_boxes;
    // History store on top of m_boxes; the screens save into it and the tests read it back with
    // loadHistory.
    std::unique_ptr<LocalStore> m_store;
    std::unique_ptr<ScriptedHttpServer> m_server;
    // Texts the screens committed through RecordingImeChannel, in order; cleared in init.
    QStringList m_committed;
    bool m_storeReady = true;

    // Each factory captures this: every new ApiClient targets the current scripted server, the
    // store is handed out by reference, and each channel records into m_committed, so none may be
    // called after cleanup resets these members.
    ServiceRegistry::Overrides overrides() {
        ServiceRegistry::Overrides overrides;
        overrides.apiClient = [this] {
            return std::make_unique<ApiClient>(m_server->baseUrl());
        };
        overrides.localStore = [this]() -> LocalStore& {
            return *m_store;
        };
        overrides.imeChannel = [this] {
            return std::make_unique<RecordingImeChannel>(m_committed);
        };
        return overrides;
    }

    /// Runs @p state once and waits until it is idle again.
    static void runToEnd(TextToolState& state) {
        // run starts the work and busy stays true until it ends; QTRY_VERIFY polls for up to its
        // default timeout and fails the test if the state stays busy.
        state.run();
        QTRY_VERIFY(!state.busy());
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_boxes = std::make_unique<BoxStore>(m_dir->path());
        m_store = std::make_unique<LocalStore>(*m_boxes);
        // Store initialisation is awaited here, so every test starts with an opened, empty
        // history.
        waitForTask(m_store->init());
        m_server = std::make_unique<ScriptedHttpServer>();
        m_committed.clear();
    }
    void cleanup() {
        // Reset in reverse order of creation: the server first, then the store before the box
        // store it refers to, then the directory under both.
        m_server.reset();
        m_store.reset();
        m_boxes.reset();
        m_dir.reset();
    }

    void translate_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("swaps");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("sentBody"); // empty: no request at all
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("errorStart");
        // savedRaw is the raw text the one history entry must hold.
        QTest::addColumn<QString>("savedRaw"); // empty: nothing saved

        // The page's preset input equals this sample: rows with a null input leave it unchanged,
        // and the expected request body and saved raw text are built from it.
        const QByteArray sample = "把这条发到钉钉群里，提醒大家提交周报。";
        QTest::newRow("sample, zh to en")
            << QString() << 0 << QByteArray(R"({"translated":"Remind the group."})")
            << QByteArray(R"({"text":")" + sample + R"(","source_lang":"zh","target_lang":"en"})")
            << "Remind the group." << QString() << QString::fromUtf8(sample);
        // One swap turns the default Chinese-to-English direction around, so the request carries
        // en as source and zh as target.
        QTest::newRow("one swap, en to zh")
            << "hello" << 1 << QByteArray(R"({"translated":"你好"})")
            << QByteArray(R"({"text":"hello","source_lang":"en","target_lang":"zh"})") << "你好" << QString()
            << "hello";
        QTest::newRow("two swaps restore zh to en")
            << "你好" << 2 << QByteArray(R"({"translated":"Hi"})")
            << QByteArray(R"({"text":"你好","source_lang":"zh","target_lang":"en"})") << "Hi" << QString()
            << "你好";
        // Leading and trailing whitespace is cut from both the text sent and the raw text saved.
        QTest::newRow("trimmed before sending and saving")
            << "  你好 \n\t" << 0 << QByteArray(R"({"translated":"Hi"})")
            << QByteArray(R"({"text":"你好","source_lang":"zh","target_lang":"en"})") << "Hi" << QString()
            << "你好";
        // Whitespace-only input is refused before any request with a prompt in the error, and
        // nothing is saved; the response queued for this row stays unused.
        QTest::newRow("blank input: no request") << " \n \t" << 0 << QByteArray() << QByteArray() << QString()
                                                 << "请先输入要翻译的内容。" << QString();
        // A 200 answer without a translated key shows no result and no error and saves nothing.
        QTest::newRow("absent translation: nothing shown or saved")
            << "你好" << 0 << QByteArray(R"({"other":1})")
            << QByteArray(R"({"text":"你好","source_lang":"zh","target_lang":"en"})") << QString()
            << QString() << QString();
        QTest::newRow("null translation")
            << "你好" << 0 << QByteArray(R"({"translated":null})")
            << QByteArray(R"({"text":"你好","source_lang":"zh","target_lang":"en"})") << QString()
            << QString() << QString();
        // A number where a string is expected counts as a failed request, so the error starts with
        // the request-failure prefix.
        QTest::newRow("numeric translation is a type error")
            << "你好" << 0 << QByteArray(R"({"translated":42})")
            << QByteArray(R"({"text":"你好","source_lang":"zh","target_lang":"en"})") << QString()
            << "请求失败：" << QString();
    }
    void translate() {
        QFETCH(QString, input);
        QFETCH(int, swaps);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, sentBody);
        QFETCH(QString, result);
        QFETCH(QString, errorStart);
        QFETCH(QString, savedRaw);

        // One answer is queued for every row, even rows that are expected to send no request.
        m_server->enqueue(Response::json(200, answer));
        ServiceRegistry registry(overrides());
        TranslatePageState state;
        state.setRegistry(&registry);
        QCOMPARE(state.directionLabel(), QStringLiteral("中文 → 英文"));
        // A null input keeps the page's preset text; an empty but non-null string would be set.
        if (!input.isNull()) {
            state.setInput(input);
        }
        for (int i = 0; i < swaps; ++i) {
            state.swap();
        }
        // direction() is true for Chinese to English: 0 or 2 swaps give true, 1 swap gives false.
        QCOMPARE(state.direction(), swaps % 2 == 0);
        runToEnd(state);

        if (sentBody.isEmpty()) {
            QCOMPARE(m_server->requests().size(), 0);
        } else {
            QCOMPARE(m_server->requests().size(), 1);
            QCOMPARE(m_server->requests().first().target, QByteArray("/v1/translate"));
            QCOMPARE(m_server->requests().first().body, sentBody);
        }
        QCOMPARE(state.result(), result);
        // With no expected prefix the error must be empty; otherwise it must start with the
        // prefix, and the actual error is printed on failure.
        QVERIFY2(errorStart.isEmpty() ? state.error().isEmpty() : state.error().startsWith(errorStart),
                 qPrintable(state.error()));
        const QList<HistoryItem> saved = m_store->loadHistory();
        // Exactly one entry when a raw text is expected, none otherwise, so a failed or empty run
        // must not save.
        QCOMPARE(saved.size(), savedRaw.isEmpty() ? 0 : 1);
        if (!savedRaw.isEmpty()) {
            QCOMPARE(saved.first().mode(), QStringLiteral("translate"));
            QCOMPARE(saved.first().rawText(), savedRaw);
            QCOMPARE(saved.first().resultText(), result);
        }
    }

    // Same layout as the translate rows; saved tells whether one history entry is expected.
    void speakEdit_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("instruction");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("sentBody"); // empty: no request at all
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("saved");

        // Null fields keep the page's preset selected text and instruction, which are sent
        // unchanged.
        QTest::newRow("samples sent at once")
            << QString() << QString() << QByteArray(R"({"result":"请于下周完成评审。"})")
            << QByteArray(
                   R"({"selected_text":"咱们下周把评审搞定，OK 的话就发钉钉。","instruction":"改成更正式的语气"})")
            << "请于下周完成评审。" << QString() << true;
        // Both fields are trimmed before sending: " 文本 " becomes "文本" and "\n缩短 " becomes "缩短".
        QTest::newRow("trimmed") << " 文本 "
                                 << "\n缩短 " << QByteArray(R"({"result":"短"})")
                                 << QByteArray(R"({"selected_text":"文本","instruction":"缩短"})") << "短"
                                 << QString() << true;
        // An instruction of spaces counts as empty; the check runs before any request and sets the
        // fixed prompt.
        QTest::newRow("instruction cleared") << QString() << "  " << QByteArray() << QByteArray() << QString()
                                             << "请填写选中文本与改写指令。" << false;
        QTest::newRow("selected text cleared") << "" << QString() << QByteArray() << QByteArray() << QString()
                                               << "请填写选中文本与改写指令。" << false;
        // An empty JSON object as the answer gives no result, no error and no history entry.
        QTest::newRow("absent result")
            << QString() << QString() << QByteArray("{}")
            << QByteArray(
                   R"({"selected_text":"咱们下周把评审搞定，OK 的话就发钉钉。","instruction":"改成更正式的语气"})")
            << QString() << QString() << false;
    }
    void speakEdit() {
        QFETCH(QString, selected);
        QFETCH(QString, instruction);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, sentBody);
        QFETCH(QString, result);
        QFETCH(QString, error);
        QFETCH(bool, saved);

        m_server->enqueue(Response::json(200, answer));
        ServiceRegistry registry(overrides());
        SpeakEditPageState state;
        state.setRegistry(&registry);
        if (!selected.isNull()) {
            state.setSelectedText(selected);
        }
        if (!instruction.isNull()) {
            state.setInstruction(instruction);
        }
        runToEnd(state);

        QCOMPARE(m_server->requests().size(), sentBody.isEmpty() ? 0 : 1);
        if (!sentBody.isEmpty()) {
            QCOMPARE(m_server->requests().first().target, QByteArray("/v1/speak-edit"));
            QCOMPARE(m_server->requests().first().body, sentBody);
        }
        QCOMPARE(state.result(), result);
        QCOMPARE(state.error(), error);
        const QList<HistoryItem> items = m_store->loadHistory();
        QCOMPARE(items.size(), saved ? 1 : 0);
        if (saved) {
            // The history keeps the instruction, not the selected text.
            QCOMPARE(items.first().mode(), QStringLiteral("speak_edit"));
            // Compares with the state's trimmed instruction, so rows that keep the preset
            // instruction need no literal here.
            QCOMPARE(items.first().rawText(), state.instruction().trimmed());
            QCOMPARE(items.first().resultText(), result);
        }
    }

    void retryClearsTheFailureAtOnce() {
        // The 500 answers the first run and the 200 answers the retry.
        m_server->enqueue(Response::json(500, R"({"detail":"boom"})"));
        m_server->enqueue(Response::json(200, R"({"translated":"ok"})"));
        ServiceRegistry registry(overrides());
        TranslatePageState state;
        state.setRegistry(&registry);
        runToEnd(state);
        QVERIFY(!state.error().isEmpty());

        // Checked right after run() returns, before the event loop turns: busy is already set and
        // the old error already cleared.
        state.run();
        QVERIFY(state.busy());
        QVERIFY(state.error().isEmpty());
        QTRY_VERIFY(!state.busy());
        QVERIFY(state.error().isEmpty());
        QCOMPARE(state.result(), QStringLiteral("ok"));
        // Only the successful retry writes history.
        QCOMPARE(m_store->loadHistory().size(), 1);
    }

    void failedSaveClearsTheShownResult() {
        // This store sits on a box store for a subdirectory and is never initialised, so saving
        // the translation into it is expected to fail.
        BoxStore otherBoxes(m_dir->path() + QStringLiteral("/unopened"));
        LocalStore unopened(otherBoxes);
        m_server->enqueue(Response::json(200, R"({"translated":"Hi"})"));
        ServiceRegistry::Overrides broken = overrides();
        // Captures unopened by reference; the registry must not outlive this scope.
        broken.localStore = [&]() -> LocalStore& {
            return unopened;
        };
        ServiceRegistry registry(broken);
        TranslatePageState state;
        state.setRegistry(&registry);
        runToEnd(state);
        // After a failed save the screen blanks the result it received and shows an error instead.
        QCOMPARE(state.result(), QString());
        QVERIFY(!state.error().isEmpty());
    }

    void closedScreenDropsTheAnswer() {
        Response slow = Response::json(200, R"({"translated":"late"})");
        // The 300 ms delay keeps the request in flight while the state is deleted.
        slow.delay = std::chrono::milliseconds(300);
        m_server->enqueue(slow);
        ServiceRegistry registry(overrides());
        auto* state = new TranslatePageState;
        state->setRegistry(&registry);
        state->run();
        // Waits until the server has seen the request, so the call had started before the
        // deletion.
        QTRY_COMPARE(m_server->requests().size(), 1);
        delete state;
        // Waits until the server reports its one answer taken; the history checked next must still
        // be empty, since a closed screen saves nothing.
        QVERIFY(m_server->waitForAnswersTaken(1));
        QCOMPARE(m_store->loadHistory().size(), 0);
    }

    // Both pages use the same object names for the run button, cards, result text and copy button,
    // so one test body serves both.
    void pagesRunAndCopy_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("translate") << "features/translate/TranslatePage.qml"
                                   << QByteArray(R"({"translated":"Remind the group."})");
        QTest::newRow("speak-edit") << "features/speak_edit/SpeakEditPage.qml"
                                    << QByteArray(R"({"result":"Remind the group."})");
    }
    void pagesRunAndCopy() {
        QFETCH(QString, page);
        QFETCH(QByteArray, answer);
        m_server->enqueue(Response::json(200, answer));
        WarningGuard guard;
        QmlHarness harness(overrides());
        QVERIFY2(harness.load(page), qPrintable(harness.errors()));
        // Before any run neither the failure card nor the result card is visible.
        QVERIFY(!harness.find("failureCard")->isVisible());
        QVERIFY(!harness.find("resultCard")->isVisible());

        harness.click(harness.find("runButton"));
        QTRY_VERIFY(harness.find("resultCard")->isVisible());
        QCOMPARE(harness.find("resultText")->property("text").toString(),
                 QStringLiteral("Remind the group."));
        QVERIFY(!harness.find("failureCard")->isVisible());

        harness.click(harness.find("copyButton"));
        // Copying goes through the IME channel, whose recorded texts are polled until the result
        // appears.
        QTRY_COMPARE(m_committed, QStringList{QStringLiteral("Remind the group.")});
        // The confirmation message is polled as well, then its text is checked.
        QTRY_VERIFY(harness.find("message")->isVisible());
        QCOMPARE(harness.find("message")->property("text").toString(), QStringLiteral("已复制到剪贴板"));
        QCOMPARE(guard.warnings(), QStringList());
    }

    // The editing menu of a field (right click, or the context-menu key) and
    // of a result, which offers only what a read-only text allows.
    void editingMenus() {
        // Answer for the run in the second half of the test.
        m_server->enqueue(Response::json(200, R"({"translated":"Remind the group."})"));
        // The clipboard is cleared so its later content can only come from the menus.
        QGuiApplication::clipboard()->clear();
        WarningGuard guard;
        QmlHarness harness(overrides());
        QVERIFY2(harness.load("features/translate/TranslatePage.qml"), qPrintable(harness.errors()));
        // Activating the window lets key and mouse events reach the scene.
        harness.view().requestActivate();
        // The "input" item exposes its text editor through its editor property; the menus belong
        // to that editor.
        auto* field = harness.find<QQuickItem>("input")->property("editor").value<QQuickItem*>();
        QVERIFY(field);
        const QString original = field->property("text").toString();

        // Opens the menu of @p target and picks @p entry; false when it is not offered.
        const auto pick = [&](QQuickItem* target, const char* entry, bool byKey = false) {
            if (byKey) {
                target->forceActiveFocus();
                QTest::keyClick(&harness.view(), Qt::Key_Menu);
            } else {
                // Right click at 20,10 inside the target, mapped to scene coordinates for the
                // window.
                QTest::mouseClick(&harness.view(), Qt::RightButton, {},
                                  target->mapToScene(QPointF(20, 10)).toPoint());
            }
            // Each target has its own menu, found among its children by the objectName textMenu.
            auto* menu = target->findChild<QObject*>("textMenu");
            // qWaitFor polls up to its default timeout; a menu that never opens makes pick return
            // false.
            if (!QTest::qWaitFor([&] { return menu->property("opened").toBool(); })) {
                return false;
            }
            auto* item = qobject_cast<QQuickItem*>(menu->findChild<QObject*>(entry));
            // An entry counts as offered only if it exists, is visible and is enabled; otherwise
            // the menu is closed without choosing.
            const bool offered = item && item->isVisible() && item->isEnabled();
            if (offered) {
                harness.click(item);
            } else {
                QMetaObject::invokeMethod(menu, "close");
            }
            // A menu that stays open would swallow the next right click.
            if (!QTest::qWaitFor([&] { return !menu->property("visible").toBool(); })) {
                return false;
            }
            return offered;
        };

        // Copy is not offered while nothing is selected.
        QVERIFY(!pick(field, "menuCopy")); // nothing selected yet
        QVERIFY(pick(field, "menuSelectAll"));
        // Select all selects the field's whole preset text.
        QCOMPARE(field->property("selectedText").toString(), original);
        // The field has the keyboard again.
        QTRY_VERIFY(field->hasActiveFocus());
        // This pick uses the context-menu key after forcing focus; cut empties the field and puts
        // the text on the clipboard.
        QVERIFY(pick(field, "menuCut", true));
        QCOMPARE(field->property("text").toString(), QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), original);
        QVERIFY(pick(field, "menuUndo"));
        QCOMPARE(field->property("text").toString(), original);
        QVERIFY(pick(field, "menuPaste"));
        // Pasting the clipboard's copy after the undo gives the text twice over.
        QCOMPARE(field->property("text").toString(), original + original);

        harness.click(harness.find("runButton"));
        QTRY_VERIFY(harness.find("resultCard")->isVisible());
        QQuickItem* result = harness.find("resultText");
        // The result is read-only, so neither cut nor paste is offered on it.
        QVERIFY(!pick(result, "menuCut"));
        QVERIFY(!pick(result, "menuPaste"));
        // Selecting all by key also gives the result text the active focus, which is polled next.
        QVERIFY(pick(result, "menuSelectAll", true));
        QTRY_VERIFY(result->hasActiveFocus());
        QVERIFY(pick(result, "menuCopy"));
        // Copy from the result puts exactly the translated text on the clipboard.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Remind the group."));
        QCOMPARE(guard.warnings(), QStringList());
    }
};

QTEST_MAIN(TextToolsTest)
#include "text_tools_test.moc"
