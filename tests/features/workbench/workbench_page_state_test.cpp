// The workbench's runs, driven through the registry against the scripted
// backend, a fake recorder and a fake open-file dialog.

#include "box_store/box_store.h"
#include "features/workbench/workbench_page_state.h"
#include "models/json_members.h"
#include "services/api_errors.h"
#include "services/audio_file_io.h"
#include "services/history_provider.h"
#include "services/local_store.h"
#include "support/scripted_http_server.h"
#include "support/wait_for_task.h"
#include "workbench_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;
using Response = ScriptedHttpServer::Response;
using Responses = QList<Response>;

// QTest data columns hold these values in QVariants. The Responses and PermissionStatus columns
// below therefore need Response and PermissionStatus registered with the meta-type system.
Q_DECLARE_METATYPE(Response)
Q_DECLARE_METATYPE(PermissionStatus)

namespace {

// Shorthand for a 200 answer with a JSON body. Most rows script the backend with these and use
// Response::json directly only for error codes.
Response ok(const char* body) {
    return Response::json(200, body);
}

// Expected error text for a failed request: the exception's textual form, such as "Exception: API
// 500: boom", placed between a fixed prefix and a retry hint.
QString failedWith(const QString& textualForm) {
    return QStringLiteral("请求失败：") + textualForm +
           QStringLiteral("\n若持续失败，请刷新页面或检查网络。");
}

/// The text a run shows for a backend answer whose "status" is a number.
QString wrongTypeText() {
    // Gets the expected message by provoking the same failure the run meets: reading "status" as a
    // string when it holds a number. That exception then goes through describeApiError, so the
    // test follows whatever that function writes. If reading does not throw, the result is an
    // empty string.
    try {
        (void)Json::readString(Json::parse(R"({"status":3})"), "status");
    } catch (...) {
        return describeApiError(std::current_exception());
    }
    return {};
}

/// The registry's services: the fakes, and a real store in a temporary directory.
ServiceRegistry::Overrides withStore(ServiceRegistry::Overrides overrides, LocalStore& store) {
    // Captures the store by reference, so the store must outlive every registry built from these
    // overrides. Workbench ensures this by declaring store before registry.
    overrides.localStore = [&store]() -> LocalStore& {
        return store;
    };
    return overrides;
}

/// A state over fakes and the scripted backend, with the status lines it went through.
struct Workbench {
    // Members are built in declaration order, and that order matters here. boxes needs dir, store
    // needs boxes, and storeOpen needs store. The registry needs the server's URL, the fakes and
    // the open store. They are destroyed in reverse, so state goes before the registry it points
    // to.
    QTemporaryDir dir;
    BoxStore boxes{dir.path()};
    LocalStore store{boxes};
    // The comma expression runs store.init() to completion during member initialisation, so the
    // store is open before the registry below is built. The flag itself is never read.
    bool storeOpen = (waitForTask(store.init()), true);
    ScriptedHttpServer server;
    RecorderScript recorder;
    DialogScript dialog;
    // Kept recordings go to a "kept" folder inside this bench's temporary directory, so each bench
    // starts without pending uploads.
    ServiceRegistry registry{
        withStore(workbenchOverrides(server.baseUrl(), recorder, dialog, dir.filePath(u"kept"_qs)), store)};
    // Held by pointer so tests can reset it to mimic the screen closing, or replace it with a
    // fresh state over the same registry and store.
    std::unique_ptr<WorkbenchPageState> state;
    // Each distinct status line in order. A status shown by several changed signals in a row
    // appears once.
    QStringList trail;

    explicit Workbench(PollTiming timing = kFastPolls)
        : state(std::make_unique<WorkbenchPageState>()) {
        // Timing is set before the registry, so the first run started by a test already polls at
        // the chosen pace.
        state->setPollTiming(timing);
        state->setRegistry(&registry);
        // Seeded with the idle status, because the first changed signal only comes once something
        // happens.
        trail << state->status();
        // The state is the context object, so the connection ends when a test resets the state.
        // The lambda then never reads a destroyed object.
        QObject::connect(state.get(), &WorkbenchPageState::changed, state.get(), [this] {
            if (trail.isEmpty() || trail.last() != state->status()) {
                trail << state->status();
            }
        });
    }

    /// Imports @p name with @p content; the backend answers @p answers in turn.
    void import(const QString& name, Responses answers, QByteArray content = "audio") {
        // Answers are enqueued in order: first the upload's, then one per request. The scripted
        // server keeps repeating its last answer once the queue is down to it.
        for (Response& answer : answers) {
            server.enqueue(std::move(answer));
        }
        // The fake dialog answers synchronously, so importFile has already started the upload by
        // the time it returns.
        dialog.choose(name, content);
        state->importFile();
    }

    // The first request is the upload, so its body is the JSON that was sent.
    [[nodiscard]] Json::Value uploaded() const { return Json::parse(server.requests().first().body); }
    // Every request after the upload counts as a poll. The clamp turns "no requests at all" into 0
    // instead of -1.
    [[nodiscard]] qsizetype polls() const { return std::max<qsizetype>(0, server.requests().size() - 1); }
};

// Waits up to five seconds for the state to be both idle and on one of the given end lines.
// Requiring both keeps an intermediate status or a still-busy state from passing. It returns false
// on timeout, which the callers' QVERIFY reports.
bool waitUntilIdle(const WorkbenchPageState& state, const QStringList& ends) {
    return QTest::qWaitFor([&] { return !state.busy() && ends.contains(state.status()); }, 5000);
}

// The status lines a run can stop on: done, done with a failed summary, failed, import failed,
// timed out and recording failed.
const QStringList kEnds{"完成", "转写完成（纪要部分失败）", "失败", "导入失败", "超时", "录音失败"};

} // namespace

class WorkbenchPageStateTest : public QObject {
    Q_OBJECT

    /// The cache folder of this test alone, so that what is left in the
    /// temporary recordings folder is this test's own.
    QTemporaryDir m_cache;

private Q_SLOTS:
    // Set before any test function runs, so every state and store created later in this process
    // sees the same cache folder.
    void initTestCase() { qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path())); }

    void productionTiming() {
        // Defaults apply when setPollTiming is never called: a poll every 2 s and a 180 s
        // deadline. By the bound checked in deadlineEndsTheRun, that allows at most 180/2 + 1 = 91
        // polls.
        QCOMPARE(WorkbenchPageState().pollTiming(), (PollTiming{.interval = 2s, .deadline = 180s}));
    }

    void importRuns_data() {
        QTest::addColumn<Responses>("answers"); // the upload's, then one per poll; the last repeats
        QTest::addColumn<QStringList>("trail"); // after "正在上传 a.mp3…"
        QTest::addColumn<QVariant>("error");    // null = none
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<int>("polls");

        // Every row that gets a session id uses s1. importRuns checks each poll against that
        // session's path.
        const Response id = ok(R"({"id":"s1"})");
        // The two lines every run with an id shows before its first poll answer. The last row has
        // no id and stops after the first of them.
        const QStringList uploaded{"上传并排队转写…", "转写中…"};

        // On "ready" the run ends without an error even when the answer carries one. The expected
        // error is a null QVariant, so hasError must be false.
        QTest::newRow("ready at the first poll, its error ignored")
            << Responses{id, ok(R"({"status":"ready","transcript":"全文","summary":"要点","error":"x"})")}
            << uploaded + QStringList{"完成"} << QVariant() << "全文"
            << "要点" << 1;
        QTest::newRow("partial_ready with an error")
            << Responses{id, ok(R"({"status":"partial_ready","transcript":"全文","error":"纪要失败"})")}
            << uploaded + QStringList{"转写完成（纪要部分失败）"} << QVariant("纪要失败") << "全文"
            << "" << 1;
        // With partial_ready, an empty error and a null error both end with no error at all. This
        // contrasts with "failed" below, where an empty error is kept and hasError is true.
        QTest::newRow("partial_ready with an empty error")
            << Responses{id, ok(R"({"status":"partial_ready","transcript":"全文","error":""})")}
            << uploaded + QStringList{"转写完成（纪要部分失败）"} << QVariant() << "全文"
            << "" << 1;
        QTest::newRow("partial_ready without error")
            << Responses{id, ok(R"({"status":"partial_ready","transcript":"全文","error":null})")}
            << uploaded + QStringList{"转写完成（纪要部分失败）"} << QVariant() << "全文"
            << "" << 1;
        QTest::newRow("failed with an empty error keeps it empty")
            << Responses{id, ok(R"({"status":"failed","error":""})")} << uploaded + QStringList{"失败"}
            << QVariant(QString("")) << ""
            << "" << 1;
        // A "failed" answer with no error field falls back to a fixed message.
        QTest::newRow("failed without error") << Responses{id, ok(R"({"status":"failed"})")}
                                              << uploaded + QStringList{"失败"} << QVariant("处理失败") << ""
                                              << "" << 1;
        // Unknown statuses are shown after a "状态：" prefix, and a missing status leaves that prefix
        // with nothing after it. Six poll answers follow the upload's, hence six polls.
        QTest::newRow("every label, then ready")
            << Responses{id,
                         ok(R"({"status":"queued"})"),
                         ok(R"({"status":"transcribing","transcript":"半"})"),
                         ok(R"({"status":"summarizing","transcript":"全文"})"),
                         ok(R"({"status":"processing","transcript":"全文","summary":"要"})"),
                         ok(R"({"transcript":"全文","summary":"要点"})"),
                         ok(R"({"status":"ready","transcript":"全文","summary":"要点"})")}
            << uploaded +
                   QStringList{"排队中…", "正在转写…", "正在生成纪要…", "状态：processing", "状态：", "完成"}
            << QVariant() << "全文"
            << "要点" << 6;
        // Each poll replaces the summary rather than merging. The second answer lacks "summary",
        // so the summary from the first is blanked.
        QTest::newRow("a poll without summary blanks it")
            << Responses{id, ok(R"({"status":"summarizing","transcript":"t","summary":"s"})"),
                         ok(R"({"status":"ready","transcript":"t"})")}
            << uploaded + QStringList{"正在生成纪要…", "完成"} << QVariant() << "t"
            << "" << 2;
        // A 500 ends the run on the first failing poll. Its "detail" goes into the message, and
        // the transcript from the earlier poll stays.
        QTest::newRow("a failing poll ends the run, keeping what came")
            << Responses{id, ok(R"({"status":"queued","transcript":"部分"})"),
                         Response::json(500, R"({"detail":"boom"})")}
            << uploaded + QStringList{"排队中…", "导入失败"}
            << QVariant(failedWith("Exception: API 500: boom")) << "部分"
            << "" << 2;
        QTest::newRow("a status of the wrong type")
            << Responses{id, ok(R"({"status":3})")} << uploaded + QStringList{"导入失败"}
            << QVariant(wrongTypeText()) << ""
            << "" << 1;
        // Without an id the run stops before polling. The 0 in the last column also stands for "no
        // session id" in importRuns.
        QTest::newRow("no session id")
            << Responses{ok(R"({"id":null})")} << QStringList{"上传并排队转写…", "导入失败"}
            << QVariant(failedWith("Exception: 服务器未返回会话 id")) << ""
            << "" << 0;
    }
    void importRuns() {
        QFETCH(Responses, answers);
        QFETCH(QStringList, trail);
        QFETCH(QVariant, error);
        QFETCH(QString, transcript);
        QFETCH(QString, summary);
        QFETCH(int, polls);

        Workbench bench;
        bench.import(QStringLiteral("a.mp3"), answers);
        QVERIFY(bench.state->busy());
        // Checked right after importFile returns, before any event loop runs. Upload and queue
        // status are reached synchronously.
        QCOMPARE(bench.state->status(), QStringLiteral("上传并排队转写…"));
        QVERIFY(waitUntilIdle(*bench.state, kEnds));

        // The trail always starts with the idle line and the upload line naming the file. The
        // row's trail follows.
        QCOMPARE(bench.trail, QStringList({"空闲 · 点击开始或导入音频", "正在上传 a.mp3…"}) + trail);
        QCOMPARE(bench.state->hasError(), !error.isNull());
        QCOMPARE(bench.state->error(), error.toString());
        QCOMPARE(bench.state->transcript(), transcript);
        QCOMPARE(bench.state->summary(), summary);
        // polls is 0 only in the row without an id, so it doubles as "a session id came back".
        QCOMPARE(bench.state->hasSessionId(), polls != 0);
        QCOMPARE(bench.state->sessionId(), polls != 0 ? QStringLiteral("s1") : QString());
        QCOMPARE(bench.polls(), polls);
        // Index 0 is the upload. Every later request must be a poll of session s1.
        for (qsizetype i = 1; i < bench.server.requests().size(); ++i) {
            QCOMPARE(bench.server.requests()[i].target, QByteArray("/v1/recording/sessions/s1"));
        }
    }

    void deadlineEndsTheRun() {
        // With a 300 ms deadline and 20 ms interval, the run times out quickly while the backend
        // keeps answering "queued".
        constexpr PollTiming timing{.interval = 20ms, .deadline = 300ms};
        Workbench bench(timing);
        QElapsedTimer clock;
        clock.start();
        bench.import(QStringLiteral("a.mp3"),
                     {ok(R"({"id":"s1"})"), ok(R"({"status":"queued","transcript":"部分"})")});
        QVERIFY(waitUntilIdle(*bench.state, kEnds));
        // 50 ms of slack below the 300 ms deadline, because timers may fire early.
        QVERIFY(clock.elapsed() >= 250); // Qt's timers may run a little early
        QCOMPARE(bench.trail.last(), QStringLiteral("超时"));
        QCOMPARE(bench.state->error(), QStringLiteral("处理超时，请稍后重试或缩短音频"));
        QCOMPARE(bench.state->transcript(), QStringLiteral("部分"));
        QVERIFY(bench.polls() >= 1);
        // At most 300/20 + 1 = 16 polls fit before the deadline: one per interval, plus one more
        // at the boundary.
        QVERIFY(bench.polls() <= timing.deadline / timing.interval + 1);
    }

    // Compressed audio (by its ending) goes up as it is; anything else is
    // re-encoded first, and what cannot be decoded is refused before any
    // upload, its temporary file gone.
    void importedUpload_data() {
        QTest::addColumn<QString>("name");
        // The extension is matched without regard to case, and webm is sent as audio/ogg. Every
        // other name is re-encoded first. The test content cannot be decoded, so those runs fail
        // before any upload.
        QTest::addColumn<QString>("mimeType"); // empty: re-encoded, and this content cannot be
        QTest::newRow("upper-case ending") << "Talk.MP3"
                                           << "audio/mpeg";
        QTest::newRow("m4a") << "会议.m4a"
                             << "audio/mp4";
        QTest::newRow("mp4") << "x.mp4"
                             << "audio/mp4";
        QTest::newRow("aac") << "x.AAC"
                             << "audio/aac";
        QTest::newRow("ogg") << "x.ogg"
                             << "audio/ogg";
        QTest::newRow("webm") << "a.webm"
                              << "audio/ogg";
        QTest::newRow("wav") << "x.wav"
                             << "";
        QTest::newRow("flac") << "x.FLAC"
                              << "";
        QTest::newRow("no extension") << "recording"
                                      << "";
        QTest::newRow("mp3 not at the end") << "a.mp3.bak"
                                            << "";
        QTest::newRow("empty name") << ""
                                    << "";
    }
    void importedUpload() {
        QFETCH(QString, name);
        QFETCH(QString, mimeType);

        Workbench bench;
        // The same content goes to every row. Only the name decides which path the run takes.
        bench.import(name, {ok(R"({"id":"s1"})"), ok(R"({"status":"ready"})")}, "ID3audio");
        QVERIFY(waitUntilIdle(*bench.state, kEnds));
        QCOMPARE(bench.state->importedName(), name);
        if (mimeType.isEmpty()) {
            QCOMPARE(bench.state->status(), QStringLiteral("导入失败"));
            QVERIFY2(bench.state->error().startsWith(QStringLiteral("无法转换音频：")),
                     qPrintable(bench.state->error()));
            // A refused re-encoding sends nothing and leaves no temporary file in the recordings
            // folder.
            QVERIFY(bench.server.requests().isEmpty());
            QCOMPARE(QDir(temporaryRecordingDirectory()).entryList(QDir::Files), QStringList());
            return;
        }
        QCOMPARE(bench.state->status(), QStringLiteral("完成"));

        const auto& request = bench.server.requests().first();
        QCOMPARE(request.method + ' ' + request.target, QByteArray("POST /v1/recording/process"));
        const Json::Value body = bench.uploaded();
        // Compressed audio is sent byte for byte, as the base64 of the test content.
        QCOMPARE(Json::readString(body, "audio_base64"), QStringLiteral("SUQzYXVkaW8="));
        QCOMPARE(Json::readString(body, "mime_type"), mimeType);
        QCOMPARE(Json::readString(body, "source"), QStringLiteral("imported_file"));
        // Imports carry no duration, and the file name becomes the title.
        QVERIFY(!body.contains("duration_ms"));
        QCOMPARE(Json::readOptionalString(body, "title"), std::optional(name));
    }

    void dialogOutcomes_data() {
        QTest::addColumn<bool>("dismissed");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QVariant>("error");
        // The dismissed row has no file. The other two rows choose b.mp3 with empty content; in
        // the last one the fake dialog also fails with "cannot read", which comes out as a
        // std::runtime_error.
        QTest::newRow("dismissed: the status line and the results stay")
            << true << QByteArray() << QString() << "转写完成（纪要部分失败）" << QVariant();
        QTest::newRow("empty file") << false << QByteArray() << QString() << "导入失败"
                                    << QVariant("无法读取文件内容（网页请允许读取文件，或换 Chrome）。");
        QTest::newRow("unreadable file")
            << false << QByteArray() << "cannot read"
            << "导入失败" << QVariant(failedWith("std::runtime_error: cannot read"));
    }
    void dialogOutcomes() {
        QFETCH(bool, dismissed);
        QFETCH(QByteArray, content);
        QFETCH(QString, failure);
        QFETCH(QString, status);
        QFETCH(QVariant, error);

        // A finished run first, so that clearing its results shows.
        Workbench bench;
        // A partial_ready run first leaves an error, transcript, summary and session id behind, so
        // the test can see whether the second import keeps or clears them.
        bench.import(QStringLiteral("a.mp3"),
                     {ok(R"({"id":"s1"})"), ok(R"({"status":"partial_ready","transcript":"t","summary":"s",
                                                  "error":"e"})")});
        QVERIFY(waitUntilIdle(*bench.state, kEnds));
        QVERIFY(bench.state->hasError() && bench.state->hasSessionId());
        const qsizetype requests = bench.server.requests().size();

        if (dismissed) {
            bench.dialog.file.reset();
        } else {
            bench.dialog.choose(QStringLiteral("b.mp3"), content);
        }
        bench.dialog.failure = failure;
        bench.state->importFile(); // the fake dialog answers at once
        // Two opens: the first import and this one. Even a dismissed or failing dialog counts as
        // opened.
        QCOMPARE(bench.dialog.opens, 2);
        QCOMPARE(bench.state->status(), status);
        // Dismissing the dialog keeps the previous run's results; a chosen file replaces them.
        QCOMPARE(bench.state->hasError(), dismissed || !error.isNull());
        QCOMPARE(bench.state->error(), dismissed ? u"e"_qs : error.toString());
        QCOMPARE(bench.state->transcript(), dismissed ? u"t"_qs : QString());
        QCOMPARE(bench.state->summary(), dismissed ? u"s"_qs : QString());
        QCOMPARE(bench.state->hasSessionId(), dismissed);
        QVERIFY(!bench.state->busy());
        // None of these outcomes reaches the backend: the request count is unchanged since the
        // first run.
        QCOMPARE(bench.server.requests().size(), requests);
    }

    void finishedRunsAreKept_data() {
        QTest::addColumn<QString>("poll");
        // A run is kept only if it has text. A transcript of only spaces counts as nothing.
        // partial_ready keeps the transcript as the result text too.
        QTest::addColumn<QStringList>("kept"); // mode, raw text, result text; empty = nothing kept
        QTest::newRow("ready") << R"({"status":"ready","transcript":"逐字","summary":"纪要"})"
                               << QStringList{"recording", "逐字", "纪要"};
        QTest::newRow("partial_ready: the transcript stands in for the summary")
            << R"({"status":"partial_ready","transcript":"逐字","error":"no summary"})"
            << QStringList{"recording", "逐字", "逐字"};
        QTest::newRow("ready but blank")
            << R"({"status":"ready","transcript":" ","summary":""})" << QStringList{};
        QTest::newRow("failed") << R"({"status":"failed","transcript":"逐字"})" << QStringList{};
    }
    void finishedRunsAreKept() {
        QFETCH(QString, poll);
        QFETCH(QStringList, kept);
        Workbench bench;
        HistoryProvider& history = bench.registry.historyProvider();
        // Loading first means the list is already shown, so a saved run triggers a reload, and
        // that reload asks the backend for its history.
        history.load(); // the tab has been shown: a saved run reloads it
        QTRY_VERIFY(!history.loading());

        // The backend's history, asked for when the saved run reloads the list.
        const Response backendHistory = ok(R"([{"id":"b1","mode":"dictation","raw_text":"r","result_text":"x",
                                                 "created_at":"2024-01-01T00:00:00Z"}])");
        // The third answer serves the history request that comes after the poll.
        bench.import(QStringLiteral("a.mp3"), {ok(R"({"id":"s1"})"), ok(poll.toUtf8()), backendHistory});
        QVERIFY(waitUntilIdle(*bench.state, kEnds));
        if (kept.isEmpty()) {
            QVERIFY(bench.store.loadHistory().isEmpty());
            return;
        }
        // On the history list at once, and still there after the merge with the backend's.
        QTRY_VERIFY(history.items().size() == 2 && !history.loading());
        const HistoryItem& run = history.items()[0];
        QCOMPARE((QStringList{run.mode(), run.rawText(), run.resultText()}), kept);
        // Runs saved on this device get ids starting with "local-", which keeps them apart from
        // the backend's ids.
        QVERIFY(run.id().startsWith(u"local-"));
        QCOMPARE(history.items()[1].id(), u"b1"_qs);

        // The screen closes; the next merge keeps the run.
        bench.state.reset();
        history.invalidate();
        QTRY_VERIFY(!history.loading());
        QCOMPARE(bench.store.loadHistory().size(), 2);
        QCOMPARE(bench.store.loadHistory()[0].mode(), u"recording"_qs);
    }

    void failedRecordingRunsKeepTheAudio_data() {
        QTest::addColumn<Responses>("answers");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("status");
        // A failed upload keeps the audio for a later retry. A 422 refusal of the audio does not
        // keep it.
        QTest::newRow("upload fails") << Responses{Response::json(500, "down")} << true << "失败";
        QTest::newRow("audio refused")
            << Responses{Response::json(422, R"({"detail":"bad audio"})")} << false << "失败";
        QTest::newRow("a poll fails")
            << Responses{ok(R"({"id":"s1"})"), Response::json(502, "{}")} << true << "失败";
        QTest::newRow("backend reports failed")
            << Responses{ok(R"({"id":"s1"})"), ok(R"({"status":"failed"})")} << true << "失败";
        QTest::newRow("time-out") << Responses{ok(R"({"id":"s1"})"), ok(R"({"status":"queued"})")} << true
                                  << "超时";
        // One answer carries both the id and "ready". The server repeats it, so it serves the
        // upload and every poll.
        QTest::newRow("ready") << Responses{ok(R"({"id":"s1","status":"ready","transcript":"t"})")} << false
                               << "完成";
    }
    void failedRecordingRunsKeepTheAudio() {
        QFETCH(Responses, answers);
        QFETCH(bool, kept);
        QFETCH(QString, status);
        // A 200 ms deadline makes the time-out row end quickly.
        Workbench bench(PollTiming{.interval = 20ms, .deadline = 200ms});
        for (const Response& answer : answers) {
            bench.server.enqueue(answer);
        }
        bench.recorder.content = "m4a-audio";
        bench.state->startRec();
        QTRY_VERIFY(bench.state->recording());
        bench.state->stopRecAndProcess();
        QVERIFY(waitUntilIdle(*bench.state, kEnds));
        QCOMPARE(bench.state->status(), status);

        QCOMPARE(!bench.state->keptRecordingId().isEmpty(), kept);
        // The pending list may update after the end status, hence the retrying compare.
        QTRY_COMPARE(bench.state->pending()->count(), kept ? 1 : 0);
        QCOMPARE(bench.state->pending()->headline(), kept ? u"有 1 条录音尚未上传"_qs : QString());
    }

    void keptRecordingIsUploadedAgain() {
        Workbench bench;
        bench.server.enqueue(Response::json(503, "down"));
        bench.server.enqueue(
            ok(R"({"id":"s2","status":"ready","transcript":"逐字","summary":"纪要"})")); // again
        bench.recorder.content = "m4a-audio";
        // The 7 s before recording starts must not count. Only the 5 s between start and stop
        // become duration_ms (5000).
        bench.recorder.now += 7s;
        bench.state->startRec();
        QTRY_VERIFY(bench.state->recording());
        bench.recorder.now += 5s;
        bench.state->stopRecAndProcess();
        QVERIFY(waitUntilIdle(*bench.state, kEnds));
        QVERIFY(!bench.state->keptRecordingId().isEmpty());

        // A new screen lists it; uploading it again sends the same audio and length.
        bench.state = std::make_unique<WorkbenchPageState>();
        bench.state->setPollTiming(kFastPolls);
        bench.state->setRegistry(&bench.registry);
        bench.state->componentComplete();
        QTRY_COMPARE(bench.state->pending()->count(), 1);
        // Each pending item is a map whose "id" identifies the kept recording to reupload.
        const QString id = bench.state->pending()->items().first().toMap().value("id").toString();
        const qsizetype before = bench.server.requests().size();
        bench.state->reupload(id);
        QVERIFY(bench.state->busy());
        QVERIFY(waitUntilIdle(*bench.state, kEnds));
        QCOMPARE(bench.state->status(), u"完成"_qs);
        const Json::Value body = Json::parse(bench.server.requests()[before].body);
        QCOMPARE(Json::readString(body, "audio_base64"),
                 QString::fromLatin1(QByteArray("m4a-audio").toBase64()));
        // The default -1 would show a missing field. The kept recording keeps its recorded length.
        QCOMPARE(body.value("duration_ms", qint64(-1)), 5000);
        QCOMPARE(Json::readString(body, "source"), u"microphone"_qs);
        QTRY_COMPARE(bench.state->pending()->count(), 0);
        QVERIFY(bench.state->keptRecordingId().isEmpty());
        // Only the reupload's successful run is saved. The first, failed attempt adds nothing to
        // history.
        QCOMPARE(bench.store.loadHistory().size(), 1);
    }

    void recordingRuns_data() {
        QTest::addColumn<QString>("importedBefore");
        QTest::addColumn<int>("recordedMs");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Responses>("answers"); // queued for the recording's run
        QTest::addColumn<QStringList>("trail"); // after "录音进行中…"
        QTest::addColumn<QVariant>("error");
        QTest::addColumn<qint64>("durationMs"); // -1: nothing uploaded
        QTest::addColumn<QVariant>("title");

        // The server repeats its last answer, so one object serves as the
        // upload's answer and as every poll's.
        const Response done = ok(R"({"id":"s1","status":"ready","transcript":"t","summary":"s"})");
        const QStringList saved{"正在保存录音…", "上传并排队转写…", "转写中…"};
        QTest::newRow("ready") << QString() << 5000 << QByteArray("m4a") << Responses{done}
                               << saved + QStringList{"完成"} << QVariant() << qint64(5000) << QVariant();
        // Recorded length is capped: 31 minutes is 1 860 000 ms, but the upload says 1 800 000 (30
        // minutes).
        QTest::newRow("longer than half an hour")
            << QString() << 31 * 60 * 1000 << QByteArray("m4a") << Responses{done}
            << saved + QStringList{"完成"} << QVariant() << qint64(1800000) << QVariant();
        // No answers are queued here. The server still repeats the import's done answer, which
        // serves this run too. The imported file's name becomes the recording's title.
        QTest::newRow("after an import, with its name")
            << "会议.m4a" << 5000 << QByteArray("m4a") << Responses{} << saved + QStringList{"完成"}
            << QVariant() << qint64(5000) << QVariant("会议.m4a");
        QTest::newRow("a failing poll")
            << QString() << 5000 << QByteArray("m4a")
            << Responses{ok(R"({"id":"s1"})"), Response::json(502, R"({"detail":"bad gateway"})")}
            << saved + QStringList{"失败"} << QVariant(failedWith("Exception: API 502: bad gateway"))
            << qint64(5000) << QVariant();
        // Empty recorder content means no usable file, so the run stops with "录音失败" and nothing is
        // uploaded.
        QTest::newRow("no usable recording")
            << QString() << 5000 << QByteArray() << Responses{done}
            << QStringList{"正在保存录音…", "录音失败"} << QVariant("录音文件不存在，请重试。") << qint64(-1)
            << QVariant();
    }
    void recordingRuns() {
        QFETCH(QString, importedBefore);
        QFETCH(int, recordedMs);
        QFETCH(QByteArray, content);
        QFETCH(Responses, answers);
        QFETCH(QStringList, trail);
        QFETCH(QVariant, error);
        QFETCH(qint64, durationMs);
        QFETCH(QVariant, title);

        Workbench bench;
        const Response done = ok(R"({"id":"s1","status":"ready","transcript":"t","summary":"s"})");
        if (!importedBefore.isEmpty()) {
            bench.import(importedBefore, {done});
            QVERIFY(waitUntilIdle(*bench.state, kEnds));
        }
        const qsizetype before = bench.server.requests().size();
        for (const Response& answer : answers) {
            bench.server.enqueue(answer);
        }
        bench.recorder.content = content;

        bench.state->startRec();
        QTRY_VERIFY(bench.state->recording());
        QCOMPARE(bench.state->status(), QStringLiteral("录音进行中…"));
        QCOMPARE(bench.state->_elapsed(), QStringLiteral("00:00"));
        QVERIFY(!bench.state->hasSessionId() && bench.state->transcript().isEmpty());

        // The trail restarts at the recording line, so any earlier import run is left out of the
        // comparison.
        bench.trail = QStringList{bench.state->status()};
        // Advancing the fake recorder's clock sets the recording's length without waiting in real
        // time.
        bench.recorder.now += std::chrono::milliseconds(recordedMs);
        bench.state->stopRecAndProcess();
        QVERIFY(!bench.state->recording());
        // The elapsed display returns to 00:00 as soon as recording stops, even while the run
        // continues.
        QCOMPARE(bench.state->_elapsed(), QStringLiteral("00:00"));
        QVERIFY(waitUntilIdle(*bench.state, kEnds));

        QCOMPARE(bench.trail, QStringList{"录音进行中…"} + trail);
        QCOMPARE(bench.state->hasError(), !error.isNull());
        QCOMPARE(bench.state->error(), error.toString());
        QCOMPARE(bench.recorder.calls, (QStringList{"start", "stop"}));
        if (durationMs < 0) {
            QCOMPARE(bench.server.requests().size(), before);
            return;
        }
        const Json::Value body = Json::parse(bench.server.requests()[before].body);
        QCOMPARE(Json::readString(body, "source"), QStringLiteral("microphone"));
        QCOMPARE(Json::readString(body, "mime_type"), QStringLiteral("audio/mp4"));
        QCOMPARE(Json::readString(body, "audio_base64"), QString::fromLatin1(content.toBase64()));
        // The default -2 cannot be mistaken for a real length or for the -1 that means nothing was
        // uploaded.
        QCOMPARE(body.value("duration_ms", qint64(-2)), durationMs);
        QCOMPARE(Json::readOptionalString(body, "title"),
                 title.isNull() ? std::nullopt : std::optional(title.toString()));
    }

    void startFailures_data() {
        QTest::addColumn<PermissionStatus>("permission");
        QTest::addColumn<QString>("startFailure");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused") << PermissionStatus::Denied << QString()
                                 << "需要麦克风权限才能口述。请允许后重试。";
        QTest::newRow("refused for good") << PermissionStatus::PermanentlyDenied << QString()
                                          << "麦克风权限被永久拒绝，请到系统设置中开启后重试。";
        // The recorder's own failure text follows a fixed prefix.
        QTest::newRow("no input device") << PermissionStatus::Granted << "没有可用的输入设备"
                                         << "启动录音失败：没有可用的输入设备";
    }
    void startFailures() {
        QFETCH(PermissionStatus, permission);
        QFETCH(QString, startFailure);
        QFETCH(QString, error);

        Workbench bench;
        bench.recorder.permission = permission;
        bench.recorder.startFailure = startFailure;
        bench.state->startRec();
        QTRY_COMPARE(bench.state->status(), QStringLiteral("无法录音"));
        QCOMPARE(bench.state->error(), error);
        QVERIFY(!bench.state->recording() && !bench.state->busy());
        // Nothing is left pending: the next start goes ahead.
        bench.recorder.permission = PermissionStatus::Granted;
        bench.recorder.startFailure.clear();
        bench.state->startRec();
        QTRY_VERIFY(bench.state->recording());
        QVERIFY(!bench.state->hasError());
    }

    void cancelRecording() {
        Workbench bench;
        // With no content, the recorder leaves no file to clean up after cancelling.
        bench.recorder.content.clear(); // cancelled recordings leave their file
        bench.state->startRec();
        QTRY_VERIFY(bench.state->recording());
        bench.state->cancelRec();
        QTRY_COMPARE(bench.state->status(), QStringLiteral("已取消录音"));
        QVERIFY(!bench.state->recording());
        QCOMPARE(bench.state->_elapsed(), QStringLiteral("00:00"));
        QCOMPARE(bench.recorder.calls, (QStringList{"start", "stop"}));
        // Cancelling stops the recorder but sends nothing to the backend.
        QVERIFY(bench.server.requests().isEmpty());
    }

    void elapsedTicksWhileRecording() {
        Workbench bench;
        bench.recorder.content.clear(); // cancelled recordings leave their file
        bench.state->startRec();
        QTRY_VERIFY(bench.state->recording());
        QStringList shown; // what each redraw would show
        connect(bench.state.get(), &WorkbenchPageState::changed, this,
                [&] { shown << bench.state->_elapsed(); });
        // Two ticks must arrive within 3 s. They show whole seconds since the start, 00:01 and
        // then 00:02.
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, 3000);
        QCOMPARE(shown, (QStringList{"00:01", "00:02"}));
        bench.state->cancelRec();
        QTRY_VERIFY(!bench.state->recording());
        // The clock stopped with the recording.
        const auto* tick = bench.state->findChild<QTimer*>(u"tickTimer"_qs);
        QVERIFY(tick && !tick->isActive());
    }

    void flagRules() {
        Workbench bench;
        bench.server.enqueue(ok(R"({"id":"s1","status":"ready"})"));

        // Stopping without recording is a no-op: the recorder is never called.
        bench.state->stopRecAndProcess(); // not recording: nothing
        QVERIFY(bench.recorder.calls.isEmpty());
        bench.state->startRec();
        QTRY_VERIFY(bench.state->recording());
        bench.state->importFile(); // refused while recording
        bench.state->startRec();   // and a second start
        // The dialog was never opened, and the recorder got no second start.
        QCOMPARE(bench.dialog.opens, 0);

        bench.state->stopRecAndProcess();
        bench.state->stopRecAndProcess(); // refused while busy
        bench.state->startRec();
        bench.state->importFile();
        QVERIFY(waitUntilIdle(*bench.state, kEnds));
        // Everything called after the first stop was refused while the run was busy: one start,
        // one stop and one upload in total.
        QCOMPARE(bench.recorder.calls, (QStringList{"start", "stop"}));
        QCOMPARE(bench.dialog.opens, 0);
        const auto uploads = std::count_if(bench.server.requests().begin(), bench.server.requests().end(),
                                           [](const auto& r) { return r.target == "/v1/recording/process"; });
        QCOMPARE(uploads, 1);
    }

    void refusedWhileAskingTheUser_data() {
        QTest::addColumn<bool>("askMicrophone"); // else the file dialog is pending
        QTest::newRow("microphone question pending") << true;
        QTest::newRow("file dialog pending") << false;
    }
    void refusedWhileAskingTheUser() {
        QFETCH(bool, askMicrophone);

        Workbench bench;
        // A closed gate holds the fake's answer back, leaving either the microphone question or
        // the file dialog pending.
        Gate& gate = askMicrophone ? bench.recorder.startGate : bench.dialog.gate;
        gate.closed = true;
        if (askMicrophone) {
            bench.state->startRec();
        } else {
            bench.state->importFile();
        }
        // Asking for the microphone has its own status line. A pending file dialog leaves the idle
        // line showing.
        QCOMPARE(bench.state->status(), askMicrophone ? QStringLiteral("正在请求麦克风…")
                                                      : QStringLiteral("空闲 · 点击开始或导入音频"));
        bench.state->startRec();
        bench.state->importFile();
        // Neither a second start nor an import gets through while the user is being asked.
        QCOMPARE(bench.recorder.calls, askMicrophone ? QStringList{"start"} : QStringList());
        QCOMPARE(bench.dialog.opens, askMicrophone ? 0 : 1);

        QSignalSpy answered(bench.state.get(), &WorkbenchPageState::changed);
        gate.open(); // the dialog is dismissed
        QTRY_VERIFY(!answered.isEmpty());
        // Opening the gate grants the microphone, so recording begins. For the dialog, it
        // dismisses it and nothing is recording.
        QCOMPARE(bench.state->recording(), askMicrophone);
        // Once answered, the next operation goes ahead.
        bench.state->importFile();
        // While recording, the import is refused (still 0 opens). Otherwise the dialog opens a
        // second time.
        QCOMPARE(bench.dialog.opens, askMicrophone ? 0 : 2);
    }

    /// The progress bar follows the run's steps, never the words of its
    /// status line (a backend status "纪要" is no summarising step).
    void progressFollowsTheRun() {
        Workbench bench;
        QStringList steps; // "status progress", once per change
        QObject::connect(bench.state.get(), &WorkbenchPageState::changed, bench.state.get(), [&] {
            // Records status and progress together. A change in either one adds a step.
            const QString step = bench.state->status() + u' ' + QString::number(bench.state->_busyProgress());
            if (steps.isEmpty() || steps.last() != step) {
                steps << step;
            }
        });
        bench.import(u"纪要.mp3"_qs,
                     {ok(R"({"id":"s1"})"), ok(R"({"status":"queued"})"), ok(R"({"status":"transcribing"})"),
                      ok(R"({"status":"summarizing"})"), ok(R"({"status":"纪要"})"),
                      ok(R"({"status":"ready","transcript":"全文","summary":"要点"})")});
        QVERIFY(waitUntilIdle(*bench.state, kEnds));
        // Progress comes from the backend's status word: upload and queued 0.25, transcribing
        // 0.55, summarizing 0.82, any other word 0.4, done 1. So "queued" after "transcribing"
        // moves the bar back. Once idle, progress drops to 0 while the status stays "完成".
        QCOMPARE(steps, (QStringList{"空闲 · 点击开始或导入音频 0", "正在上传 纪要.mp3… 0.25",
                                     "上传并排队转写… 0.25", "转写中… 0.55", "排队中… 0.25", "正在转写… 0.55",
                                     "正在生成纪要… 0.82", "状态：纪要 0.4", "完成 1", "完成 0"}));
    }

    void elapsedTable_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(0) << "00:00";
        QTest::newRow("59 s") << qint64(59) << "00:59";
        QTest::newRow("60 s") << qint64(60) << "01:00";
        QTest::newRow("65 s") << qint64(65) << "01:05";
        // Minutes are never carried into hours: 3725 s is 62 minutes 5 seconds, so "62:05". 6000 s
        // gives "100:00".
        QTest::newRow("62 min 5 s") << qint64(3725) << "62:05";
        QTest::newRow("75 min 9 s") << qint64(75 * 60 + 9) << "75:09";
        QTest::newRow("100 min") << qint64(6000) << "100:00";
    }
    void elapsedTable() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(WorkbenchPageState::formatElapsed(seconds), text);
    }

    void closingWhilePollingSendsAtMostOneMore() {
        Workbench bench;
        bench.import(QStringLiteral("a.mp3"), {ok(R"({"id":"s1"})"), ok(R"({"status":"queued"})")});
        // Polls every 20 ms go on meanwhile: wait for the first, not for an exact count.
        QTRY_VERIFY(bench.server.requests().size() >= 2);
        // Resetting the state mimics closing the screen in the middle of polling.
        bench.state.reset();
        const qsizetype atClose = bench.server.requests().size();
        QTest::qWait(int(kFastPolls.interval.count()) * 6);
        // After six poll intervals, at most one more request may arrive: one already under way
        // when the screen closed.
        QVERIFY(bench.server.requests().size() <= atClose + 1);
    }

    void closingWhileRecordingCancelsIt() {
        Workbench bench;
        bench.recorder.content.clear(); // cancelled recordings leave their file
        bench.state->startRec();
        QTRY_VERIFY(bench.state->recording());
        // Destroying the state while recording must stop the recorder.
        bench.state.reset();
        QTRY_COMPARE(bench.recorder.calls, (QStringList{"start", "stop"}));
    }

    void closingWhileAskingTheMicrophoneCancelsTheLateRecording() {
        Workbench bench;
        bench.recorder.content.clear(); // cancelled recordings leave their file
        bench.recorder.startGate.closed = true;
        bench.state->startRec();
        // The state is gone before the microphone answer arrives. When the gate then opens, the
        // recording that starts late must still be stopped.
        bench.state.reset();
        bench.recorder.startGate.open();
        QTRY_COMPARE(bench.recorder.calls, (QStringList{"start", "stop"}));
    }
};

// Runs every private slot in declaration order. The .moc include is needed because the Q_OBJECT
// class lives in this .cpp file.
QTEST_MAIN(WorkbenchPageStateTest)
#include "workbench_page_state_test.moc"
