// The whole app driven from the keyboard only: the Tab order of every screen
// with its focus frame, the shell's and the pushed screens' keys, hold-to-talk
// on Space and F2, Ctrl+Enter on the text tools, and a tab's scroll position
// across a pushed screen.

#include "app/router.h"
#include "dictation_rig.h"
#include "features/dictation/dictation_page_state.h"
#include "support/qml_harness.h"
#include "support/warning_guard.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using Response = ScriptedHttpServer::Response;

namespace {

const QByteArray kRecognition = R"({"raw_text":"嗯 明天 三点 开会","provider":"mock"})";
const QByteArray kPolish = R"({"polished":"明天三点开会。","changes":[],"provider":"rules"})";

QString accessibleName(QQuickItem* item) {
    QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return iface ? iface->text(QAccessible::Name) : QString();
}

/// A focused control shows it: a text field by its accent outline, anything
/// else by its focus frame.
/// Whether some of @p item shows: inside the window and inside the viewport
/// of every scrolling area it lies in.
bool inView(QQuickItem* item) {
    QRectF view(QPointF(0, 0), item->window()->size());
    for (QQuickItem* outer = item->parentItem(); outer; outer = outer->parentItem()) {
        if (outer->inherits("QQuickFlickable")) {
            view &= outer->mapRectToScene(QRectF(0, 0, outer->width(), outer->height()));
        }
    }
    return view.intersects(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
}

bool showsFocus(QQuickItem* item) {
    if (item->inherits("QQuickTextInput") ||
        (item->inherits("QQuickTextEdit") && !item->property("readOnly").toBool())) {
        return true;
    }
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == QLatin1String("focusFrame")) {
            return child->isVisible();
        }
    }
    return false;
}

} // namespace

class KeyboardTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DictationRig> m_rig;
    std::unique_ptr<QmlHarness> m_harness;

    QQuickView& view() { return m_harness->view(); }
    QQuickItem* focused() { return view().activeFocusItem(); }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&view(), Qt::Key(key), modifiers);
    }

    /// Opens the app and shows @p location (a tab's or a pushed screen's).
    bool open(const QString& location) {
        m_rig = std::make_unique<DictationRig>();
        m_harness = std::make_unique<QmlHarness>(m_rig->overrides());
        if (!m_harness->load(QStringLiteral("app/PelkoraApp.qml"), {430, 880})) {
            return false;
        }
        view().requestActivate();
        m_harness->router().push(location);
        // The shown screen takes the keyboard focus once its transition ends.
        if (!m_harness->waitForScreen() || m_harness->router().location() != location) {
            return false;
        }
        // Some controls take the focus only once the screen has loaded what
        // it shows (the account's refresh, say).
        const auto* state = m_harness->topScreen()->property("pageState").value<QObject*>();
        return !state || QTest::qWaitFor([state] { return !state->property("loading").toBool(); });
    }

    /// Tabs on until the control named @p name has the focus.
    bool tabTo(const QString& name) {
        for (int step = 0; step < 40; ++step) {
            key(Qt::Key_Tab);
            if (accessibleName(focused()) == name) {
                return true;
            }
        }
        return false;
    }

    /// Tabs through the window until focus comes back round; the names met,
    /// each checked for a visible focus indicator.
    QStringList tabCycle(Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QStringList names;
        // Where the walk starts counts when it is a stop of the ring (not the screen itself).
        QQuickItem* start = focused();
        QQuickItem* first = nullptr;
        const auto shown = [](QQuickItem* item) {
            return accessibleName(item) +
                   (showsFocus(item) ? QString() : QStringLiteral(" (no focus frame)")) +
                   (inView(item) ? QString() : QStringLiteral(" (out of view)"));
        };
        if (start && start->activeFocusOnTab()) {
            names << shown(start);
            first = start;
        }
        for (int step = 0; step < 40; ++step) {
            key(Qt::Key_Tab, modifiers);
            QQuickItem* item = focused();
            if (!item || item == first) {
                break;
            }
            if (item == start) {
                continue; // the screen, left on the first step
            }
            if (!first) {
                first = item;
            }
            names << shown(item);
        }
        return names;
    }

    DictationPageState& dictation() {
        QQuickItem* page = m_harness->find(QStringLiteral("micButton"));
        while (page && !page->property("pageState").isValid()) {
            page = page->parentItem();
        }
        return *page->property("pageState").value<DictationPageState*>();
    }

private Q_SLOTS:
    void cleanup() {
        m_harness.reset();
        m_rig.reset();
    }

    // Every control of a screen in reading order, each named, framed and
    // scrolled into view when it has the focus; Shift+Tab walks the same ring
    // backwards.
    void tabOrder_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QStringList>("expected"); // in this order, others may lie between
        const QStringList tabs{"首页", "历史记录", "账户"};
        QTest::newRow("home") << "/home"
                              << QStringList{"口述", "翻译", "说话编辑", "AI录音", "了解详情 →"} + tabs;
        QTest::newRow("history") << "/history" << QStringList{"清空本地", "刷新"} + tabs;
        QTest::newRow("account") << "/account"
                                 << QStringList{"刷新", "打开 Fcitx5 设置", "设置", "隐私政策",
                                                "帮助与反馈"} +
                                        tabs;
        QTest::newRow("dictation") << "/dictation" << QStringList{"返回", "设置", "按住说话"};
        QTest::newRow("settings") << "/settings"
                                  << QStringList{"返回", "服务地址", "测试连接", "跟随系统默认"};
        QTest::newRow("dictionary") << "/settings/dictionary"
                                    << QStringList{"返回", "添加词条", "从文本文件导入词典", "搜索词典"};
        QTest::newRow("translate") << "/translate"
                                   << QStringList{"返回", "切换方向", "要翻译的内容", "开始翻译"};
        QTest::newRow("speak-edit") << "/speak-edit"
                                    << QStringList{"返回", "选中文本", "改写指令", "按指令改写"};
        QTest::newRow("workbench") << "/workbench"
                                   << QStringList{"返回", "开始录音", "导入音频",
                                                  "逐字稿：（转写完成后显示）", "纪要：（纪要生成后显示）"};
        QTest::newRow("how-it-works") << "/how-it-works" << QStringList{"返回"};
        QTest::newRow("privacy") << "/privacy" << QStringList{"返回", "Pelkora文化网站"};
    }
    void tabOrder() {
        QFETCH(QString, location);
        QFETCH(QStringList, expected);
        WarningGuard guard;
        QVERIFY(open(location));

        const QStringList forward = tabCycle();
        // Tab from the screen just shown starts at its top.
        QCOMPARE(forward.value(0), expected.first());
        for (const QString& name : forward) {
            QVERIFY2(!name.isEmpty() && !name.contains(QStringLiteral("(no focus frame)")) &&
                         !name.contains(QStringLiteral("(out of view)")),
                     qPrintable(forward.join(u" | ")));
        }
        // The ring may start anywhere: read it from the first expected stop.
        QStringList ring = forward.mid(forward.indexOf(expected.first())) +
                           forward.mid(0, forward.indexOf(expected.first()));
        qsizetype at = 0;
        for (const QString& name : expected) {
            at = ring.indexOf(name, at);
            QVERIFY2(at >= 0, qPrintable(name + QStringLiteral(" not in order in: ") +
                                         ring.join(QStringLiteral(" | "))));
        }
        QStringList backward = tabCycle(Qt::ShiftModifier);
        std::reverse(backward.begin(), backward.end());
        QCOMPARE(QSet<QString>(backward.begin(), backward.end()),
                 QSet<QString>(forward.begin(), forward.end()));
        QVERIFY2(guard.warnings().isEmpty(), qPrintable(guard.warnings().join(u'\n')));
    }

    // Esc, Alt+Left and Back close a pushed screen; the control that opened
    // it has the focus again. Ctrl+1/2/3 switch tabs.
    void shellAndBackKeys_data() {
        QTest::addColumn<int>("backKey");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier);
        QTest::newRow("Alt+Left") << int(Qt::Key_Left) << int(Qt::AltModifier);
        QTest::newRow("Back") << int(Qt::Key_Back) << int(Qt::NoModifier);
    }
    void shellAndBackKeys() {
        QFETCH(int, backKey);
        QFETCH(int, modifiers);
        QVERIFY(open(QStringLiteral("/home")));
        Router& router = m_harness->router();

        QVERIFY(tabTo(QStringLiteral("翻译")));
        key(Qt::Key_Return);
        QCOMPARE(router.location(), QStringLiteral("/translate"));
        QVERIFY(m_harness->waitForScreen());
        // A plain Left inside the field moves the cursor, it does not go back.
        QVERIFY(tabTo(QStringLiteral("要翻译的内容")));
        key(Qt::Key_Left);
        QCOMPARE(router.location(), QStringLiteral("/translate"));

        key(backKey, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(router.location(), QStringLiteral("/home"));
        QTRY_VERIFY(accessibleName(focused()) == QStringLiteral("翻译") && showsFocus(focused()));

        key(Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(router.location(), QStringLiteral("/account"));
        key(Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(router.location(), QStringLiteral("/history"));
        key(Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(router.location(), QStringLiteral("/home"));
        // With nothing pushed, Esc stays on the shell.
        key(Qt::Key_Escape);
        QCOMPARE(router.location(), QStringLiteral("/home"));
    }

    // Ctrl+1/2/3 also from a screen pushed over the shell (a text field
    // focused inside it included): every pushed screen closes, the tab shows.
    void tabKeysFromPushedScreens_data() {
        QTest::addColumn<QStringList>("pushed");
        QTest::addColumn<int>("digit");
        QTest::addColumn<QString>("location");
        QTest::newRow("translate, field focused → 账户") << QStringList{"/translate"} << 3 << "/account";
        QTest::newRow("dictation → 历史") << QStringList{"/dictation"} << 2 << "/history";
        QTest::newRow("settings over privacy → 首页") << QStringList{"/privacy", "/settings"} << 1 << "/home";
    }
    void tabKeysFromPushedScreens() {
        QFETCH(QStringList, pushed);
        QFETCH(int, digit);
        QFETCH(QString, location);
        QVERIFY(open(QStringLiteral("/home")));
        Router& router = m_harness->router();
        for (const QString& screen : pushed) {
            router.push(screen);
        }
        QVERIFY(m_harness->waitForScreen());
        if (pushed.first() == QStringLiteral("/translate")) {
            QVERIFY(tabTo(QStringLiteral("要翻译的内容")));
        }
        key(Qt::Key_0 + digit, Qt::ControlModifier);
        QCOMPARE(router.location(), location);
        QCOMPARE(router.rootStack(), QStringList());
        QTRY_VERIFY(focused() != nullptr);
    }

    // Holding Space on the focused microphone button, or F2 anywhere on the
    // screen, dictates: press → listening, release → the result.
    void holdToTalk_data() {
        QTest::addColumn<int>("holdKey");
        QTest::addColumn<bool>("onButton");
        QTest::newRow("Space on the button") << int(Qt::Key_Space) << true;
        QTest::newRow("F2 on the screen") << int(Qt::Key_F2) << false;
    }
    void holdToTalk() {
        QFETCH(int, holdKey);
        QFETCH(bool, onButton);
        QVERIFY(open(QStringLiteral("/dictation")));
        m_rig->answerDictation(kRecognition, kPolish);
        if (onButton) {
            QVERIFY(tabTo(QStringLiteral("按住说话")));
        }
        DictationPageState& state = dictation();

        QTest::keyPress(&view(), Qt::Key(holdKey));
        QTRY_VERIFY(state.listening());
        // Auto-repeat while held changes nothing.
        QTest::sendKeyEvent(QTest::KeyAction::Press, &view(), Qt::Key(holdKey), QString(), Qt::NoModifier);
        // So does a repeat that X11 reports as a release and a press.
        QTest::keyRelease(&view(), Qt::Key(holdKey));
        QTest::keyPress(&view(), Qt::Key(holdKey));
        QTest::qWait(300);
        QVERIFY(state.listening());
        QTest::keyRelease(&view(), Qt::Key(holdKey));
        QTRY_VERIFY_WITH_TIMEOUT(!state.processing() && !state.listening(), 10000);
        QCOMPARE(state.polishedText(), QStringLiteral("明天三点开会。"));
        QCOMPARE(m_rig->recorderCalls.count(QStringLiteral("start")), 1);
        QCOMPARE(m_rig->requestedPaths(), (QStringList{"/v1/dictation/transcribe", "/v1/polish"}));

        // The copy button now stands in the Tab order.
        QVERIFY(tabTo(QStringLiteral("复制")));
        key(Qt::Key_Space);
        QTRY_COMPARE(m_rig->committed, QStringList{"明天三点开会。"});
    }

    // Ctrl+Enter runs the translation from inside the field; Tab leaves the
    // multi-line field instead of typing a tab.
    void ctrlEnterTranslates() {
        QVERIFY(open(QStringLiteral("/translate")));
        m_rig->server.enqueue(Response::json(200, R"({"translated":"Remind everyone."})"));
        QVERIFY(tabTo(QStringLiteral("要翻译的内容")));
        QQuickItem* field = focused();
        const QString before = field->property("text").toString();

        key(Qt::Key_Tab);
        QCOMPARE(accessibleName(focused()), QStringLiteral("开始翻译"));
        QCOMPARE(field->property("text").toString(), before);
        key(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focused(), field);

        key(Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY(m_harness->find(QStringLiteral("resultCard"))->isVisible());
        QCOMPARE(field->property("text").toString(), before); // no new line typed
        QCOMPARE(m_rig->requestedPaths(), QStringList{"/v1/translate"});
    }

    // A tab comes back where it was scrolled to after a screen pushed over it.
    void tabKeepsItsScrollPosition() {
        QVERIFY(open(QStringLiteral("/account")));
        auto* scroller = m_harness->find<QQuickItem>(QStringLiteral("accountScroller"));
        QTRY_VERIFY(scroller->property("contentHeight").toReal() > scroller->height() + 200);
        scroller->setProperty("contentY", 200);
        Router& router = m_harness->router();
        router.push(QStringLiteral("/privacy"));
        QVERIFY(m_harness->waitForScreen());
        QVERIFY(!scroller->isVisible());
        router.pop();
        QVERIFY(m_harness->waitForScreen());
        QVERIFY(scroller->isVisible());
        QCOMPARE(scroller->property("contentY").toReal(), 200.0);
    }
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
