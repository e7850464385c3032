// The home tab, the how-it-works screen, the privacy screen and every other
// route's page: each loads without a single warning and does what it offers.

#include "app/router.h"
#include "features/privacy/privacy_page_state.h"
#include "support/qml_harness.h"
#include "support/warning_guard.h"

#include <QTest>

// Qt Test suite over every page the router can show, plus focused checks on the home controls, the
// logo fallback, the how-it-works steps and the privacy page's loading states.
class InfoScreensTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One row per shell branch and one per root route, each named by its location, so a route
    // added to the router is checked here without editing this test; a location in both lists
    // gives two rows with the same name.
    void everyPageLoadsCleanly_data() {
        QTest::addColumn<QString>("location");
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
        // pageSource gives a qrc URL; dropping as many leading characters as the "qrc:/Pelkora/"
        // prefix has leaves the path relative to the QML root that harness.load takes, which
        // relies on every page source starting with that prefix.
        const QString path = router.pageSource(location).mid(QStringLiteral("qrc:/Pelkora/").size());
        QVERIFY2(harness.load(path), qPrintable(harness.errors()));
        // The short wait lets deferred bindings and asynchronous loads run, so warnings they print
        // reach the guard before the comparison.
        QTest::qWait(50);
        QCOMPARE(guard.warnings(), QStringList());
    }

    // Each row pairs the objectName of a control on the home page with the route its click must
    // open.
    void homeControlsOpenTheirRoutes_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("location");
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
        // The whole app is loaded, not a single page, so the click goes through the router the
        // harness exposes.
        QVERIFY2(harness.load("app/PelkoraApp.qml"), qPrintable(harness.errors()));
        Router* router = &harness.router();
        QQuickItem* item = harness.find(control);
        QVERIFY(item);
        // The how-it-works card sits below the fold in a short window.
        harness.find("homeScroller")
            ->setProperty("contentY", item->mapToItem(harness.root(), QPointF(0, 0)).y() - 200);
        // The scroll above sets contentY to the item's offset from the root less 200, which brings
        // it about 200 pixels below the top of the view so the click lands on it.
        harness.click(item);
        QCOMPARE(router->location(), location);
        // The root stack holds exactly the opened location, so one pop has to return to /home.
        QCOMPARE(router->rootStack(), QStringList{location});
        router->pop();
        QCOMPARE(router->location(), QStringLiteral("/home"));
        QCOMPARE(guard.warnings(), QStringList());
    }

    void homeLogoFallsBackToLetter() {
        QmlHarness harness;
        QVERIFY2(harness.load("app/PelkoraApp.qml"), qPrintable(harness.errors()));
        QQuickItem* logo = harness.find("homeLogo");
        // The logo starts with its image loaded; the test checks only the imageLoaded flag, not
        // how the letter is drawn.
        QVERIFY(logo->property("imageLoaded").toBool());
        logo->setProperty("source", QUrl(QStringLiteral("qrc:/assets/brand/missing.png")));
        // QTRY_VERIFY polls, since the image status may change only after the event loop runs.
        QTRY_VERIFY(!logo->property("imageLoaded").toBool());
    }

    void howItWorksListsFourStepsInOrder() {
        QmlHarness harness;
        QVERIFY2(harness.load("features/how_it_works/HowItWorksPage.qml"), qPrintable(harness.errors()));
        // steps is a QML property read back as a list of maps, each with at least a title and a
        // text.
        const QVariantList steps = harness.root()->property("steps").toList();
        QCOMPARE(steps.size(), 4);
        const QStringList titles{"1. 口述", "2. 语音识别", "3. 智能润色", "4. 复制"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(steps[i].toMap().value("title").toString(), titles[i]);
        }
        QCOMPARE(steps[1].toMap().value("text").toString(),
                 QStringLiteral("服务端 ASR（如火山）转成文本；未配置 KEY 时会明确提示「服务未配置」。"));
        QCOMPARE(harness.root()->property("title").toString(), QStringLiteral("工作原理"));
    }

    void privacyRendersThePackagedPolicy() {
        QmlHarness harness;
        QVERIFY2(harness.load("features/privacy/PrivacyPage.qml"), qPrintable(harness.errors()));
        // pageState is exposed on the page root as a QObject property and cast back to the C++
        // state type.
        auto* state = harness.root()->property("pageState").value<PrivacyPageState*>();
        // Loading is asynchronous, so the test polls until the state reports loaded.
        QTRY_VERIFY(state->loaded());
        QVERIFY(state->errorText().isEmpty());
        QVERIFY(state->text().contains(QStringLiteral("隐私政策")));
        QVERIFY(harness.find("privacyText")->isVisible());
    }

    void privacyShowsTheErrorWhenTheAssetIsMissing() {
        // The state is used without any QML and pointed at a resource path that does not exist.
        PrivacyPageState state;
        state.setAssetPath(QStringLiteral(":/assets/no-such-policy.md"));
        state.load();
        QTRY_VERIFY(!state.errorText().isEmpty());
        QVERIFY(state.errorText().startsWith(QStringLiteral("无法加载隐私政策：")));
        // Being longer than the prefix shows that some reason follows it.
        QVERIFY(state.errorText().size() > QStringLiteral("无法加载隐私政策：").size());
        QVERIFY(!state.loaded());
    }

    // The state is deleted while its load may still be pending; the 100 ms wait gives any late
    // completion the chance to run, and it must print no warning.
    void privacyClosedBeforeTheLoadEndsIsHarmless() {
        WarningGuard guard;
        auto* state = new PrivacyPageState;
        state->load();
        delete state;
        QTest::qWait(100);
        QCOMPARE(guard.warnings(), QStringList());
    }
};

QTEST_MAIN(InfoScreensTest)
#include "test_info_screens.moc"
