// The route table, the shell's tabs and the root navigator, driven through a
// real root view the way a user clicks it.

#include "app/router.h"
#include "support/qml_harness.h"
#include "support/warning_guard.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

// Exercises the Router both alone (route table, first location) and through a loaded
// app/PelkoraApp.qml clicked via the harness, checking tab state, focus handoff, pushed screens
// and reloads.
class NavigationTest : public QObject {
    Q_OBJECT

private:
    // Reads the root's "navigator" object and its "depth": 1 while only the shell is on it, 2 once
    // a screen such as /dictation is pushed over it.
    static int depth(QmlHarness& harness) {
        return harness.root()->property("navigator").value<QObject*>()->property("depth").toInt();
    }
    // Treats the shell as shown when the first tab button exists and is visible; a missing "tab0"
    // counts as hidden rather than failing.
    static bool shellVisible(QmlHarness& harness) {
        auto* tab = harness.find("tab0");
        return tab && tab->isVisible();
    }

private Q_SLOTS:
    // Only the bare "/" start route is replaced by "/home"; both a tab route and a pushed route
    // pass through unchanged.
    void initialLocation_data() {
        QTest::addColumn<QString>("platformRoute");
        QTest::addColumn<QString>("expected");
        QTest::newRow("normal start") << "/"
                                      << "/home";
        QTest::newRow("other route kept") << "/history"
                                          << "/history";
        QTest::newRow("pushed route kept") << "/privacy"
                                           << "/privacy";
    }
    // Checks the static helper and the constructor separately, so a Router built from a platform
    // route starts at the same place the helper computes.
    void initialLocation() {
        QFETCH(QString, platformRoute);
        QFETCH(QString, expected);
        QCOMPARE(Router::initialLocation(platformRoute), expected);
        QCOMPARE(Router(platformRoute).location(), expected);
    }

    void pageForEveryRoute_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("page");
        QTest::newRow("home") << "/home"
                              << "HomePage.qml";
        QTest::newRow("history") << "/history"
                                 << "HistoryPage.qml";
        QTest::newRow("account") << "/account"
                                 << "AccountPage.qml";
        QTest::newRow("dictation") << "/dictation"
                                   << "DictationPage.qml";
        QTest::newRow("workbench") << "/workbench"
                                   << "WorkbenchPage.qml";
        QTest::newRow("translate") << "/translate"
                                   << "TranslatePage.qml";
        QTest::newRow("speak-edit") << "/speak-edit"
                                    << "SpeakEditPage.qml";
        QTest::newRow("how-it-works") << "/how-it-works"
                                      << "HowItWorksPage.qml";
        QTest::newRow("privacy") << "/privacy"
                                 << "PrivacyPage.qml";
        QTest::newRow("unknown") << "/nowhere"
                                 << "NotFoundPage.qml";
    }
    // Only the file name of the page URL is compared, so the directory or scheme the Router puts
    // in front does not matter; a route that is not in the table gives NotFoundPage.qml.
    void pageForEveryRoute() {
        QFETCH(QString, location);
        QFETCH(QString, page);
        Router router;
        QCOMPARE(QUrl(router.pageSource(location)).fileName(), page);
    }

    // The WarningGuard is created before the load, so any warning raised while building the app
    // fails the final comparison.
    void startsAtHomeWithHomeSelected() {
        WarningGuard guard;
        QmlHarness harness;
        QVERIFY2(harness.load("app/PelkoraApp.qml"), qPrintable(harness.errors()));
        Router* router = &harness.router();
        QCOMPARE(router->location(), QStringLiteral("/home"));
        QCOMPARE(router->currentBranch(), 0);
        QVERIFY(harness.find<QQuickItem>("homeLogo"));
        QVERIFY(harness.find<QQuickItem>("homeLogo")->isVisible());
        QCOMPARE(guard.warnings(), QStringList());
    }

    void tabsKeepTheirStateAndRetapResets() {
        WarningGuard guard;
        QmlHarness harness;
        QVERIFY2(harness.load("app/PelkoraApp.qml"), qPrintable(harness.errors()));
        Router* router = &harness.router();
        // Counts branchReset emissions: switching tabs must leave it at 0, and only re-tapping the
        // selected tab raises it to 1.
        QSignalSpy resets(router, &Router::branchReset);

        // Scroll the home tab, leave it and come back: it is as it was left.
        auto* logo = harness.find<QQuickItem>("homeLogo");
        auto* homeScroller = harness.find<QQuickItem>("homeScroller");
        homeScroller->setProperty("contentY", 120);
        // A tab opened for the first time builds its screen over a few frames:
        // the tab shown before stays until the screen is there.
        harness.click(harness.find<QQuickItem>("tab1"));
        // The location changes at once on the click, while the home logo is still visible because
        // the history screen is not built yet.
        QCOMPARE(router->location(), QStringLiteral("/history"));
        QVERIFY(logo->isVisible());
        QTRY_VERIFY(harness.find<QQuickItem>("historyList"));
        QTRY_VERIFY(!logo->isVisible());
        // … and the screen takes the keyboard focus as it arrives.
        auto* navigator = harness.find<QQuickItem>("branch1")->property("item").value<QQuickItem*>();
        QVERIFY(navigator);
        QTRY_COMPARE(harness.view().activeFocusItem(),
                     navigator->property("currentItem").value<QQuickItem*>());
        harness.click(harness.find<QQuickItem>("tab0"));
        QCOMPARE(router->location(), QStringLiteral("/home"));
        QVERIFY(logo->isVisible());
        // The 120 set before leaving comes back unchanged, so the home tab's screen was kept
        // rather than rebuilt.
        QCOMPARE(homeScroller->property("contentY").toInt(), 120);
        QCOMPARE(resets.count(), 0);

        // Tapping the selected tab resets its branch.
        harness.click(harness.find<QQuickItem>("tab0"));
        QCOMPARE(resets.count(), 1);
        // The signal's first argument is the branch index that was reset, here 0 for home.
        QCOMPARE(resets.first().first().toInt(), 0);
        QCOMPARE(router->currentBranch(), 0);
        QCOMPARE(guard.warnings(), QStringList());
    }

    // A tab left while its screen is still being built: the screen is finished
    // in the background, and neither shows nor takes the focus.
    void tabLeftWhileItsScreenIsBuilt() {
        WarningGuard guard;
        QmlHarness harness;
        QVERIFY2(harness.load("app/PelkoraApp.qml"), qPrintable(harness.errors()));
        // Clicking tab2 right after tab1 leaves tab1's first screen still under construction when
        // tab2 becomes current.
        harness.click(harness.find<QQuickItem>("tab1"));
        harness.click(harness.find<QQuickItem>("tab2"));
        const auto screenOf = [&harness](int branch) {
            auto* navigator = harness.find<QQuickItem>(QStringLiteral("branch%1").arg(branch))
                                  ->property("item")
                                  .value<QQuickItem*>();
            return navigator ? navigator->property("currentItem").value<QQuickItem*>() : nullptr;
        };
        QTRY_VERIFY(screenOf(1) && screenOf(2));
        // Although tab1's screen finishes after the click on tab2, the focus must settle on tab2's
        // screen.
        QTRY_COMPARE(harness.view().activeFocusItem(), screenOf(2));
        QVERIFY(harness.waitForScreen());
        QVERIFY(screenOf(2)->isVisible());
        QVERIFY(!screenOf(1)->isVisible());
        QCOMPARE(harness.view().activeFocusItem(), screenOf(2));

        harness.click(harness.find<QQuickItem>("tab1"));
        // Coming back to a tab whose screen is already built shows it right away, unlike the first
        // visit, where the previous tab stayed visible for a few frames.
        QVERIFY(screenOf(1)->isVisible());
        QTRY_COMPARE(harness.view().activeFocusItem(), screenOf(1));
        QCOMPARE(guard.warnings(), QStringList());
    }

    void pushedScreenCoversShellAndBackReturns() {
        WarningGuard guard;
        QmlHarness harness;
        QVERIFY2(harness.load("app/PelkoraApp.qml"), qPrintable(harness.errors()));
        Router* router = &harness.router();
        // Visiting tab2 before tab0 makes sure the pop below returns to the branch that was
        // current at the push (0), not to the one visited earlier.
        harness.click(harness.find<QQuickItem>("tab2"));
        harness.click(harness.find<QQuickItem>("tab0"));

        harness.click(harness.find<QQuickItem>("entryDictation"));
        QCOMPARE(router->location(), QStringLiteral("/dictation"));
        QCOMPARE(depth(harness), 2);
        // The shell is hidden only after the push transition, hence the retrying check.
        QTRY_VERIFY(!shellVisible(harness));

        router->pop();
        QCOMPARE(router->location(), QStringLiteral("/home"));
        QCOMPARE(router->currentBranch(), 0);
        QCOMPARE(depth(harness), 1);
        QTRY_VERIFY(shellVisible(harness));
        QCOMPARE(guard.warnings(), QStringList());
    }

    void rebuiltRootKeepsTheStacks() {
        QmlHarness harness;
        QVERIFY2(harness.load("app/PelkoraApp.qml"), qPrintable(harness.errors()));
        Router* router = &harness.router();
        harness.click(harness.find<QQuickItem>("tab2"));
        router->push(QStringLiteral("/privacy"));

        // Loading the same app again on this harness rebuilds the QML; the Router is the same
        // object, and its location, branch and stack depth are restored from it.
        QVERIFY2(harness.load("app/PelkoraApp.qml"), qPrintable(harness.errors()));
        QCOMPARE(&harness.router(), router);
        QCOMPARE(router->location(), QStringLiteral("/privacy"));
        QCOMPARE(router->currentBranch(), 2);
        QCOMPARE(depth(harness), 2);
    }
};

QTEST_MAIN(NavigationTest)
#include "navigation_test.moc"
