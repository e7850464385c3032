// What a screen reader finds on every screen: the accessibility tree of the
// window walked from its root, where every control that takes the focus has
// a role and a Chinese name, and the status lines are there to be read.

#include "app/router.h"
#include "dictation_rig.h"
#include "features/dictation/dictation_page_state.h"
#include "features/history/history_page_state.h"
#include "support/qml_harness.h"
#include "support/wait_for_task.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace {

// Collects the results of one walk over the accessibility tree.
struct Found {
    QStringList unnamed;                    ///< focusable nodes without a name or a role
    QStringList names;                      ///< every focusable node's name
    QMap<QString, QAccessible::Role> roles; ///< name → role of every shown node
};

// Recursive depth-first walk from the window's interface that fills found.
void walk(QAccessibleInterface* node, Found& found, int depth = 0) {
    // The depth cap of 60 ends the recursion on a cyclic or runaway tree.
    if (!node || depth > 60) {
        return;
    }
    const QAccessible::State state = node->state();
    // An invisible node is skipped with its whole subtree, so a covered screen adds nothing.
    if (state.invisible) {
        return;
    }
    const QString name = node->text(QAccessible::Name);
    if (!name.isEmpty()) {
        // When two shown nodes share a name, the one visited last keeps its role in the map.
        found.roles.insert(name, node->role());
    }
    // Containers a reader announces by their kind (a page, a scroll bar) need
    // a name too, or must stay out of the tree.
    const bool announced = node->role() == QAccessible::PageTab || node->role() == QAccessible::ScrollBar;
    // Nodes without an object and widget-based nodes are not checked. Only Quick items are.
    if ((state.focusable || announced) && node->object() && node->object()->isWidgetType() == false) {
        // The Client role counts as having no role.
        const bool hasRole = node->role() != QAccessible::NoRole && node->role() != QAccessible::Client;
        if (name.trimmed().isEmpty() || !hasRole) {
            // The report gives the class name plus the nearest ancestor with an objectName, so a
            // failure points at the screen part.
            QString where = node->object()->metaObject()->className();
            for (QObject* up = node->object(); up; up = up->parent()) {
                if (!up->objectName().isEmpty()) {
                    where += QStringLiteral(" in ") + up->objectName();
                    break;
                }
            }
            found.unnamed << where;
        }
        // Announced containers that take no focus are checked for a name but not counted in names.
        if (state.focusable) {
            found.names << name;
        }
    }
    // Children are walked even when their parent was reported.
    for (int i = 0; i < node->childCount(); ++i) {
        walk(node->child(i), found, depth + 1);
    }
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // In each row, mustRead and mustReadRoles pair by index, so both lists must be the same
    // length.
    void everyScreenIsNamed_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QStringList>("mustRead");     // names a screen reader must find
        QTest::addColumn<QList<int>>("mustReadRoles"); // their roles, in the same order
        // The three tabs are added to every row of the tabbed screens, each expected as a PageTab.
        const QStringList tabs{"首页", "历史记录", "账户"};
        const QList<int> tabRoles(3, QAccessible::PageTab);
        // Six names with six roles: two buttons, the logo graphic and the three tabs.
        QTest::newRow("/home") << "/home" << QStringList{"口述", "AI录音", "Pelkora输入法标志"} + tabs
                               << QList<int>{QAccessible::Button, QAccessible::Button, QAccessible::Graphic} +
                                      tabRoles;
        QTest::newRow("/history") << "/history" << QStringList{"清空本地", "刷新"} + tabs
                                  << QList<int>{QAccessible::Button, QAccessible::Button} + tabRoles;
        QTest::newRow("/account") << "/account" << QStringList{"隐私政策", "打开 Fcitx5 设置"} + tabs
                                  << QList<int>{QAccessible::Button, QAccessible::Button} + tabRoles;
        // The status lines are exposed as such.
        QTest::newRow("/dictation") << "/dictation"
                                    << QStringList{"按住下方按钮开始口述", "按住说话",
                                                   "按住说话 · 真录音上传"}
                                    << QList<int>{QAccessible::StatusBar, QAccessible::Button,
                                                  QAccessible::StatusBar};
        // The status text starts with a bullet character, and it is part of the name that must
        // match.
        QTest::newRow("/workbench") << "/workbench"
                                    << QStringList{"开始录音", "导入音频", "Pelkora输入法 · AI录音",
                                                   "● 空闲 · 点击开始或导入音频"}
                                    << QList<int>{QAccessible::Button, QAccessible::Button,
                                                  QAccessible::TitleBar, QAccessible::StatusBar};
        QTest::newRow("/translate") << "/translate" << QStringList{"要翻译的内容", "开始翻译", "切换方向"}
                                    << QList<int>{QAccessible::EditableText, QAccessible::Button,
                                                  QAccessible::Button};
        QTest::newRow("/speak-edit") << "/speak-edit" << QStringList{"选中文本", "改写指令"}
                                     << QList<int>{QAccessible::EditableText, QAccessible::EditableText};
        QTest::newRow("/settings") << "/settings" << QStringList{"服务地址", "测试连接", "跟随系统默认"}
                                   << QList<int>{QAccessible::EditableText, QAccessible::Button,
                                                 QAccessible::RadioButton};
        QTest::newRow("/settings/dictionary") << "/settings/dictionary" << QStringList{"添加词条", "搜索词典"}
                                              << QList<int>{QAccessible::Button, QAccessible::EditableText};
        QTest::newRow("/how-it-works")
            << "/how-it-works" << QStringList{"返回"} << QList<int>{QAccessible::Button};
        QTest::newRow("/privacy") << "/privacy" << QStringList{"返回", "Pelkora文化网站"}
                                  << QList<int>{QAccessible::Button, QAccessible::Link};
    }
    // Opens the app, pushes the row's route and checks the visible tree.
    void everyScreenIsNamed() {
        QFETCH(QString, location);
        QFETCH(QStringList, mustRead);
        QFETCH(QList<int>, mustReadRoles);

        QmlHarness harness;
        QVERIFY2(harness.load(QStringLiteral("app/PelkoraApp.qml")), qPrintable(harness.errors()));
        harness.router().push(location);
        // Waiting for the screen makes sure the walk sees only the new screen.
        QVERIFY(harness.waitForScreen()); // the covered shell is hidden by then

        Found found;
        walk(QAccessible::queryAccessibleInterface(&harness.view()), found);
        // On failure, every unnamed location is listed, one per line.
        QVERIFY2(found.unnamed.isEmpty(), qPrintable(found.unnamed.join(u'\n')));
        // Ensures the walk actually reached controls, so an empty tree cannot pass.
        QVERIFY2(found.names.size() >= 1, "no focusable control found");
        for (int i = 0; i < mustRead.size(); ++i) {
            QVERIFY2(found.roles.contains(mustRead[i]), qPrintable(mustRead[i]));
            // The failure message includes the numeric role that was found.
            QVERIFY2(int(found.roles.value(mustRead[i])) == mustReadRoles[i],
                     qPrintable(mustRead[i] + QStringLiteral(": role ") +
                                QString::number(found.roles.value(mustRead[i]))));
        }
    }

    // What appears after the user acted is read too: a dictation's texts and
    // its transient message, the account's service status, the history's
    // undo offer.
    void resultsAndStatusesAreRead_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QStringList>("mustRead");
        QTest::addColumn<QList<int>>("mustReadRoles");
        QTest::newRow("dictation done")
            << "/dictation"
            << QStringList{"识别原文：嗯 明天 三点 开会", "润色结果：明天三点开会。",
                           "已复制，可粘贴到其他 App"}
            << QList<int>{QAccessible::StaticText, QAccessible::EditableText, QAccessible::AlertMessage};
        QTest::newRow("account status") << "/account" << QStringList{"服务状态：ASR：mock · LLM：rules"}
                                        << QList<int>{QAccessible::StatusBar};
        QTest::newRow("history undo") << "/history" << QStringList{"已删除一条记录", "撤销"}
                                      << QList<int>{QAccessible::AlertMessage, QAccessible::Button};
    }
    // Drives each screen into its after-action state, then waits for the tree to expose the
    // expected texts.
    void resultsAndStatusesAreRead() {
        QFETCH(QString, location);
        QFETCH(QStringList, mustRead);
        QFETCH(QList<int>, mustReadRoles);

        DictationRig rig;
        // With the clipboard in use, the dictation shows its transient message once the text is
        // copied.
        rig.useClipboard = true;
        if (location == u"/account") {
            // Queued before the app loads, so the response is already there when the account
            // screen asks for the service status.
            rig.server.enqueue(
                ScriptedHttpServer::Response::json(200, R"({"asr_provider":"mock","llm_provider":"rules"})"));
        }
        if (location == u"/history") {
            // One saved item gives the history screen a card to delete.
            waitForTask(rig.store.saveHistoryItem(rig.store.createLocalHistory("dictation", "原文", "结果")));
        }
        QmlHarness harness(rig.overrides());
        QVERIFY2(harness.load(QStringLiteral("app/PelkoraApp.qml")), qPrintable(harness.errors()));
        if (location == u"/history") {
            // Branch 1 is the history tab, second in the tab order listed above.
            harness.router().goBranch(1, false);
            QQuickItem* card = nullptr;
            // Retries until the card for the newest item, found by objectName, is built.
            QTRY_VERIFY((card = harness.find(QStringLiteral("historyCard_") +
                                             rig.store.loadHistory().first().id())) != nullptr);
            // The page holding the card owns the state.
            HistoryPageState* state = nullptr;
            // Climbs parent items until one exposes a pageState property.
            for (QQuickItem* up = card; up && !state; up = up->parentItem()) {
                state = up->property("pageState").value<HistoryPageState*>();
            }
            QVERIFY(state);
            // Removing the item is what brings up the undo offer.
            state->remove(rig.store.loadHistory().first().id());
        } else if (location == u"/account") {
            harness.router().goBranch(2, false);
        } else {
            harness.router().push(location);
            QVERIFY(harness.waitForScreen());
            // Both backend answers are queued before the press, so the recognition and polish
            // requests that follow are answered.
            rig.answerDictation(R"({"raw_text":"嗯 明天 三点 开会","provider":"mock"})",
                                R"({"polished":"明天三点开会。","changes":[],"provider":"rules"})");
            auto* state = harness.root()->findChild<DictationPageState*>();
            QVERIFY(state);
            state->_onMicPointerDown();
            // Waits for listening before releasing, so the release ends a recording that really
            // started.
            QTRY_VERIFY(state->listening());
            state->_onMicPointerUp();
            // Processing ends when both answers arrive. Ten seconds allows for the two round
            // trips.
            QTRY_VERIFY_WITH_TIMEOUT(!state->processing() && !state->polishedText().isEmpty(), 10000);
        }

        // What is missing or unnamed; empty once the tree has it all.
        const auto missing = [&] {
            // The tree is rebuilt on each call because QTRY calls this lambda again until it
            // passes.
            Found found;
            walk(QAccessible::queryAccessibleInterface(&harness.view()), found);
            QStringList problems = found.unnamed;
            for (int i = 0; i < mustRead.size(); ++i) {
                // A missing name reads as NoRole, so it counts as a problem.
                if (int(found.roles.value(mustRead[i], QAccessible::NoRole)) != mustReadRoles[i]) {
                    problems << mustRead[i];
                }
            }
            return problems;
        };
        // Retries for up to 5 s, and on failure shows what was still missing or unnamed.
        QTRY_COMPARE_WITH_TIMEOUT(missing(), QStringList(), 5000);
    }

    // A state change reaches the tree: the selected tab reads as checked.
    void selectedTabIsChecked() {
        QmlHarness harness;
        QVERIFY2(harness.load(QStringLiteral("app/PelkoraApp.qml")), qPrintable(harness.errors()));
        // The test switches to tab 1, so only that tab should read as checked.
        harness.router().goBranch(1, false);
        for (int i = 0; i < 3; ++i) {
            // The tabs are found by the objectNames tab0 to tab2.
            QAccessibleInterface* tab =
                QAccessible::queryAccessibleInterface(harness.find(QStringLiteral("tab%1").arg(i)));
            QVERIFY(tab);
            QCOMPARE(bool(tab->state().checked), i == 1);
        }
    }
};

// Creates the application that the QML harness and the accessibility queries need, then runs the
// slots.
QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
