// The home tab, the how-it-works screen, the privacy screen and every other
// route's page: each loads without a single warning and does what it offers.

#include "app/router.h"
#include "features/privacy/privacy_page_state.h"
#include "support/qml_harness.h"
#include "support/warning_guard.h"

#include <QAccessible>
#include <QDesktopServices>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

namespace {

/// Stands in for the desktop: records every address the app asks it to open.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    // Every address the app hands to the desktop, in call order; the tests compare the whole list,
    // so a duplicate open also fails.
    QList<QUrl> opened;

public Q_SLOTS:
    // Registered by its name "open" through QDesktopServices::setUrlHandler, which invokes it by
    // that name; being a slot is what makes it invokable that way.
    void open(const QUrl& url) { opened << url; }
};

// Both the schemes that must open and those that must be refused are routed to the recorder. A
// refused link that still got through would be recorded, not launched.
const QStringList kSchemes{"http", "https", "mailto", "file", "x-run"};

/// The shown link stop of @p text that a screen reader reads as @p name.
QQuickItem* linkNamed(QQuickItem* text, const QString& name) {
    // Only direct children of the text item are searched. Hidden stops and stops of zero width are
    // skipped, and the first match wins. nullptr means no such stop yet, which callers retry with
    // QTRY.
    for (QQuickItem* item : text->childItems()) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(item);
        if (item->isVisible() && item->width() > 0 && node && node->role() == QAccessible::Link &&
            node->text(QAccessible::Name) == name) {
            return item;
        }
    }
    return nullptr;
}

} // namespace

class InfoScreensTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyPageLoadsCleanly_data() {
        QTest::addColumn<QString>("location");
        // One row for each shell branch and one for each root route, each named by its location.
        for (const ShellBranch& branch : Router::shellBranches()) {
            QTest::newRow(qPrintable(branch.route.location)) << branch.route.location;
        }
        for (const Route& route : Router::rootRoutes()) {
            QTest::newRow(qPrintable(route.location)) << route.location;
        }
    }
    void everyPageLoadsCleanly() {
        QFETCH(QString, location);
        WarningGuard guard;
        QmlHarness harness;
        Router router;
        // pageSource gives a qrc URL; the prefix is cut off because harness.load takes a path
        // relative to that root.
        const QString path = router.pageSource(location).mid(QStringLiteral("qrc:/Pelkora/").size());
        QVERIFY2(harness.load(path), qPrintable(harness.errors()));
        // Gives deferred bindings and loaders time to emit their warnings before the guard is
        // read.
        QTest::qWait(50);
        QCOMPARE(guard.warnings(), QStringList());
    }

    void homeControlsOpenTheirRoutes_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("location");
        // Each home control must push exactly its route. Popping it must bring back /home.
        QTest::newRow("口述") << "entryDictation"
                              << "/dictation";
        QTest::newRow("翻译") << "entryTranslate"
                              << "/translate";
        QTest::newRow("说话编辑") << "entrySpeakEdit"
                                  << "/speak-edit";
        QTest::newRow("workbench card") << "workbenchCard"
                                        << "/workbench";
        QTest::newRow("了解详情") << "howItWorksButton"
                                  << "/how-it-works";
    }
    void homeControlsOpenTheirRoutes() {
        QFETCH(QString, control);
        QFETCH(QString, location);
        WarningGuard guard;
        QmlHarness harness;
        QVERIFY2(harness.load("app/PelkoraApp.qml"), qPrintable(harness.errors()));
        Router* router = &harness.router();
        QQuickItem* item = harness.find(control);
        QVERIFY(item);
        // The how-it-works card sits below the fold in a short window.
        harness.find("homeScroller")
            ->setProperty("contentY", item->mapToItem(harness.root(), QPointF(0, 0)).y() - 200);
        // The click comes after the scroller puts the item 200 pixels below the top of the window.
        harness.click(item);
        QCOMPARE(router->location(), location);
        // The root stack holds only the pushed page, so /home is not on it, yet a pop still
        // returns there.
        QCOMPARE(router->rootStack(), QStringList{location});
        router->pop();
        QCOMPARE(router->location(), QStringLiteral("/home"));
        QCOMPARE(guard.warnings(), QStringList());
    }

    // With the packaged image, imageLoaded is true. Pointing source at a resource that does not
    // exist must turn it false; QTRY waits for that change.
    void homeLogoFallsBackToLetter() {
        QmlHarness harness;
        QVERIFY2(harness.load("app/PelkoraApp.qml"), qPrintable(harness.errors()));
        QQuickItem* logo = harness.find("homeLogo");
        QVERIFY(logo->property("imageLoaded").toBool());
        logo->setProperty("source", QUrl(QStringLiteral("qrc:/assets/brand/missing.png")));
        QTRY_VERIFY(!logo->property("imageLoaded").toBool());
    }

    // Checks the four step titles in order and the exact text of the second step. It also checks
    // that no step mentions 系统键盘.
    void howItWorksListsFourStepsInOrder() {
        QmlHarness harness;
        QVERIFY2(harness.load("features/how_it_works/HowItWorksPage.qml"), qPrintable(harness.errors()));
        const QVariantList steps = harness.root()->property("steps").toList();
        QCOMPARE(steps.size(), 4);
        const QStringList titles{"1. 口述", "2. 语音识别", "3. 智能润色", "4. 复制"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(steps[i].toMap().value("title").toString(), titles[i]);
        }
        QCOMPARE(
            steps[1].toMap().value("text").toString(),
            QStringLiteral("识别服务（默认是本机的 pelkora-server）转成文本；识别为模拟结果时会明确标出。"));
        // What is true on this desktop: the module types into other applications.
        for (const QVariant& step : steps) {
            QVERIFY(!step.toMap().value("text").toString().contains(QStringLiteral("系统键盘")));
        }
        QCOMPARE(harness.root()->property("title").toString(), QStringLiteral("工作原理"));
    }

    // The page state loads its policy asynchronously, hence QTRY before the text and error are
    // read.
    void privacyRendersThePackagedPolicy() {
        QmlHarness harness;
        QVERIFY2(harness.load("features/privacy/PrivacyPage.qml"), qPrintable(harness.errors()));
        auto* state = harness.root()->property("pageState").value<PrivacyPageState*>();
        QTRY_VERIFY(state->loaded());
        QVERIFY(state->errorText().isEmpty());
        QVERIFY(state->text().contains(QStringLiteral("隐私政策")));
        QVERIFY(harness.find("privacyText")->isVisible());
    }

    // Each link of the policy is a keyboard stop, read as a link named by its
    // words; Enter, Space and a click open it. Only web and mail addresses
    // are handed to the desktop.
    void privacyLinksOpen_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("key"); // 0: a mouse click
        QTest::addColumn<QString>("opened");
        QTest::newRow("web, Enter") << "网站" << int(Qt::Key_Return) << "https://maker.example/about";
        QTest::newRow("web, Space") << "网站" << int(Qt::Key_Space) << "https://maker.example/about";
        QTest::newRow("web, click") << "网站" << 0 << "https://maker.example/about";
        // The bold markup splits this link's words into two pieces, yet the stop is still read
        // under the full name.
        QTest::newRow("mail in two pieces, Enter")
            << "写邮件给我们" << int(Qt::Key_Enter) << "mailto:hi@maker.example";
        // An empty expected address means the desktop must receive nothing.
        QTest::newRow("local file, refused") << "本地文件" << int(Qt::Key_Return) << "";
        QTest::newRow("program's scheme, refused") << "运行" << 0 << "";
    }
    void privacyLinksOpen() {
        QFETCH(QString, name);
        QFETCH(int, key);
        QFETCH(QString, opened);
        UrlRecorder desktop;
        // Handlers are installed before the page loads. The scope guard below removes them on
        // every exit, including an early return from a failed QVERIFY.
        for (const QString& scheme : kSchemes) {
            QDesktopServices::setUrlHandler(scheme, &desktop, "open");
        }
        const auto restoreDesktop = qScopeGuard([] {
            for (const QString& scheme : kSchemes) {
                QDesktopServices::unsetUrlHandler(scheme);
            }
        });
        // The policy is written into a temporary folder that is deleted with it at the end of the
        // test.
        QTemporaryDir dir;
        QFile policy(dir.filePath(QStringLiteral("policy.md")));
        QVERIFY(policy.open(QIODevice::WriteOnly));
        policy.write(
            "# 政策\n\n"
            "访问[网站](https://maker.example/about)，或[**写邮件**给我们](mailto:hi@maker.example)。\n\n"
            "- [本地文件](file:///etc/passwd) 与 [运行](x-run:rm)\n");
        policy.close();

        WarningGuard guard;
        QmlHarness harness;
        QVERIFY2(harness.load("features/privacy/PrivacyPage.qml"), qPrintable(harness.errors()));
        auto* state = harness.root()->property("pageState").value<PrivacyPageState*>();
        QTRY_VERIFY(state->loaded()); // the packaged policy first
        // Switching the asset path and loading again replaces the packaged text. The wait checks
        // for a word found only in the new policy's links.
        state->setAssetPath(policy.fileName());
        state->load();
        QTRY_VERIFY(state->text().contains(QStringLiteral("maker.example")));

        QQuickItem* link = nullptr;
        // The link stops may appear only after layout, so the lookup is retried; the assignment
        // keeps the item that was found.
        QTRY_VERIFY((link = linkNamed(harness.find("privacyText"), name)) != nullptr);
        if (key == 0) {
            harness.click(link);
        } else {
            // Reached from the screen with Tab, as a keyboard user would.
            harness.root()->forceActiveFocus();
            // At most ten Tabs, so a link that never takes focus fails the check below instead of
            // looping forever.
            for (int step = 0; step < 10 && !link->hasActiveFocus(); ++step) {
                QTest::keyClick(&harness.view(), Qt::Key_Tab);
            }
            QVERIFY(link->hasActiveFocus());
            // A visible focus frame shows that the keyboard focus is drawn on the link, not merely
            // held.
            auto* frame =
                qobject_cast<QQuickItem*>(QmlHarness::findObject(link, QStringLiteral("focusFrame")));
            QVERIFY(frame && frame->isVisible());
            QTest::keyClick(&harness.view(), Qt::Key(key));
        }
        // Lets any queued open call arrive before the recorder is read.
        QTest::qWait(50);
        QCOMPARE(desktop.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
        QCOMPARE(guard.warnings(), QStringList());
    }

    // An asset path that does not exist must give an error that starts with the fixed prefix and
    // carries a reason after it, while loaded stays false.
    void privacyShowsTheErrorWhenTheAssetIsMissing() {
        PrivacyPageState state;
        state.setAssetPath(QStringLiteral(":/assets/no-such-policy.md"));
        state.load();
        QTRY_VERIFY(!state.errorText().isEmpty());
        QVERIFY(state.errorText().startsWith(QStringLiteral("无法加载隐私政策：")));
        QVERIFY(state.errorText().size() > QStringLiteral("无法加载隐私政策：").size());
        QVERIFY(!state.loaded());
    }

    // The state is deleted while its read is still running on the global thread pool.
    void privacyClosedBeforeTheLoadEndsIsHarmless() {
        WarningGuard guard;
        auto* state = new PrivacyPageState;
        state->load();
        delete state;
        // The read ends on the pool; its answer reaches the loop just after.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
        // After the pool is done, the result is delivered through the event loop; this wait lets
        // that delivery happen so the guard can see any warning it causes.
        QTest::qWait(50);
        QCOMPARE(guard.warnings(), QStringList());
    }
};

QTEST_MAIN(InfoScreensTest)
#include "info_screens_test.moc"
