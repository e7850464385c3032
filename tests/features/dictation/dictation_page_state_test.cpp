// The press-and-hold state machine, driven the way the microphone button
// drives it, against a fake recorder, a scripted backend and a real store.

#include "dictation_rig.h"
#include "dictionary/personal_dictionary.h"
#include "features/dictation/dictation_page_state.h"
#include "services/history_provider.h"
#include "support/wait_for_task.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

namespace {

// Recognition answer used by most cases: the raw text and the mock provider.
const QByteArray kRecognition = R"({"raw_text":"嗯 明天 三点 开会","provider":"mock"})";
const QByteArray kPolish =
    R"({"polished":"明天三点开会。","changes":["删除语气词","补全标点"],"provider":"rules"})";
// The status after a successful polish, naming the polish answer's provider.
const QString kDone = QStringLiteral("完成 · 引擎 rules");

/// Every status the state showed from now on, in order, without repeats.
class StatusLog {
public:
    // Starts from the current status, which is not logged. Only later changes that differ from the
    // last one are appended.
    explicit StatusLog(DictationPageState& state)
        : m_last(state.status()) {
        // The state is the connection's context, so the connection ends when the state is
        // destroyed.
        QObject::connect(&state, &DictationPageState::changed, &state, [this, &state] {
            if (state.status() != m_last) {
                m_last = state.status();
                statuses << m_last;
            }
        });
    }
    QStringList statuses;

private:
    QString m_last;
};

/// A state on its own registry, as the page makes it.
struct Screen {
    // The registry is built from the rig's overrides. The state lives on the heap so that cases
    // can delete it midway, as closedScreen does, or replace it, as
    // keptRecordingIsRetriedOrDiscarded does.
    explicit Screen(DictationRig& rig)
        : registry(rig.overrides())
        , state(new DictationPageState) {
        // The registry must be set before any pointer event reaches the state.
        state->setRegistry(&registry);
    }
    ~Screen() { delete state; }

    ServiceRegistry registry;
    // Because this is a QPointer, a state already deleted by a case reads as null, and the
    // destructor's delete does nothing.
    QPointer<DictationPageState> state;
};

/// Holds the button until the recorder runs, releases, and waits for the end.
bool dictate(DictationPageState& state) {
    // Returns false if listening never starts or processing never ends within qWaitFor's default
    // timeout. Callers wrap it in QVERIFY.
    state._onMicPointerDown();
    if (!QTest::qWaitFor([&] { return state.listening(); })) {
        return false;
    }
    state._onMicPointerUp();
    return QTest::qWaitFor([&] { return !state.processing(); });
}

/// The files in the folder of kept recordings.
QStringList keptFiles(const DictationRig& rig) {
    // Only regular files count, so any subfolders do not affect the comparisons.
    return QDir(rig.keptDirectory()).entryList(QDir::Files);
}

// Nothing pending at all: no hold, no deferred release and no processing.
bool idle(const DictationPageState& state) {
    return !state.processing() && !state.holding() && !state.releasePending();
}

} // namespace

class DictationPageStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A bare state with no registry already has the prompt status and no texts, notes, error or
    // retry.
    void startsEmpty() {
        DictationPageState state;
        QCOMPARE(state.status(), "按住下方按钮开始口述");
        QVERIFY(!state.holding() && !state.processing() && !state.listening() && !state.releasePending());
        QVERIFY(state.recognizedText().isEmpty() && state.polishedText().isEmpty());
        QVERIFY(state.changeNotes().isEmpty() && !state.hasError() && !state.retryPolishAllowed());
    }

    // Press, hold, release: every outcome of the stop/recognise/polish/save sequence.
    void pipeline_data() {
        QTest::addColumn<QByteArray>("recording");
        QTest::addColumn<bool>("backendUp");
        QTest::addColumn<QByteArray>("recognition");
        QTest::addColumn<QByteArray>("polish");
        QTest::addColumn<QStringList>("statuses"); // from the release on
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<QString>("recognized");
        QTest::addColumn<QStringList>("requests");

        const QStringList both{"/v1/dictation/transcribe", "/v1/polish"};
        const QStringList recognitionOnly{"/v1/dictation/transcribe"};
        // 14 is the byte length of "m4a-recording!", the recording most rows use.
        const QString uploading = QStringLiteral("正在上传并识别…（14 字节）");

        QTest::newRow("polished and saved")
            << QByteArray("m4a-recording!") << true << kRecognition << kPolish
            << QStringList{"正在处理录音…", uploading, "正在润色…（ASR: mock）", kDone} << QString() << false
            << "嗯 明天 三点 开会" << both;
        // The byte count is plain decimal, 48000 with no grouping. A recognition answer without
        // provider leaves "ASR: " blank, and a polish answer without provider ends in "引擎 mock".
        QTest::newRow("byte count in decimal, absent engines")
            << QByteArray(48000, 'a') << true << QByteArray(R"({"raw_text":"好"})") << QByteArray("{}")
            << QStringList{"正在处理录音…", "正在上传并识别…（48000 字节）", "正在润色…（ASR: ）",
                           "完成 · 引擎 mock"}
            << QString() << false << "好" << both;
        // Whitespace-only text counts as nothing recognised. No polish request is made, yet the
        // raw text is still shown as received.
        QTest::newRow("blank recognition")
            << QByteArray("m4a-recording!") << true
            << QByteArray(R"({"raw_text":" \n\t ","provider":"mock"})") << kPolish
            << QStringList{"正在处理录音…", uploading, "正在润色…（ASR: mock）", "识别结果为空"}
            << "未识别到有效语音，请靠近麦克风再说一遍。" << false << " \n\t " << recognitionOnly;
        // An empty recording stops before any request and asks for at least one second of speech.
        QTest::newRow("empty recording")
            << QByteArray() << true << kRecognition << kPolish << QStringList{"正在处理录音…", "录音失败"}
            << "录音为空，请按住说话至少 1 秒。" << false << QString() << QStringList{};
        // Bodies that do not start with '{' are served as 500. The error quotes the status and
        // body, and polishing can be retried.
        QTest::newRow("recognition fails")
            << QByteArray("m4a-recording!") << true << QByteArray("Internal Server Error") << kPolish
            << QStringList{"正在处理录音…", uploading, "失败"}
            << "请求失败：Exception: API 500: Internal Server Error\n若持续失败，请刷新页面或检查网络。"
            << true << QString() << recognitionOnly;
        // An error of "*" means any non-empty error; its wording is not compared.
        QTest::newRow("malformed recognition")
            << QByteArray("m4a-recording!") << true << QByteArray(R"({"raw_text":42})") << kPolish
            << QStringList{"正在处理录音…", uploading, "失败"} << QString("*") << true << QString()
            << recognitionOnly;
        // The backend on this machine is not running: a failure, not a network that is down.
        QTest::newRow("backend unreachable") << QByteArray("m4a-recording!") << false << kRecognition
                                             << kPolish << QStringList{"正在处理录音…", uploading, "失败"}
                                             << QString("*") << true << QString() << QStringList{};
        // Polish bodies containing "detail" are served as 503. The recognised text stays and the
        // polish can be retried.
        QTest::newRow("polish fails")
            << QByteArray("m4a-recording!") << true << kRecognition << QByteArray(R"({"detail":"busy"})")
            << QStringList{"正在处理录音…", uploading, "正在润色…（ASR: mock）", "失败"}
            << "请求失败：Exception: 服务未配置\n若持续失败，请刷新页面或检查网络。" << true
            << "嗯 明天 三点 开会" << both;
    }

    void pipeline() {
        QFETCH(QByteArray, recording);
        QFETCH(bool, backendUp);
        QFETCH(QByteArray, recognition);
        QFETCH(QByteArray, polish);
        QFETCH(QStringList, statuses);
        QFETCH(QString, error);
        QFETCH(bool, retry);
        QFETCH(QString, recognized);
        QFETCH(QStringList, requests);

        DictationRig rig;
        rig.recorder.content = recording;
        if (!backendUp) {
            // Nothing answers on this loopback port, so every request fails to connect and the
            // scripted server receives none.
            rig.apiBaseUrl = QStringLiteral("http://127.0.0.1:1");
        }
        // The status of each queued answer is chosen from its body, as the rows' comments above
        // describe.
        const bool recognitionFails = !recognition.startsWith('{');
        rig.server.enqueue(ScriptedHttpServer::Response::json(recognitionFails ? 500 : 200, recognition));
        rig.server.enqueue(ScriptedHttpServer::Response::json(polish.contains("detail") ? 503 : 200, polish));
        Screen screen(rig);
        DictationPageState& state = *screen.state;

        state._onMicPointerDown();
        QTRY_VERIFY(state.listening());
        QCOMPARE(state.status(), "聆听中…松开结束");
        // The log is made only after listening is reached, so the expected statuses start with the
        // release.
        StatusLog log(state);
        state._onMicPointerUp();
        QTRY_VERIFY(!state.processing());

        QCOMPARE(log.statuses, statuses);
        QCOMPARE(state.hasError(), !error.isEmpty());
        if (error != "*") {
            QCOMPARE(state.error(), error);
        }
        QCOMPARE(state.retryPolishAllowed(), retry);
        QCOMPARE(state.recognizedText(), recognized);
        QCOMPARE(rig.requestedPaths(), requests);
        // Every row, failures included, starts and stops the recorder exactly once, and the
        // recorder is left stopped.
        QCOMPARE(rig.recorderCalls, (QStringList{"start", "stop"}));
        QVERIFY(!rig.recorder.recording());

        const QList<HistoryItem> saved = rig.store.loadHistory();
        // History is written only when the status starts with 完成. Every other outcome also leaves
        // the polished text empty.
        if (state.status().startsWith(QStringLiteral("完成"))) {
            QCOMPARE(saved.size(), 1);
            QCOMPARE(saved[0].mode(), "dictation");
            QCOMPARE(saved[0].rawText(), recognized);
            QCOMPARE(saved[0].resultText(), state.polishedText());
        } else {
            QVERIFY(saved.isEmpty());
            QVERIFY(state.polishedText().isEmpty());
        }
    }

    void doneShowsBothTextsAndRequestsWhatWasRecorded() {
        DictationRig rig;
        rig.answerDictation(kRecognition, kPolish);
        Screen screen(rig);
        DictationPageState& state = *screen.state;
        QVERIFY(!state.simulatedRecognition());

        QVERIFY(dictate(state));

        QCOMPARE(state.polishedText(), "明天三点开会。");
        // This changed from false to true only because the recognition answer named "mock" as
        // provider.
        QVERIFY(state.simulatedRecognition()); // the recogniser said "mock"
        QCOMPARE(state.changeNotes(), (QStringList{"删除语气词", "补全标点"}));
        const auto& sent = rig.server.requests();
        QCOMPARE(sent.size(), 2);
        // The upload carries the audio as base64 of exactly the bytes the fake recorder produced,
        // labelled audio/mp4.
        const QByteArray mimeType = "\"mime_type\":\"audio/mp4\"";
        const QByteArray audio = "\"audio_base64\":\"" + QByteArray("m4a-recording!").toBase64() + '"';
        // The script chosen in 设置 (simplified unless changed) goes along.
        const QByteArray polishBody =
            R"({"text":"嗯 明天 三点 开会","mode":"dictation","chinese_script":"simplified"})";
        QVERIFY(sent[0].body.contains(mimeType));
        QVERIFY(sent[0].body.contains(audio));
        // The polish request carries the raw recognised text, not anything polished, and is
        // compared byte for byte.
        QCOMPARE(sent[1].body, polishBody);
    }

    void personalDictionaryCorrectsBeforePolishing() {
        DictationRig rig;
        rig.answerDictation(R"({"raw_text":"我们用丁丁开会","provider":"mock"})",
                            R"({"polished":"我们用钉钉开会。","changes":[],"provider":"rules"})");
        Screen screen(rig);
        DictationPageState& state = *screen.state;
        DictionaryEntry entry;
        entry.term = QStringLiteral("钉钉");
        // The entry is stored completely before the dictation starts, so the recognition request
        // can carry it.
        waitForTask(screen.registry.personalDictionaryProvider().put(entry));

        QVERIFY(dictate(state));

        // Shown, polished and saved after the replacement, the span marked.
        QCOMPARE(state.recognizedText(), "我们用钉钉开会");
        // The replaced span is wrapped in a fix:N link, where N indexes corrections(). With one
        // correction, fix:1 has no note.
        QCOMPARE(state.recognizedMarkup(), R"(我们用<a href="fix:0">钉钉</a>开会)");
        QCOMPARE(state.corrections().size(), 1);
        QVERIFY(state.correctionNote("fix:0").contains("丁丁"));
        QVERIFY(state.correctionNote("fix:1").isEmpty());
        const auto& sent = rig.server.requests();
        QCOMPARE(sent.size(), 2);
        // The term goes out as a glossary with both the recognition and the polish request.
        QVERIFY(sent[0].body.contains(R"("glossary":["钉钉"])"));
        QCOMPARE(
            sent[1].body,
            QByteArray(
                R"({"text":"我们用钉钉开会","mode":"dictation","glossary":["钉钉"],"chinese_script":"simplified"})"));
        QCOMPARE(rig.store.loadHistory().first().rawText(), "我们用钉钉开会");
        // The entry's fired count records that the replacement was applied once.
        QCOMPARE(screen.registry.personalDictionaryProvider().find("钉钉")->fired, 1);

        // The next press clears the marks with the texts.
        state._onMicPointerDown();
        QVERIFY(state.corrections().isEmpty() && state.recognizedMarkup().isEmpty());
        state._onCancel();
    }

    void editedWordIsOfferedForTheDictionary() {
        DictationRig rig;
        rig.answerDictation(R"({"raw_text":"用佩尔科拉输入","provider":"mock"})",
                            R"({"polished":"用佩尔科拉输入。","changes":[],"provider":"rules"})");
        Screen screen(rig);
        DictationPageState& state = *screen.state;
        QVERIFY(dictate(state));
        QVERIFY(state.suggestedTerm().isEmpty());

        // Two words changed: nothing offered, but the edit is what gets copied.
        state._onResultEdited("我用Pelkora打字。");
        QVERIFY(state.suggestedTerm().isEmpty());
        QCOMPARE(state.polishedText(), "我用Pelkora打字。");

        // A single changed span, 佩尔科拉 to Pelkora, is offered as heard and term.
        state._onResultEdited("用Pelkora输入。");
        QCOMPARE(state.suggestedHeard(), "佩尔科拉");
        QCOMPARE(state.suggestedTerm(), "Pelkora");
        PersonalDictionary& dictionary = screen.registry.personalDictionaryProvider();
        QVERIFY(!dictionary.find("Pelkora")); // never without the user's yes

        // Accepting stores the term with the heard form and clears the offer. A message naming the
        // term follows.
        state._acceptSuggestion();
        QTRY_VERIFY(dictionary.find("Pelkora"));
        QCOMPARE(dictionary.find("Pelkora")->heard, QStringList{"佩尔科拉"});
        QVERIFY(state.suggestedTerm().isEmpty());
        QTRY_VERIFY(state.message().contains("Pelkora"));
        state._copy();
        QTRY_COMPARE(rig.committed, QStringList{"用Pelkora输入。"});
    }

    // Pointer sequences: "down", "up", "cancel" on the button, "started" when the
    // recorder's start completes, "settle" to let the sequence run to its end.
    void pointerSequences_data() {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("recorderCalls");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<int>("saved");

        // Each row lists the events in order, the recorder calls they lead to, and the final
        // status, listening flag and history size.
        QTest::newRow("hold and release") << QStringList{"down", "started", "up", "settle"}
                                          << QStringList{"start", "stop"} << kDone << false << 1;
        QTest::newRow("quick tap before the recorder started")
            << QStringList{"down", "up", "started", "settle"} << QStringList{"start", "stop"} << kDone
            << false << 1;
        // A second press while the recorder is still starting starts it again; a single stop
        // follows.
        QTest::newRow("press while starting starts again")
            << QStringList{"down", "down", "started", "up", "settle"} << QStringList{"start", "start", "stop"}
            << kDone << false << 1;
        QTest::newRow("press while listening ignored")
            << QStringList{"down", "started", "down", "up", "settle"} << QStringList{"start", "stop"} << kDone
            << false << 1;
        QTest::newRow("press and release while processing ignored")
            << QStringList{"down", "started", "up", "down", "up", "settle"} << QStringList{"start", "stop"}
            << kDone << false << 1;
        // A cancel while listening asks the recorder whether it is recording before stopping it,
        // and nothing is saved.
        QTest::newRow("cancel while listening")
            << QStringList{"down", "started", "cancel", "settle"}
            << QStringList{"start", "isRecording", "stop"} << "已取消" << false << 0;
        // Once released, a cancel no longer stops the sequence: the polish is still saved and the
        // status ends at done.
        QTest::newRow("cancel while processing: the sequence goes on")
            << QStringList{"down", "started", "up", "cancel", "settle"}
            << QStringList{"start", "stop", "isRecording"} << kDone << false << 1;
        QTest::newRow("no release yet")
            << QStringList{"down", "started"} << QStringList{"start"} << "聆听中…松开结束" << true << 0;
    }

    void pointerSequences() {
        QFETCH(QStringList, events);
        QFETCH(QStringList, recorderCalls);
        QFETCH(QString, status);
        QFETCH(bool, listening);
        QFETCH(int, saved);

        DictationRig rig;
        rig.answerDictation(kRecognition, kPolish);
        // With the start gate closed, the recorder's start completes only at the "started" event.
        rig.recorder.startGate.closed = true;
        Screen screen(rig);
        DictationPageState& state = *screen.state;

        for (const QString& event : events) {
            if (event == "down") {
                state._onMicPointerDown();
            } else if (event == "up") {
                state._onMicPointerUp();
            } else if (event == "cancel") {
                state._onCancel();
                // Cancel takes effect at once, before any awaited step completes.
                QCOMPARE(state.status(), "已取消");
                QVERIFY(!state.holding() && !state.listening());
            } else if (event == "started") {
                rig.recorder.startGate.open();
            } else if (event == "settle") {
                // Waits until nothing is held, pending or processing.
                QTRY_VERIFY(idle(state));
            }
        }

        QCOMPARE(rig.recorderCalls, recorderCalls);
        QCOMPARE(state.status(), status);
        QCOMPARE(state.listening(), listening);
        QCOMPARE(rig.store.loadHistory().size(), saved);
    }

    void quickTapHandsTheReleaseOver() {
        DictationRig rig;
        rig.answerDictation(kRecognition, kPolish);
        rig.recorder.startGate.closed = true;
        Screen screen(rig);
        DictationPageState& state = *screen.state;

        state._onMicPointerDown();
        QVERIFY(state.holding());
        QCOMPARE(state.status(), "正在请求麦克风…");
        state._onMicPointerUp();
        // A release before the recorder has started is remembered as releasePending rather than
        // ignored, and the status does not change yet.
        QVERIFY(!state.holding() && state.releasePending() && !state.listening() && !state.processing());
        QCOMPARE(state.status(), "正在请求麦克风…");

        // Once started, the recorder goes straight to processing: no listening in between.
        StatusLog log(state);
        rig.recorder.startGate.open();
        QTRY_VERIFY(idle(state));
        QCOMPARE(log.statuses, (QStringList{"正在处理录音…", "正在上传并识别…（14 字节）",
                                            "正在润色…（ASR: mock）", kDone}));
        QVERIFY(!state.listening());
    }

    // Permission refusals and a start failure. Only the permanent refusal opens the dialog that
    // leads to the system settings.
    void startFailures_data() {
        QTest::addColumn<PermissionStatus>("permission");
        QTest::addColumn<QString>("startFailure");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("dialog");

        QTest::newRow("refused for good") << PermissionStatus::PermanentlyDenied << QString()
                                          << "麦克风权限被永久拒绝，请到系统设置中开启后重试。" << true;
        QTest::newRow("refused") << PermissionStatus::Denied << QString()
                                 << "需要麦克风权限才能口述。请允许后重试。" << false;
        // With permission granted, the recorder's own failure text is appended after the 启动录音失败
        // prefix.
        QTest::newRow("no input device") << PermissionStatus::Granted << "没有可用的麦克风"
                                         << "启动录音失败：没有可用的麦克风" << false;
    }

    void startFailures() {
        QFETCH(PermissionStatus, permission);
        QFETCH(QString, startFailure);
        QFETCH(QString, error);
        QFETCH(bool, dialog);

        DictationRig rig;
        rig.permission.answer = permission;
        rig.recorder.startFailure = startFailure;
        Screen screen(rig);
        DictationPageState& state = *screen.state;

        state._onMicPointerDown();
        QTRY_VERIFY(!state.holding());
        QCOMPARE(state.status(), "无法录音");
        QCOMPARE(state.error(), error);
        QVERIFY(!state.listening() && !state.releasePending() && !state.processing() &&
                !state.retryPolishAllowed());
        QCOMPARE(state.settingsDialogOpen(), dialog);

        // The release that follows finds nothing to finish.
        state._onMicPointerUp();
        QVERIFY(!state.processing());
        QCOMPARE(rig.recorderCalls.count("stop"), 0);
        QVERIFY(rig.server.requests().isEmpty());
    }

    void settingsDialogActions_data() {
        QTest::addColumn<bool>("openSettings");
        QTest::addColumn<int>("opened");
        QTest::newRow("取消") << false << 0;
        QTest::newRow("打开设置") << true << 1;
    }

    void settingsDialogActions() {
        QFETCH(bool, openSettings);
        QFETCH(int, opened);
        DictationRig rig;
        rig.permission.answer = PermissionStatus::PermanentlyDenied;
        Screen screen(rig);
        DictationPageState& state = *screen.state;
        state._onMicPointerDown();
        QTRY_VERIFY(state.settingsDialogOpen());
        const QString error = state.error();

        // The second close, with false, must neither undo nor repeat the first one's choice:
        // settings open once or never.
        state._closeSettingsDialog(openSettings);
        state._closeSettingsDialog(false); // the dialog's own close follows

        QVERIFY(!state.settingsDialogOpen());
        QTRY_COMPARE(rig.permission.settingsOpened, opened);
        QCOMPARE(state.status(), "无法录音");
        QCOMPARE(state.error(), error);
    }

    // The recognition succeeds, the first polish gets a 503, and the retry gets the queued
    // success.
    void retryPolishesTheSameTextAndSavesOnce() {
        DictationRig rig;
        rig.server.enqueue(ScriptedHttpServer::Response::json(200, kRecognition));
        rig.server.enqueue(ScriptedHttpServer::Response::json(503, R"({"detail":"busy"})"));
        rig.server.enqueue(ScriptedHttpServer::Response::json(200, kPolish)); // every later polish
        Screen screen(rig);
        DictationPageState& state = *screen.state;
        QVERIFY(dictate(state));
        QCOMPARE(state.status(), "失败");
        QVERIFY(state.retryPolishAllowed());

        StatusLog log(state);
        state._retryPolishOnly();
        // Starting a retry clears the error and the retry offer at once.
        QVERIFY(state.processing() && !state.hasError() && !state.retryPolishAllowed());
        state._retryPolishOnly();  // ignored while the first retry runs
        state._onMicPointerDown(); // so is a press
        QTRY_VERIFY(!state.processing());

        QCOMPARE(log.statuses, (QStringList{"正在重试润色…", kDone}));
        QCOMPARE(rig.requestedPaths(), (QStringList{"/v1/dictation/transcribe", "/v1/polish", "/v1/polish"}));
        // The retry sends the very same polish body as the failed attempt.
        QCOMPARE(rig.server.requests()[2].body, rig.server.requests()[1].body);
        QCOMPARE(rig.recorderCalls, (QStringList{"start", "stop"}));
        const QList<HistoryItem> saved = rig.store.loadHistory();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0].rawText(), "嗯 明天 三点 开会");
        QCOMPARE(saved[0].resultText(), "明天三点开会。");

        // Every successful polish is one more item, a retry's as well.
        state._retryPolishOnly();
        QTRY_VERIFY(!state.processing());
        QCOMPARE(rig.store.loadHistory().size(), 2);
    }

    // The third answer, a 500, serves the retry after a successful dictation.
    void retryFailureKeepsThePreviousPolish() {
        DictationRig rig;
        rig.answerDictation(kRecognition, kPolish);
        rig.server.enqueue(ScriptedHttpServer::Response::json(500, R"({"detail":"oops"})"));
        Screen screen(rig);
        DictationPageState& state = *screen.state;
        QVERIFY(dictate(state));

        // Retrying is open to any recognised text; a failure keeps what was shown.
        state._retryPolishOnly();
        QCOMPARE(state.polishedText(), "明天三点开会。");
        QTRY_VERIFY(!state.processing());
        QCOMPARE(state.status(), "失败");
        QVERIFY(state.retryPolishAllowed());
        QCOMPARE(state.polishedText(), "明天三点开会。");
        QCOMPARE(rig.store.loadHistory().size(), 1);
    }

    // Answers in request order: an empty history list for the first load, the dictation pair, then
    // another empty list for the refresh after saving.
    void everySavedItemRefreshesTheHistoryList() {
        DictationRig rig;
        rig.server.enqueue(ScriptedHttpServer::Response::json(200, "[]"));
        rig.answerDictation(kRecognition, kPolish);
        rig.server.enqueue(ScriptedHttpServer::Response::json(200, "[]"));
        Screen screen(rig);
        HistoryProvider& history = screen.registry.historyProvider();
        history.load();
        QTRY_VERIFY(history.hasValue() && !history.loading());
        QVERIFY(history.items().isEmpty());

        DictationPageState& state = *screen.state;
        QVERIFY(dictate(state));

        // The refresh after the save shows the new item, and its request is the last one sent.
        QTRY_VERIFY(history.items().size() == 1 && !history.loading());
        QCOMPARE(history.items()[0].resultText(), "明天三点开会。");
        QCOMPARE(rig.requestedPaths(),
                 (QStringList{"/v1/history", "/v1/dictation/transcribe", "/v1/polish", "/v1/history"}));
    }

    // The screen is closed while a step is outstanding: the step completes,
    // nothing after it runs, no history is written and no microphone stays open.
    void closedScreen_data() {
        QTest::addColumn<QString>("closeWhen");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QStringList>("recorderCalls");

        // For each stage: the requests that must reach the server and the recorder calls that must
        // happen after the state is deleted.
        QTest::newRow("recorder starting")
            << "starting" << QStringList{} << QStringList{"start", "isRecording", "stop"};
        QTest::newRow("listening") << "listening" << QStringList{}
                                   << QStringList{"start", "isRecording", "stop"};
        QTest::newRow("stopping") << "stopping" << QStringList{} << QStringList{"start", "stop"};
        QTest::newRow("recognising") << "recognising" << QStringList{"/v1/dictation/transcribe"}
                                     << QStringList{"start", "stop"};
        QTest::newRow("polishing") << "polishing" << QStringList{"/v1/dictation/transcribe", "/v1/polish"}
                                   << QStringList{"start", "stop"};
    }

    void closedScreen() {
        QFETCH(QString, closeWhen);
        QFETCH(QStringList, requests);
        QFETCH(QStringList, recorderCalls);

        DictationRig rig;
        // Answers come late enough for the screen to close while one is awaited.
        for (const QByteArray& answer : {kRecognition, kPolish}) {
            ScriptedHttpServer::Response late = ScriptedHttpServer::Response::json(200, answer);
            // 300 ms gives the case time to delete the state while an answer is awaited.
            late.delay = std::chrono::milliseconds(300);
            rig.server.enqueue(late);
        }
        Screen screen(rig);
        DictationPageState& state = *screen.state;
        // The stage decides which gate holds the recorder: its start for "starting", its stop for
        // "stopping".
        rig.recorder.startGate.closed = closeWhen == "starting";
        rig.recorder.stopGate.closed = closeWhen == "stopping";

        state._onMicPointerDown();
        if (closeWhen != "starting") {
            QTRY_VERIFY(state.listening());
        }
        if (closeWhen != "starting" && closeWhen != "listening") {
            state._onMicPointerUp();
        }
        if (closeWhen == "recognising" || closeWhen == "polishing") {
            QTRY_COMPARE(rig.server.requests().size(), requests.size());
        }
        // The state is deleted before the gates open, so the steps held back complete with no
        // state left to receive them.
        delete screen.state;
        rig.recorder.startGate.open();
        rig.recorder.stopGate.open();
        // Every outstanding step completes: the recorder ends where it must,
        // the answers asked for are taken in, and nothing follows them.
        QTRY_COMPARE(rig.recorderCalls, recorderCalls);
        QVERIFY(!rig.recorder.recording());
        // Each request that was sent still has its answer taken, even with no state left.
        QVERIFY(rig.server.waitForAnswersTaken(int(requests.size())));

        QCOMPARE(rig.requestedPaths(), requests);
        QCOMPARE(rig.recorderCalls, recorderCalls);
        QVERIFY(rig.store.loadHistory().isEmpty());
    }

    void cancelWhileWaiting_data() {
        QTest::addColumn<QString>("cancelWhen");
        QTest::addColumn<QStringList>("requests"); // every request sent, the late answers' included
        QTest::newRow("recognising") << "recognising" << QStringList{"/v1/dictation/transcribe"};
        QTest::newRow("polishing") << "polishing" << QStringList{"/v1/dictation/transcribe", "/v1/polish"};
        // Answers served as 500 after the delay, so the failure arrives only after the cancel.
        QTest::newRow("recognition fails late") << "failing" << QStringList{"/v1/dictation/transcribe"};
    }
    void cancelWhileWaiting() {
        QFETCH(QString, cancelWhen);
        QFETCH(QStringList, requests);
        DictationRig rig;
        for (const QByteArray& answer : {kRecognition, kPolish}) {
            ScriptedHttpServer::Response late =
                ScriptedHttpServer::Response::json(cancelWhen == "failing" ? 500 : 200, answer);
            late.delay = std::chrono::milliseconds(300);
            rig.server.enqueue(late);
        }
        Screen screen(rig);
        DictationPageState& state = *screen.state;
        state._onMicPointerDown();
        QTRY_VERIFY(state.listening());
        state._onMicPointerUp();
        QTRY_COMPARE(rig.server.requests().size(), requests.size());

        // The cancel takes effect at once, before any awaited answer arrives.
        state._cancelProcessing();
        QCOMPARE(state.status(), "已取消");
        QVERIFY(!state.processing() && !state.hasError());
        QVERIFY(rig.server.waitForAnswersTaken(int(requests.size()))); // and are ignored

        QCOMPARE(state.status(), "已取消");
        QVERIFY(!state.processing() && !state.hasError() && state.polishedText().isEmpty());
        QCOMPARE(rig.requestedPaths(), requests);
        QVERIFY(rig.store.loadHistory().isEmpty());
        // Nothing is kept, not even in the failing row, because its failure arrives after the
        // cancel.
        QCOMPARE(keptFiles(rig), QStringList());
        QVERIFY(idle(state));
    }

    void failedRecognitionKeepsTheRecording_data() {
        // A status of 0 points the rig at an unreachable port instead of serving an answer.
        QTest::addColumn<int>("status"); // 0: the backend is unreachable
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("kept");
        QTest::newRow("server error") << 500 << QByteArray("Internal Server Error") << true;
        QTest::newRow("not configured") << 503 << QByteArray(R"({"detail":"x"})") << true;
        QTest::newRow("malformed answer") << 200 << QByteArray(R"({"raw_text":42})") << true;
        QTest::newRow("backend unreachable") << 0 << QByteArray() << true;
        // A 422 refusal of the audio keeps no recording. The other failures each keep exactly one
        // file.
        QTest::newRow("audio refused") << 422 << QByteArray(R"({"detail":"bad audio"})") << false;
    }
    void failedRecognitionKeepsTheRecording() {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(bool, kept);
        DictationRig rig;
        if (status == 0) {
            rig.apiBaseUrl = QStringLiteral("http://127.0.0.1:1");
        }
        rig.server.enqueue(ScriptedHttpServer::Response::json(status, answer));
        Screen screen(rig);
        DictationPageState& state = *screen.state;

        QVERIFY(dictate(state));
        QVERIFY(state.hasError());
        QCOMPARE(!state.keptRecordingId().isEmpty(), kept);
        QCOMPARE(keptFiles(rig).size(), kept ? 1 : 0);
        // Retried, because the pending list may update after the failure is shown.
        QTRY_COMPARE(state.pending()->count(), kept ? 1 : 0);
        if (!kept) {
            return;
        }
        QCOMPARE(state.pending()->headline(), "有 1 条录音尚未识别");
        // The kept file is named by keptRecordingId and holds exactly the recorded bytes.
        QFile content(QDir(rig.keptDirectory()).filePath(state.keptRecordingId()));
        QVERIFY(content.open(QIODevice::ReadOnly));
        QCOMPARE(content.readAll(), rig.recorder.content);
    }

    // A recording without speech: the backend's sentence as it is, nothing
    // kept, nothing polished or saved.
    void noSpeechIsToldInTheBackendsWords() {
        const QString sentence = QStringLiteral("没有听到说话，请靠近麦克风再试一次。");
        DictationRig rig;
        // A 422 answer whose detail sentence must become the error text unchanged.
        rig.server.enqueue(ScriptedHttpServer::Response::json(
            422, QStringLiteral(R"({"detail":"%1"})").arg(sentence).toUtf8()));
        Screen screen(rig);
        DictationPageState& state = *screen.state;

        QVERIFY(dictate(state));
        QCOMPARE(state.error(), sentence);
        QCOMPARE(rig.requestedPaths(), QStringList{"/v1/dictation/transcribe"});
        QVERIFY(rig.store.loadHistory().isEmpty());
        QCOMPARE(keptFiles(rig), QStringList());
    }

    void keptRecordingIsRetriedOrDiscarded_data() {
        QTest::addColumn<bool>("retry");
        QTest::newRow("retried after a restart") << true;
        QTest::newRow("discarded after a restart") << false;
    }
    void keptRecordingIsRetriedOrDiscarded() {
        QFETCH(bool, retry);
        DictationRig rig;
        // Recognition first gets a 502 so the recording is kept; the two answers after it serve
        // the later retry.
        rig.server.enqueue(ScriptedHttpServer::Response::json(502, "down"));
        rig.answerDictation(kRecognition, kPolish); // for the retry
        Screen screen(rig);
        QVERIFY(dictate(*screen.state));
        QCOMPARE(keptFiles(rig).size(), 1);

        // A new screen (as after a restart) lists what waits on the device.
        delete screen.state;
        screen.state = new DictationPageState;
        screen.state->setRegistry(&screen.registry);
        DictationPageState& state = *screen.state;
        // Called by hand, as the QML engine would do after creating the state. This is what loads
        // the kept recordings into pending().
        state.componentComplete();
        QTRY_COMPARE(state.pending()->count(), 1);
        // Pending items are maps with an id and a label. The label ends in " 秒", a length in
        // seconds.
        const QString id = state.pending()->items().first().toMap().value("id").toString();
        QVERIFY(state.pending()->items().first().toMap().value("label").toString().endsWith(" 秒"));
        // Index of the first request the retry will make.
        const qsizetype sentBefore = rig.server.requests().size();

        if (retry) {
            state._retryRecognition(id);
            QVERIFY(state.processing());
            QTRY_VERIFY(!state.processing());
            QCOMPARE(state.status(), kDone);
            QCOMPARE(state.recognizedText(), "嗯 明天 三点 开会");
            QCOMPARE(rig.store.loadHistory().size(), 1);
            // The same audio went out again.
            const QByteArray audio = "\"audio_base64\":\"" + rig.recorder.content.toBase64() + '"';
            QVERIFY(rig.server.requests()[sentBefore].body.contains(audio));
        } else {
            state._discardRecording(id);
        }
        QTRY_COMPARE(state.pending()->count(), 0);
        QCOMPARE(keptFiles(rig), QStringList());
        QVERIFY(state.keptRecordingId().isEmpty());
    }

    void retryThatFailsAgainKeepsOneRecording() {
        DictationRig rig;
        rig.server.enqueue(ScriptedHttpServer::Response::json(500, "down"));
        Screen screen(rig);
        DictationPageState& state = *screen.state;
        QVERIFY(dictate(state));
        const QString id = state.keptRecordingId();
        QVERIFY(!id.isEmpty());

        state._retryRecognition(id);
        QTRY_VERIFY(!state.processing());
        QCOMPARE(state.status(), "失败");
        // A second failure keeps the same id and the same single file instead of adding another.
        QCOMPARE(state.keptRecordingId(), id);
        QCOMPARE(keptFiles(rig), QStringList{id});
    }

    void copyCommitsThePolishedTextAndConfirms() {
        DictationRig rig;
        // Surrounding spaces and the newline in the polished text are committed exactly as
        // received.
        rig.answerDictation(kRecognition, R"({"polished":"  明天三点开会。\n","provider":"rules"})");
        Screen screen(rig);
        DictationPageState& state = *screen.state;

        state._copy(); // nothing to copy yet
        QVERIFY(rig.committed.isEmpty());
        QVERIFY(state.message().isEmpty());

        QVERIFY(dictate(state));

        state._copy();
        QTRY_COMPARE(state.message(), "已复制，可粘贴到其他 App");
        QCOMPARE(rig.committed, QStringList{"  明天三点开会。\n"});
        // The hide timer is found by object name: a single-shot timer of kMessageMs.
        auto* hide = state.findChild<QTimer*>(u"messageTimer"_qs);
        QVERIFY(hide && hide->isActive() && hide->isSingleShot());
        QCOMPARE(hide->interval(), DictationPageState::kMessageMs);
        hide->stop();  // time passes, the message stays for now
        state._copy(); // confirms again, for another full period
        QCOMPARE(rig.committed.size(), 2);
        QTRY_VERIFY(hide->isActive());
        QCOMPARE(hide->interval(), DictationPageState::kMessageMs);
        QCOMPARE(state.message(), "已复制，可粘贴到其他 App");
        hide->start(0); // the period runs out
        QTRY_VERIFY(state.message().isEmpty());

        // A new press removes a message still shown.
        state._copy();
        QTRY_VERIFY(!state.message().isEmpty());
        // With the start gate closed, the press stays in its starting phase. The gate opens at the
        // end so the start can complete.
        rig.recorder.startGate.closed = true;
        state._onMicPointerDown();
        // The press at once clears the message, both texts and the change notes.
        QVERIFY(state.message().isEmpty());
        QVERIFY(state.polishedText().isEmpty() && state.recognizedText().isEmpty() &&
                state.changeNotes().isEmpty());
        rig.recorder.startGate.open();
    }
};

QTEST_MAIN(DictationPageStateTest)
#include "dictation_page_state_test.moc"
