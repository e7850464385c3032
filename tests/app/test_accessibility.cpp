// What a screen reader finds on every screen: the accessibility tree of the
// window walked from its root, where every control that takes the focus has
// a role and a Chinese name, and the status lines are there to be read.

#include "app/router.h"
#include "support/qml_harness.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace {

// Collects what walk() finds in one pass over the accessibility tree.
struct Found {
    QStringList unnamed;                    ///< focusable nodes without a name or a role
    QStringList names;                      ///< every focusable node's name
    QMap<QString, QAccessible::Role> roles; ///< name → role of every shown node
};

// Visits the tree depth-first from node; the depth cap of 60 ends the recursion in an unexpectedly
// deep or looping tree.
void walk(QAccessibleInterface* node, Found& found, int depth = 0) {
    if (!node || depth > 60) {
        return;
    }
    const QAccessible::State state = node->state();
    // An invisible node is skipped together with its whole subtree, so hidden screens such as the
    // shell covered by a pushed screen add nothing.
    if (state.invisible) {
        return;
    }
    const QString name = node->text(QAccessible::Name);
    if (!name.isEmpty()) {
        // QMap::insert replaces an existing key, so when two shown nodes share a name, the role of
        // the one visited last is kept.
        found.roles.insert(name, node->role());
    }
    // Only focusable nodes backed by a non-widget object are checked for a name and a role.
    if (state.focusable && node->object() && node->object()->isWidgetType() == false) {
        // NoRole and Client both count as having no real role.
        const bool hasRole = node->role() != QAccessible::NoRole && node->role() != QAccessible::Client;
        if (name.trimmed().isEmpty() || !hasRole) {
            // Locates the offender by its class name plus the objectName of the nearest named
            // object, itself included, found by walking up the QObject parents.
            QString where = node->object()->metaObject()->className();
            for (QObject* up = node->object(); up; up = up->parent()) {
                if (!up->objectName().isEmpty()) {
                    where += QStringLiteral(" in ") + up->objectName();
                    break;
                }
            }
            found.unnamed << where;
        }
        // An unnamed focusable node still adds its empty name here, so the count of names covers
        // every focusable node.
        found.names << name;
    }
    for (int i = 0; i < node->childCount(); ++i) {
        walk(node->child(i), found, depth + 1);
    }
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // mustRead and mustReadRoles are parallel lists: entry i of the roles is the role expected for
    // name i, and each tab list is followed by three PageTab roles.
    void everyScreenIsNamed_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QStringList>("mustRead");     // names a screen reader must find
        QTest::addColumn<QList<int>>("mustReadRoles"); // their roles, in the same order
        const QStringList tabs{"首页", "历史记录", "账户"};
        const QList<int> tabRoles(3, QAccessible::PageTab);
        QTest::newRow("/home") << "/home" << QStringList{"口述", "AI录音", "Pelkora输入法标志"} + tabs
                               << QList<int>{QAccessible::Button, QAccessible::Button, QAccessible::Graphic} +
                                      tabRoles;
        QTest::newRow("/history") << "/history" << QStringList{"清空本地", "刷新"} + tabs
                                  << QList<int>{QAccessible::Button, QAccessible::Button} + tabRoles;
        QTest::newRow("/account") << "/account" << QStringList{"隐私政策", "打开输入法设置"} + tabs
                                  << QList<int>{QAccessible::Button, QAccessible::Button} + tabRoles;
        // The status lines are exposed as such.
        QTest::newRow("/dictation") << "/dictation"
                                    << QStringList{"按住下方按钮开始口述", "按住说话",
                                                   "按住说话 · 真录音上传"}
                                    << QList<int>{QAccessible::StatusBar, QAccessible::Button,
                                                  QAccessible::StatusBar};
        QTest::newRow("/workbench") << "/workbench"
                                    << QStringList{"开始录音", "导入音频", "Pelkora输入法 · AI录音"}
                                    << QList<int>{QAccessible::Button, QAccessible::Button,
                                                  QAccessible::TitleBar};
        QTest::newRow("/translate") << "/translate" << QStringList{"要翻译的内容", "开始翻译", "切换方向"}
                                    << QList<int>{QAccessible::EditableText, QAccessible::Button,
                                                  QAccessible::Button};
        QTest::newRow("/speak-edit") << "/speak-edit" << QStringList{"选中文本", "改写指令"}
                                     << QList<int>{QAccessible::EditableText, QAccessible::EditableText};
        QTest::newRow("/settings") << "/settings" << QStringList{"服务地址", "测试连接", "跟随系统默认"}
                                   << QList<int>{QAccessible::EditableText, QAccessible::Button,
                                                 QAccessible::RadioButton};
        QTest::newRow("/how-it-works")
            << "/how-it-works" << QStringList{"返回"} << QList<int>{QAccessible::Button};
        QTest::newRow("/privacy") << "/privacy" << QStringList{"返回", "Pelkora文化网站"}
                                  << QList<int>{QAccessible::Button, QAccessible::Link};
    }
    void everyScreenIsNamed() {
        QFETCH(QString, location);
        QFETCH(QStringList, mustRead);
        QFETCH(QList<int>, mustReadRoles);

        QmlHarness harness;
        QVERIFY2(harness.load(QStringLiteral("app/PelkoraApp.qml")), qPrintable(harness.errors()));
        harness.router().push(location);
        // A fixed wait instead of a condition: the tree is read once the push is expected to have
        // finished.
        QTest::qWait(400); // the push transition ends; the covered shell is hidden

        Found found;
        walk(QAccessible::queryAccessibleInterface(&harness.view()), found);
        QVERIFY2(found.unnamed.isEmpty(), qPrintable(found.unnamed.join(u'\n')));
        QVERIFY2(found.names.size() >= 1, "no focusable control found");
        // A name must be present among shown nodes and its recorded role must equal the expected
        // one; a failure prints the name and the role found.
        for (int i = 0; i < mustRead.size(); ++i) {
            QVERIFY2(found.roles.contains(mustRead[i]), qPrintable(mustRead[i]));
            QVERIFY2(int(found.roles.value(mustRead[i])) == mustReadRoles[i],
                     qPrintable(mustRead[i] + QStringLiteral(": role ") +
                                QString::number(found.roles.value(mustRead[i]))));
        }
    }

    // A state change reaches the tree: the selected tab reads as checked.
    void selectedTabIsChecked() {
        QmlHarness harness;
        QVERIFY2(harness.load(QStringLiteral("app/PelkoraApp.qml")), qPrintable(harness.errors()));
        // With branch 1 selected, only tab1 must report the checked state and tab0 and tab2 must
        // not.
        harness.router().goBranch(1, false);
        for (int i = 0; i < 3; ++i) {
            QAccessibleInterface* tab =
                QAccessible::queryAccessibleInterface(harness.find(QStringLiteral("tab%1").arg(i)));
            QVERIFY(tab);
            QCOMPARE(bool(tab->state().checked), i == 1);
        }
    }
};

QTEST_MAIN(AccessibilityTest)
#include "test_accessibility.moc"
