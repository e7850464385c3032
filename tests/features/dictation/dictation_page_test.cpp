// The dictation screen offscreen: what it shows in every state of the
// pipeline, and its controls driven with the mouse.

#include "dictation_rig.h"
#include "features/dictation/dictation_page_state.h"
#include "support/qml_harness.h"
#include "support/warning_guard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

using Response = ScriptedHttpServer::Response;

namespace {

const QByteArray kRecognition = R"({"raw_text":"嗯 明天 三点 开会","provider":"mock"})";
const QByteArray kPolish =
    R"({"polished":"明天三点开会。","changes":["删除语气词","补全标点"],"provider":"rules"})";
const QString kIdleHint = QStringLiteral("按住说话 · 真录音上传");

// Returns a copy of the answer held back by 800 ms, so a row can read the screen while that
// request is still in flight, for example while polishing runs after recognition has come back.
Response slow(Response response) {
    response.delay = std::chrono::milliseconds(800);
    return response;
}

/// What one state looks like.
struct Look {
    // The exact status text expected; every row sets it because it has no default.
    QString status;
    bool spinner = false;
    // Defaults to true because nothing has been recognized on a fresh screen; every row with a
    // result, an error or a retry sets it to false.
    bool emptyState = true;
    bool errorBox = false;
    QString retry; ///< the retry button's label; empty = hidden
    bool retryEnabled = false;
    // Checked through both "retryRecognitionButton" and "pendingRecordings", which must be shown
    // or hidden together.
    bool kept = false; ///< the recording was kept: "重新识别" and the list of waiting recordings
    bool recognized = false;
    bool polished = false;
    // Number of change chips expected; the "done" row expects 2 because kPolish lists two changes.
    int chips = 0;
    bool copy = false;
    // Resting diameter of the microphone button; the rows "requesting microphone" and "listening"
    // expect 100.
    int diameter = 88;
    // Chooses which of the two face colours eachState expects on "micFace".
    bool danger = false;
    QString icon = QStringLiteral("mic_none");
    QString hint = kIdleHint;
};

} // namespace

Q_DECLARE_METATYPE(Look)

class DictationPageTest : public QObject {
    Q_OBJECT

private:
    // Dereferences the root's "pageState" property at once, so every page these tests load must
    // expose that property as a DictationPageState pointer.
    static DictationPageState& stateOf(QmlHarness& harness) {
        return *harness.root()->property("pageState").value<DictationPageState*>();
    }

    /// A point of the microphone's square that lies outside its circle.
    static QPoint micCorner(QmlHarness& harness) {
        // Local (3, 3) sits near the top-left corner of the button's square, so presses land there
        // and the tests depend on the whole square reacting, not just the round face.
        return harness.find("micButton")->mapToScene(QPointF(3, 3)).toPoint();
    }

    static void press(QmlHarness& harness) {
        // Presses at a scene point computed anew on each call, so it keeps following the button as
        // its size changes between 88 and 100.
        QTest::mousePress(&harness.view(), Qt::LeftButton, {}, micCorner(harness));
    }
    static void release(QmlHarness& harness) {
        QTest::mouseRelease(&harness.view(), Qt::LeftButton, {}, micCorner(harness));
    }

    /// Holds the button with the mouse until the recorder runs, releases, and
    /// waits for the sequence to end.
    static bool dictate(QmlHarness& harness) {
        DictationPageState& state = stateOf(harness);
        press(harness);
        // Waits up to qWaitFor's default of 5 seconds; a recorder that never starts makes dictate
        // return false without releasing the button.
        if (!QTest::qWaitFor([&] { return state.listening(); })) {
            return false;
        }
        release(harness);
        // The result is true only if processing has ended within the timeout, whether it ended in
        // success or in failure.
        return QTest::qWaitFor([&] { return !state.processing(); });
    }

    static bool shown(QmlHarness& harness, const char* name) {
        QQuickItem* item = harness.find(name);
        // A missing item counts as hidden instead of failing the lookup, so rows can expect
        // optional parts to be absent.
        return item && item->isVisible();
    }

    /// The settings dialog lives in the window's overlay, outside the page's items.
    static QObject* dialogPart(QmlHarness& harness, const char* name) {
        return harness.root()->findChild<QObject*>(name);
    }

    static QString textOf(QmlHarness& harness, const char* name) {
        // Reads the "text" property without a null check, so callers must name an item that exists
        // in the page.
        return harness.find(name)->property("text").toString();
    }

private Q_SLOTS:
    // Runs before every test function; clearing the clipboard lets a later comparison prove the
    // page wrote to it again.
    void init() { QGuiApplication::clipboard()->clear(); }

    // Each row of the screen's state table, reached through the mouse and the
    // backend's answers ("hold" keeps the recorder starting, "holdStop" keeps
    // it stopping, "settle" waits for the sequence to end).
    void eachState_data() {
        QTest::addColumn<QList<Response>>("answers");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<Look>("look");

        // One full successful pass: the recognition answer, then the polish answer, used in that
        // order by the scripted server.
        const QList<Response> dictation{Response::json(200, kRecognition), Response::json(200, kPolish)};
        // Recognition succeeds and polishing is refused with 503, leaving a recognized text and a
        // failed polish.
        const QList<Response> polishFails{Response::json(200, kRecognition),
                                          Response::json(503, R"({"detail":"busy"})")};
        Look done{.status = "完成 · 引擎 rules",
                  .emptyState = false,
                  .recognized = true,
                  .polished = true,
                  .chips = 2,
                  .copy = true};

        // No answers and no steps, so the look is the freshly loaded page with only the status
        // changed from the defaults.
        QTest::newRow("first opened")
            << QList<Response>{} << QStringList{} << Look{.status = "按住下方按钮开始口述"};
        // "hold" closes the start gate before the press, so the recorder never starts and the
        // screen stays in its request state.
        QTest::newRow("requesting microphone")
            << dictation << QStringList{"hold", "press"}
            << Look{.status = "正在请求麦克风…", .diameter = 100, .danger = true};
        QTest::newRow("listening") << dictation << QStringList{"press"}
                                   << Look{.status = "聆听中…松开结束",
                                           .diameter = 100,
                                           .danger = true,
                                           .icon = "mic",
                                           .hint = "松开结束并上传"};
        // "holdStop" keeps the recorder from stopping, so after release the page stays in
        // processing and no request reaches the server.
        QTest::newRow("processing") << dictation << QStringList{"holdStop", "press", "release"}
                                    << Look{.status = "正在处理录音…",
                                            .spinner = true,
                                            .icon = "hourglass_empty",
                                            .hint = "处理中，请稍候…"};
        // Only polishing is slowed, so the "recognized" step catches the window where the raw text
        // is shown and the status names the ASR provider "mock".
        QTest::newRow("processing, recognition back")
            << QList<Response>{Response::json(200, kRecognition), slow(Response::json(200, kPolish))}
            << QStringList{"press", "release", "recognized"}
            << Look{.status = "正在润色…（ASR: mock）",
                    .spinner = true,
                    .emptyState = false,
                    .recognized = true,
                    .icon = "hourglass_empty",
                    .hint = "处理中，请稍候…"};
        QTest::newRow("done") << dictation << QStringList{"press", "release", "settle"} << done;
        // Raw text made only of spaces counts as empty: the recognized section is shown together
        // with the error box, and no retry is offered.
        QTest::newRow("empty result")
            << QList<Response>{Response::json(200, R"({"raw_text":"  ","provider":"mock"})")}
            << QStringList{"press", "release", "settle"}
            << Look{.status = "识别结果为空", .emptyState = false, .errorBox = true, .recognized = true};
        // A 500 keeps the recording, so the controls for recognizing again and the list of waiting
        // recordings appear.
        QTest::newRow("failed, recording kept")
            << QList<Response>{Response::json(500, "Internal Server Error")}
            << QStringList{"press", "release", "settle"}
            << Look{.status = "失败", .emptyState = false, .errorBox = true, .kept = true};
        // A 422 shows the retry button with its label but leaves it disabled, since retryEnabled
        // keeps its default of false.
        QTest::newRow("failed, audio refused")
            << QList<Response>{Response::json(422, R"({"detail":"bad audio"})")}
            << QStringList{"press", "release", "settle"}
            << Look{.status = "失败", .emptyState = false, .errorBox = true, .retry = "请重新按住口述"};
        QTest::newRow("failed after recognition") << polishFails << QStringList{"press", "release", "settle"}
                                                  << Look{.status = "失败",
                                                          .emptyState = false,
                                                          .errorBox = true,
                                                          .retry = "重试润色",
                                                          .retryEnabled = true,
                                                          .recognized = true};
        // The third answer is slow, so the screen is read while the retried polish is still
        // running.
        QTest::newRow("retrying polish")
            << (polishFails + QList<Response>{slow(Response::json(200, kPolish))})
            << QStringList{"press", "release", "settle", "retry"}
            << Look{.status = "正在重试润色…",
                    .spinner = true,
                    .emptyState = false,
                    .recognized = true,
                    .icon = "hourglass_empty",
                    .hint = "处理中，请稍候…"};
        QTest::newRow("cancelled") << dictation << QStringList{"press", "cancel"} << Look{.status = "已取消"};
        // Two passes of answers are queued; the second press is cancelled while listening, so even
        // after a finished result the screen returns to its cancelled look.
        QTest::newRow("cancelled after a result")
            << (dictation + dictation) << QStringList{"press", "release", "settle", "press", "cancel"}
            << Look{.status = "已取消"};
    }

    void eachState() {
        QFETCH(QList<Response>, answers);
        QFETCH(QStringList, steps);
        QFETCH(Look, look);

        WarningGuard guard;
        DictationRig rig;
        // Answers are queued before the page loads, so the server replies to requests in exactly
        // this order.
        for (const Response& answer : answers) {
            rig.server.enqueue(answer);
        }
        QmlHarness harness(rig.overrides());
        QVERIFY2(harness.load("features/dictation/DictationPage.qml"), qPrintable(harness.errors()));
        DictationPageState& state = stateOf(harness);

        for (const QString& step : steps) {
            if (step == "hold") {
                rig.recorder.startGate.closed = true;
            } else if (step == "holdStop") {
                rig.recorder.stopGate.closed = true;
            } else if (step == "press") {
                press(harness);
                // With the start gate closed the recorder never reaches listening, so waiting for
                // it would only time out.
                if (!rig.recorder.startGate.closed) {
                    QTRY_VERIFY(state.listening());
                }
            } else if (step == "release") {
                release(harness);
            } else if (step == "settle") {
                QTRY_VERIFY(!state.processing());
            } else if (step == "recognized") {
                QTRY_VERIFY(!state.recognizedText().isEmpty());
            } else if (step == "retry") {
                harness.click(harness.find("retryButton"));
            } else if (step == "cancel") {
                // Cancels through the state object directly, then releases so no mouse button
                // stays held into the checks.
                state._onCancel();
                release(harness);
            }
        }

        QCOMPARE(textOf(harness, "statusText"), look.status);
        QCOMPARE(shown(harness, "statusSpinner"), look.spinner);
        // The cancel-processing button must appear exactly when the spinner does.
        QCOMPARE(shown(harness, "cancelProcessingButton"), look.spinner); // while processing
        // These two are waited for rather than read once, so they may catch up after the status
        // text has changed.
        QTRY_COMPARE(shown(harness, "retryRecognitionButton"), look.kept);
        QTRY_COMPARE(shown(harness, "pendingRecordings"), look.kept);
        QCOMPARE(shown(harness, "emptyState"), look.emptyState);
        QCOMPARE(shown(harness, "errorBox"), look.errorBox);
        QCOMPARE(shown(harness, "retryButton"), !look.retry.isEmpty());
        if (!look.retry.isEmpty()) {
            QCOMPARE(textOf(harness, "retryButton"), look.retry);
            QCOMPARE(harness.find("retryButton")->isEnabled(), look.retryEnabled);
        }
        QCOMPARE(shown(harness, "recognizedSection"), look.recognized);
        QCOMPARE(shown(harness, "polishedSection"), look.polished);
        QCOMPARE(harness.find("changeChips")->childItems().size() - 1,
                 look.chips); // the Repeater is a child too
        QCOMPARE(shown(harness, "copyButton"), look.copy);
        QQuickItem* mic = harness.find("micButton");
        // Width is waited for while height is read directly after it, so both must have reached
        // the diameter by then.
        QTRY_COMPARE(mic->width(), qreal(look.diameter));
        QCOMPARE(mic->height(), qreal(look.diameter));
        QTRY_COMPARE(harness.find("micFace")->property("color").value<QColor>(),
                     look.danger ? QColor(0xFFE11D48) : QColor(0xFFFA7C20));
        QCOMPARE(textOf(harness, "micIcon"), look.icon);
        QCOMPARE(textOf(harness, "hintText"), look.hint);

        // Let whatever is still running finish before the screen goes.
        rig.recorder.startGate.open();
        rig.recorder.stopGate.open();
        QTRY_VERIFY_WITH_TIMEOUT(!state.processing(), 5000);
        QVERIFY2(guard.warnings().isEmpty(), qPrintable(guard.warnings().join('\n')));
    }

    void thePolishedTextGoesToTheClipboardWhenDoneAndOnCopy() {
        WarningGuard guard;
        DictationRig rig;
        // Makes the page write to the real system clipboard that this test reads back.
        rig.useClipboard = true;
        // The polished text carries leading spaces and a trailing newline, and both clipboard
        // checks expect it unchanged, not trimmed.
        rig.answerDictation(kRecognition, R"({"polished":"  明天三点开会。\n","provider":"rules"})");
        QmlHarness harness(rig.overrides());
        QVERIFY(harness.load("features/dictation/DictationPage.qml"));
        DictationPageState& state = stateOf(harness);
        // Before any result no copy message is shown; after completion it appears without a click.
        QVERIFY(!shown(harness, "copyMessage"));

        QVERIFY(dictate(harness));
        QTRY_VERIFY(shown(harness, "copyButton"));
        // Copied as soon as it is done; the button copies it again later.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), "  明天三点开会。\n");
        QCOMPARE(textOf(harness, "copyMessage"), "已复制，可粘贴到其他 App");

        // The clipboard is cleared before each click, so each comparison proves that click copied
        // the text again.
        for (int press = 0; press < 2; ++press) {
            QGuiApplication::clipboard()->clear();
            harness.click(harness.find("copyButton"));
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), "  明天三点开会。\n");
            QVERIFY(shown(harness, "copyMessage"));
            QCOMPARE(textOf(harness, "copyMessage"), "已复制，可粘贴到其他 App");
        }
        QVERIFY2(guard.warnings().isEmpty(), qPrintable(guard.warnings().join('\n')));
    }

    void disabledRetryDoesNothing() {
        DictationRig rig;
        // Only one answer is queued; a 422 yields the disabled "请重新按住口述" retry.
        rig.server.enqueue(Response::json(422, R"({"detail":"bad audio"})"));
        QmlHarness harness(rig.overrides());
        QVERIFY(harness.load("features/dictation/DictationPage.qml"));
        DictationPageState& state = stateOf(harness);
        QVERIFY(dictate(harness));
        QTRY_VERIFY(shown(harness, "retryButton"));

        // The click is handled at once: a retry would show its status now.
        harness.click(harness.find("retryButton"));
        // Only the recognition request ever reached the server, so the click sent nothing.
        QCOMPARE(rig.server.requests().size(), 1);
        QCOMPARE(state.status(), "失败");
    }

    void longTextsScrollWhileTheButtonStaysPut() {
        DictationRig rig;
        // Seven characters repeated 400 times gives 2800 characters, enough to overflow the result
        // area.
        const QString longText = QString("很长的一句话，").repeated(400);
        const QByteArray longPolish = "{\"polished\":\"" + longText.toUtf8() + "\",\"provider\":\"rules\"}";
        // The first round is normal and the second returns the long text; the answers are queued
        // in that order.
        rig.answerDictation(kRecognition, kPolish);
        rig.answerDictation("{\"raw_text\":\"" + longText.toUtf8() + "\"}", longPolish);
        QmlHarness harness(rig.overrides());
        QVERIFY(harness.load("features/dictation/DictationPage.qml"));
        DictationPageState& state = stateOf(harness);
        QQuickItem* mic = harness.find("micButton");

        for (int round = 0; round < 2; ++round) {
            QVERIFY(dictate(harness));
            // After each round the button must be back at its resting diameter of 88 before the
            // next round or the layout checks.
            QTRY_COMPARE(mic->width(), 88.0);
        }
        const qreal micY = mic->mapToScene({0, 0}).y();
        // The button's bottom edge must lie inside the view even with the long result loaded.
        QVERIFY(micY + mic->height() < harness.view().height());
        auto* scroller = harness.find("resultScroller");
        // The content must be over three times the scroller's height, so scrolling by 1000 is
        // possible.
        QVERIFY(scroller->property("contentHeight").toReal() > 3 * scroller->height());

        // Scrolling moves the texts, not the button.
        scroller->setProperty("contentY", 1000);
        QCOMPARE(mic->mapToScene({0, 0}).y(), micY);
    }

    /// While listening, the ring around the button follows the recorder's own
    /// level, and a microphone that hears nothing for 3 seconds is pointed out.
    void levelRingAndSilenceHint() {
        DictationRig rig;
        WarningGuard guard;
        QmlHarness harness(rig.overrides());
        QVERIFY2(harness.load("features/dictation/DictationPage.qml"), qPrintable(harness.errors()));
        DictationPageState& state = stateOf(harness);
        QQuickItem* ring = harness.find("levelRing");
        QVERIFY(!ring->isVisible());

        // Set before the press, so the recorder reports this peak as soon as listening starts.
        rig.recorder.peak = 0.5F;
        press(harness);
        QTRY_VERIFY(state.listening());
        QVERIFY(ring->isVisible());
        // Waited for because the ring's level follows the recorder's reports over time, not at
        // once.
        QTRY_VERIFY(ring->property("level").toDouble() > 0.8);
        const qreal loudWidth = ring->width();
        QCOMPARE(textOf(harness, "hintText"), QStringLiteral("松开结束并上传"));

        rig.recorder.peak = 0;
        // A silent peak must shrink the ring below its loud width; the silence hint then has up to
        // 8 seconds to appear.
        QTRY_VERIFY(ring->width() < loudWidth);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(harness, "hintText"), QStringLiteral("没有听到声音，请检查麦克风"),
                                  8000);
        // Any nonzero peak brings the normal listening hint back.
        rig.recorder.peak = 0.2F;
        QTRY_COMPARE(textOf(harness, "hintText"), QStringLiteral("松开结束并上传"));

        // Answers are queued only now, since no request is made until release.
        rig.answerDictation(kRecognition, kPolish);
        release(harness);
        QTRY_VERIFY(!state.processing());
        QVERIFY(!ring->isVisible());
        // After processing the shared input level must be back to exactly zero, not just hidden
        // with the ring.
        QCOMPARE(state.inputLevel()->level(), 0.0);
        QCOMPARE(guard.warnings(), QStringList());
    }

    void permanentRefusalLeadsToTheSystemSettings() {
        WarningGuard guard;
        DictationRig rig;
        // The permission rig answers every request as permanently denied.
        rig.permission.answer = PermissionStatus::PermanentlyDenied;
        QmlHarness harness(rig.overrides());
        QVERIFY(harness.load("features/dictation/DictationPage.qml"));
        press(harness);
        // The dialog opens while the button is still held; release comes only after that.
        QTRY_VERIFY(dialogPart(harness, "settingsDialog")->property("opened").toBool());
        release(harness);
        QCOMPARE(textOf(harness, "errorText"), "麦克风权限被永久拒绝，请到系统设置中开启后重试。");

        // The dialog's button is found through the root's children, then cast so the harness can
        // click it.
        harness.click(qobject_cast<QQuickItem*>(dialogPart(harness, "settingsOpen")));
        QTRY_VERIFY(!dialogPart(harness, "settingsDialog")->property("visible").toBool());
        // Opening the system settings must happen exactly once per click.
        QTRY_COMPARE(rig.permission.settingsOpened, 1);
        QCOMPARE(textOf(harness, "statusText"), "无法录音");
        QVERIFY2(guard.warnings().isEmpty(), qPrintable(guard.warnings().join('\n')));
    }
};

// Provides main, which runs each private slot as a test and calls init before each one.
QTEST_MAIN(DictationPageTest)
#include "dictation_page_test.moc"
