// The workbench screen offscreen: its breakpoints, and a run through it by
// clicks, against the scripted backend at the production poll interval.

#include "box_store/box_store.h"
#include "features/workbench/workbench_page_state.h"
#include "services/local_store.h"
#include "support/fake_save_dialog.h"
#include "support/qml_harness.h"
#include "support/scripted_http_server.h"
#include "support/wait_for_task.h"
#include "support/warning_guard.h"
#include "theme/palette.h"
#include "workbench_fixture.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using Response = ScriptedHttpServer::Response;

namespace {

/// A store of its own where finished runs are saved, and the workbench
/// fixture's registry overrides that use it.
struct StoreRig {
    // The members are built in declaration order, so boxes is built before store, which is
    // constructed from it; swapping the two declarations would build store on an unbuilt BoxStore.
    explicit StoreRig(const QString& folder)
        : boxes(folder)
        , store(boxes) {
        // The store's init task is waited on here, so every test that receives the rig gets a
        // store that has already finished initialising.
        waitForTask(store.init());
    }
    // Starts from the workbench fixture's overrides and replaces only localStore; everything else
    // (backend URL, recorder, dialog, kept directory) stays as the fixture makes it.
    ServiceRegistry::Overrides overrides(const QString& baseUrl, RecorderScript& recorder,
                                         DialogScript& dialog, const QString& keptDirectory) {
        ServiceRegistry::Overrides made = workbenchOverrides(baseUrl, recorder, dialog, keptDirectory);
        // The lambda captures this, so the rig must outlive any harness given these overrides;
        // both tests declare the rig before the harness, so it is destroyed after it.
        made.localStore = [this]() -> LocalStore& {
            return store;
        };
        return made;
    }

    BoxStore boxes;
    LocalStore store;
};

/// The page's column leaves this much beside the rows.
constexpr int kSideMargins = 32;

// A missing item yields a "<missing name>" marker instead of an empty string, so a failed
// comparison names the absent object rather than showing a blank value.
QString textOf(QmlHarness& harness, const char* name) {
    QObject* item = harness.find<QObject>(QLatin1String(name));
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

// An item that cannot be found counts as not shown, so a negative check passes both for hidden
// items and for items the page never created.
bool shown(QmlHarness& harness, const char* name) {
    QQuickItem* item = harness.find(QLatin1String(name));
    return item && item->isVisible();
}

} // namespace

// Each slot builds its own warning guard, harness and scripted services, so no page, server queue
// or store is shared between cases.
class WorkbenchPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows sit on both sides of two thresholds: controls go side by side from 520, and results
    // from 640; 519 and 639 are the last widths below each.
    void breakpoints_data() {
        QTest::addColumn<int>("available"); // width of the rows
        QTest::addColumn<bool>("controlsSideBySide");
        QTest::addColumn<bool>("resultsSideBySide");
        QTest::newRow("519") << 519 << false << false;
        QTest::newRow("520") << 520 << true << false;
        QTest::newRow("639") << 639 << true << false;
        QTest::newRow("640") << 640 << true << true;
    }
    // The window is the row width plus kSideMargins, so for the 519 row the page loads at 551 ×
    // 900 and controlRow is expected to be exactly 519 wide.
    void breakpoints() {
        QFETCH(int, available);
        QFETCH(bool, controlsSideBySide);
        QFETCH(bool, resultsSideBySide);

        WarningGuard guard;
        QmlHarness harness;
        QVERIFY2(harness.load(QStringLiteral("features/workbench/WorkbenchPage.qml"),
                              QSize(available + kSideMargins, 900)),
                 qPrintable(harness.errors()));
        // This equality confirms that kSideMargins matches what the page's column really takes; if
        // the margins change, every row's widths below are off.
        QCOMPARE(harness.find("controlRow")->width(), qreal(available));
        QVERIFY(!harness.find("titleLine")->property("truncated").toBool()); // room for the whole title

        QQuickItem* start = harness.find("startRecordCard");
        QQuickItem* import = harness.find("importAudioCard");
        if (controlsSideBySide) {
            QCOMPARE(start->y(), import->y());
            QCOMPARE(start->height(), import->height());
            // Side by side, the start card is 1.5 times as wide as the import card, within one
            // percent.
            QVERIFY(qAbs(start->width() / import->width() - 1.5) < 0.01);
            // Strictly greater, so the cards neither overlap nor touch.
            QVERIFY(import->x() > start->x() + start->width());
        } else {
            QCOMPARE(start->width(), qreal(available));
            QCOMPARE(import->width(), qreal(available));
            QVERIFY(import->y() > start->y() + start->height());
        }

        QQuickItem* transcript = harness.find("transcriptCard");
        QQuickItem* summary = harness.find("summaryCard");
        if (resultsSideBySide) {
            QCOMPARE(transcript->y(), summary->y());
            QCOMPARE(transcript->width(), summary->width());
            QVERIFY(summary->x() > transcript->x() + transcript->width());
        } else {
            QCOMPARE(transcript->width(), qreal(available));
            QVERIFY(summary->y() > transcript->y() + transcript->height());
        }
        // Any warning printed while loading or laying out the page fails the row, and all
        // collected warnings are printed as the message.
        QVERIFY2(guard.warnings().isEmpty(), qPrintable(guard.warnings().join(u'\n')));
    }

    // One page goes through an import, a cancelled recording and a failed recording, in that
    // order: the server's queued answers are consumed in sequence and its last answer keeps
    // repeating, which the third part relies on. No poll timing is set, so the production interval
    // applies, hence the 5-second waits.
    void runThroughTheScreen() {
        WarningGuard guard;
        ScriptedHttpServer server;
        RecorderScript recorder;
        DialogScript dialog;
        QTemporaryDir dir;
        // Declared before the harness, so the store outlives the page that uses it.
        StoreRig stored(dir.filePath(QStringLiteral("store")));
        ServiceRegistry::Overrides overrides =
            stored.overrides(server.baseUrl(), recorder, dialog, dir.filePath(QStringLiteral("kept")));
        QmlHarness harness(std::move(overrides));
        QVERIFY2(harness.load(QStringLiteral("features/workbench/WorkbenchPage.qml"), QSize(700, 1100)),
                 qPrintable(harness.errors()));
        // The page's state object is read from the root's pageState property; later steps wait on
        // its recording() flag rather than on the UI alone.
        auto* state = harness.root()->property("pageState").value<WorkbenchPageState*>();
        QVERIFY(state);

        // Idle.
        QCOMPARE(textOf(harness, "statusHeadline"), QStringLiteral("● 空闲 · 点击开始或导入音频"));
        QVERIFY(!shown(harness, "statusRightColumn"));
        QVERIFY(!shown(harness, "cancelRecording"));
        QVERIFY(!shown(harness, "runName") && !shown(harness, "errorLine"));
        QCOMPARE(harness.find("importAudioCard")->opacity(), 1.0);

        // An import: busy while the backend summarises, then done.
        server.enqueue(Response::json(200, R"({"id":"s1"})"));
        // Three answers in order: the upload's session id, a poll still summarising, then a ready
        // poll. The transcript holds only whitespace, and the summary has surrounding spaces and a
        // newline.
        server.enqueue(
            Response::json(200, R"({"status":"summarizing","transcript":" \n ","summary":" 要点 \n"})"));
        server.enqueue(Response::json(200, R"({"status":"ready","transcript":" \n ","summary":" 要点 \n"})"));
        // Queues the file the next opened dialog returns, so the import tap proceeds without a
        // real dialog.
        dialog.choose(QStringLiteral("a.m4a"), "audio");
        harness.click(harness.find("importTap"));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(harness, "progressStatus"), QStringLiteral("正在生成纪要…"), 5000);
        QCOMPARE(textOf(harness, "statusHeadline"), QStringLiteral("● 处理中…"));
        QCOMPARE(textOf(harness, "progressTop"), QStringLiteral("82%"));
        // The bar's value and the "82%" label come from the same summarising stage.
        QCOMPARE(harness.find("progressBar")->property("value").toDouble(), 0.82);
        QVERIFY(shown(harness, "statusRightColumn") && !shown(harness, "elapsedLarge"));
        // The run is named by the file, never by the backend's session id.
        QCOMPARE(textOf(harness, "runName"), QStringLiteral("a.m4a"));
        QCOMPARE(harness.find("importAudioCard")->opacity(), 0.45);
        // Both taps while busy must do nothing: the recorder gets no call and the dialog count
        // stays at the single open from the import.
        harness.click(harness.find("startRecordTap")); // no action while busy
        harness.click(harness.find("importTap"));
        QVERIFY(recorder.calls.isEmpty());
        QCOMPARE(dialog.opens, 1);

        QTRY_COMPARE_WITH_TIMEOUT(textOf(harness, "statusHeadline"), QStringLiteral("● 完成"), 5000);
        QVERIFY(!shown(harness, "statusRightColumn"));
        // A blank transcript shows the placeholder and cannot be copied.
        QVERIFY(textOf(harness, "transcriptCardBody").contains(QStringLiteral("（转写完成后显示）")));
        QVERIFY(!harness.find("transcriptCardCopy")->isEnabled());
        QVERIFY(textOf(harness, "summaryCardBody").contains(QStringLiteral("要点")));
        harness.click(harness.find("summaryCardCopy"));
        // The clipboard receives the summary exactly as the backend sent it, spaces and newline
        // included, not the trimmed text on the card.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral(" 要点 \n"));
        QVERIFY(shown(harness, "copyMessage"));
        QCOMPARE(textOf(harness, "copyMessage"), QStringLiteral("已复制纪要"));

        // A recording, cancelled.
        recorder.content.clear(); // a cancelled recording leaves its file
        QVERIFY(!shown(harness, "levelBar"));
        // With a peak of 0.3 the bar is expected to exceed 0.8, so the bar shows a mapping of the
        // recorder's peak, not the raw value.
        recorder.peak = 0.3F;
        harness.click(harness.find("startRecordTap"));
        QTRY_VERIFY(state->recording());
        // The recorder's own level, live on the card.
        QVERIFY(shown(harness, "levelBar"));
        QTRY_VERIFY(harness.find("levelBar")->property("level").toDouble() > 0.8);
        QVERIFY(!shown(harness, "silenceHint"));
        QCOMPARE(textOf(harness, "statusHeadline"), QStringLiteral("● 录音进行中…"));
        // The run name during a recording is "录音" followed by two two-digit fields separated by a
        // colon.
        QVERIFY(QRegularExpression(QStringLiteral("^录音 \\d\\d:\\d\\d$"))
                    .match(textOf(harness, "runName"))
                    .hasMatch());
        QCOMPARE(harness.find("startRecordCard")->property("fill").value<QColor>(),
                 Palette::color(Palette::danger));
        QVERIFY(shown(harness, "elapsedLarge"));
        // During a recording the progress label repeats the elapsed-time readout, and the bar
        // switches to indeterminate with no stage text.
        QCOMPARE(textOf(harness, "progressTop"), textOf(harness, "elapsedLarge"));
        QVERIFY(harness.find("progressBar")->property("indeterminate").toBool());
        QVERIFY(!shown(harness, "progressStatus"));
        QCOMPARE(harness.find("importAudioCard")->opacity(), 0.45);
        harness.click(harness.find("importTap"));
        // Still one open: import is blocked while recording, as it was while busy.
        QCOMPARE(dialog.opens, 1);
        harness.click(harness.find("cancelRecording"));
        QTRY_COMPARE(textOf(harness, "statusHeadline"), QStringLiteral("● 已取消录音"));
        QVERIFY(!shown(harness, "cancelRecording"));

        // A recording stopped by a second tap; the server still repeats its
        // last answer, which has no session id.
        recorder.content = "m4a";
        harness.click(harness.find("startRecordTap"));
        QTRY_VERIFY(state->recording());
        // The second tap stops the recording; the upload then gets the repeated ready answer,
        // which has no id, and the run fails with that reason.
        harness.click(harness.find("startRecordTap"));
        QTRY_COMPARE(textOf(harness, "statusHeadline"), QStringLiteral("● 失败"));
        QVERIFY(shown(harness, "errorLine"));
        QVERIFY(textOf(harness, "errorLine").contains(QStringLiteral("服务器未返回会话 id")));
        QCOMPARE(harness.find("errorLine")->property("color").value<QColor>(),
                 Palette::color(Palette::danger));
        // The cancel also counts as a stop, so two recordings make four recorder calls.
        QCOMPARE(recorder.calls, (QStringList{"start", "stop", "start", "stop"}));
        // Its audio was kept: it can be uploaded again or discarded.
        QTRY_VERIFY(shown(harness, "reuploadButton"));
        QTRY_COMPARE(textOf(harness, "pendingHeadline"), QStringLiteral("有 1 条录音尚未上传"));
        // Discarding the kept recording removes the pending list and its reupload button.
        harness.click(harness.find("discardRecordingButton"));
        QTRY_VERIFY(!shown(harness, "pendingRecordings"));
        QVERIFY(!shown(harness, "reuploadButton"));

        QVERIFY2(guard.warnings().isEmpty(), qPrintable(guard.warnings().join(u'\n')));
    }

    // The rows differ only in the segments array: with segment times the menu offers subtitle
    // formats, without them it hides them.
    void exportOfAFinishedRun_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("subtitles");

        QTest::newRow("with segment times")
            << QByteArray(
                   R"({"status":"ready","transcript":"你好。再见。","summary":"问候",)"
                   R"("segments":[{"start":0,"end":1.2,"text":"你好。"},{"start":1.2,"end":2.5,"text":"再见。"}]})")
            << true;
        QTest::newRow("without") << QByteArray(
                                        R"({"status":"ready","transcript":"你好。再见。","summary":"问候"})")
                                 << false;
    }
    // Polls are fast here, and the save dialog is replaced, so the export writes a real file into
    // the temporary directory.
    void exportOfAFinishedRun() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, subtitles);

        WarningGuard guard;
        ScriptedHttpServer server;
        RecorderScript recorder;
        DialogScript dialog;
        QTemporaryDir dir;
        StoreRig stored(dir.filePath(QStringLiteral("store")));
        ServiceRegistry::Overrides overrides =
            stored.overrides(server.baseUrl(), recorder, dialog, dir.filePath(QStringLiteral("kept")));
        const QString path = dir.filePath(QStringLiteral("meeting.srt"));
        FakeSaveDialog* saveDialog = nullptr;
        // The factory hands ownership of each dialog to the caller and keeps a non-owning pointer
        // for the checks; it stays null until the page asks for a dialog, which is why the wait
        // below tests it first.
        overrides.saveFileDialog = [&saveDialog, path] {
            auto made = std::make_unique<FakeSaveDialog>(path);
            saveDialog = made.get();
            return made;
        };
        QmlHarness harness(std::move(overrides));
        QVERIFY2(harness.load(QStringLiteral("features/workbench/WorkbenchPage.qml"), QSize(700, 1100)),
                 qPrintable(harness.errors()));
        QVERIFY(!shown(harness, "workbenchExport")); // nothing to export yet
        // Only the finished run matters here, not the wait for it.
        harness.root()->property("pageState").value<WorkbenchPageState*>()->setPollTiming(kFastPolls);

        server.enqueue(Response::json(200, R"({"id":"s1"})"));
        // The first poll already answers ready, so a single poll finishes the run.
        server.enqueue(Response::json(200, answer));
        dialog.choose(QStringLiteral("周会.m4a"), "audio");
        harness.click(harness.find("importTap"));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(harness, "statusHeadline"), QStringLiteral("● 完成"), 5000);
        QVERIFY(shown(harness, "workbenchExport"));

        // The copied text is the file name without its extension, then the summary section, then
        // the transcript section, each separated by a blank line and the whole ending in a
        // newline.
        harness.click(harness.find("copyAll"));
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("周会\n\n纪要\n问候\n\n逐字稿\n你好。再见。\n"));
        QCOMPARE(textOf(harness, "copyMessage"), QStringLiteral("已复制全部"));

        harness.click(harness.find("exportRun"));
        auto* menu = harness.root()->findChild<QObject*>("exportRunMenu");
        QTRY_VERIFY(menu->property("opened").toBool());
        auto* srt = qobject_cast<QQuickItem*>(menu->findChild<QObject*>("exportRunAs_srt"));
        // Both subtitle entries follow the row's subtitles flag.
        QCOMPARE(srt->isVisible(), subtitles);
        QCOMPARE(qobject_cast<QQuickItem*>(menu->findChild<QObject*>("exportRunAs_vtt"))->isVisible(),
                 subtitles);
        if (subtitles) {
            harness.click(srt);
            QTRY_VERIFY(saveDialog && !saveDialog->asked.isEmpty());
            // The suggested name is the run name with .srt; the fake returns meeting.srt
            // regardless, and the message names the returned file.
            QCOMPARE(saveDialog->asked, QStringList{QStringLiteral("周会.srt")});
            QTRY_COMPARE(textOf(harness, "copyMessage"), QStringLiteral("已导出到 meeting.srt"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Each segment becomes a numbered cue with times in
            // hours:minutes:seconds,milliseconds, e.g. end 1.2 becomes 00:00:01,200, and each cue
            // ends with a blank line.
            QCOMPARE(QString::fromUtf8(file.readAll()),
                     QStringLiteral("1\n00:00:00,000 --> 00:00:01,200\n你好。\n\n2\n00:00:01,200 --> "
                                    "00:00:02,500\n再见。\n\n"));
        }
        QVERIFY2(guard.warnings().isEmpty(), qPrintable(guard.warnings().join(u'\n')));
    }
};

QTEST_MAIN(WorkbenchPageTest)
#include "workbench_page_test.moc"
