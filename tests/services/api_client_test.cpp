/*
 * Runs ApiClient against a ScriptedHttpServer, which answers with the responses queued on it and
 * records every request it receives, including the connection each one came over. Each case wraps
 * one client operation in an ApiCall: a function from a client to a coroutine that yields JSON, so
 * every operation reports the same way. The case runs it through runCall and checks the Outcome's
 * value, or its error kind and message, along with the requests the server saw. Most clients are
 * built with kScale, which turns production time limits into fractions of a second. Audio for
 * uploads is written to files in one temporary folder kept for the whole run.
 */
#include "api_test_helpers.h"
#include "app/app_settings.h"
#include "app/service_registry.h"
#include "services/api_answers.h"
#include "services/settings_store.h"
#include "support/scripted_http_server.h"
#include "support/wait_for_task.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace std::chrono_literals;
using Response = ScriptedHttpServer::Response;

// These registrations let ApiCall and Response be used as columns in the QTest data tables below.
Q_DECLARE_METATYPE(ApiCall)
Q_DECLARE_METATYPE(Response)

namespace {

/// Limits of the client under test: 1/50 of production (8 s → 160 ms).
constexpr double kScale = 0.02;

ApiCall polishCall(QString text = QStringLiteral("嗯那个我们明天见")) {
    // Turns the polish result back into JSON so it fits the ApiCall shape. The default text starts
    // with fillers.
    return [text](const ApiClient& client) -> QCoro::Task<Json::Value> {
        co_return (co_await client.polish(text)).toJson();
    };
}

ApiCall historyCall() {
    return [](const ApiClient& client) -> QCoro::Task<Json::Value> {
        Json::Value items = Json::Value::array();
        // Each decoded HistoryItem is turned back into JSON and kept in answer order. Tests can
        // then compare the decoded items, with their filled-in defaults, as one JSON dump.
        for (const HistoryItem& item : co_await client.history()) {
            items.push_back(item.toJson());
        }
        co_return items;
    };
}

/// @p bytes in a file of their own, as the recorder leaves a recording.
QString audioFile(const QByteArray& bytes) {
    // The folder is static, so it lives until the program exits. Files made while a _data function
    // builds its rows are still there when the row runs later.
    static const QTemporaryDir folder;
    static int made = 0;
    // The counter gives every file its own name (1.m4a, 2.m4a, …), so calls built for different
    // rows never share or overwrite a recording.
    const QString path = folder.filePath(QStringLiteral("%1.m4a").arg(++made));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        // Without its audio a case would fail for an unrelated reason, so the whole run stops
        // instead.
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

ApiCall transcribeCall(QByteArray audio = QByteArrayLiteral("\x00\x01\xfe\xff audio")) {
    // The file is written when the call is built, not when it runs. The 1234 ms duration and
    // audio/mp4 type are what the transcribe row expects to see in the body.
    return [path = audioFile(audio)](const ApiClient& client) {
        return client.transcribe(path, 1234, QStringLiteral("audio/mp4"));
    };
}

ApiCall processCall() {
    // No duration and no title are given. The "process: no duration" row expects both members to
    // be left out of the body.
    return [path = audioFile("abc")](const ApiClient& client) {
        return client.recordingProcess(path, std::nullopt, QStringLiteral("audio/mp4"),
                                       QStringLiteral("microphone"));
    };
}

ApiCall sessionCall(QString id = QStringLiteral("abc")) {
    return [id](const ApiClient& client) {
        return client.recordingSession(id);
    };
}

/// Headers Qt adds by itself; anything else on a request is ours.
bool isLibraryHeader(const QByteArray& name) {
    // The name is lowercased before lookup because header names are case-insensitive. Any header
    // not listed here must come from the client itself.
    static const QList<QByteArray> library{
        "host", "connection", "content-length", "accept-encoding", "accept-language", "user-agent"};
    return library.contains(name.toLower());
}

/// @p depth arrays, one inside the other, around @p core.
QByteArray nested(int depth, QByteArray core = "1") {
    // For example, nested(3) gives "[[[1]]]". The depth is the number of arrays around the core.
    return QByteArray(depth, '[') + core + QByteArray(depth, ']');
}

/// A port on which nothing listens.
quint16 closedPort() {
    // The probe listens on a free loopback port, reports its number, and stops listening when it
    // goes out of scope. A connection to that port is then refused by the local machine.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class ApiClientTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestsAreSentAsDocumented_data();
    void requestsAreSentAsDocumented();
    void chineseScriptGoesWithRecognisedText_data();
    void chineseScriptGoesWithRecognisedText();
    void largeAudioIsEncodedWhole();
    void audioThatCannotBeReadIsNotSent_data();
    void audioThatCannotBeReadIsNotSent();
    void eachOperationUsesItsOwnConnection();
    void answersAreReturnedAsReceived();
    void statusCheckFailures_data();
    void statusCheckFailures();
    void badAnswersFail_data();
    void badAnswersFail();
    void exchangeFailures_data();
    void exchangeFailures();
    void hostileAnswers_data();
    void hostileAnswers();
    void noRequestIsSentTwice_data();
    void noRequestIsSentTwice();
    void healthNeverFails_data();
    void healthNeverFails();
    void productionTimeLimits();
    void eachOperationStopsWaitingAtItsLimit_data();
    void eachOperationStopsWaitingAtItsLimit();
    void answerJustWithinTheLimitIsTaken();
    void slowAnswerOnlyTheLongerLimitWaitsFor();
    void registryEntry();
};

// Each row gives the exact bytes the server must receive, so member order, escaping and base64
// encoding are all checked, not only the values.
void ApiClientTest::requestsAreSentAsDocumented_data() {
    QTest::addColumn<ApiCall>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("transcribe") << transcribeCall() << QByteArray("POST")
                                << QByteArray("/v1/dictation/transcribe")
                                << QByteArray(
                                       R"({"language":"zh-CN","mime_type":"audio/mp4","duration_ms":1234,)"
                                       R"("audio_base64":"AAH+/yBhdWRpbw=="})");
    QTest::newRow("polish: non-ASCII as is, escapes")
        << polishCall(QStringLiteral("第一行\n\"引号\" \\ é")) << QByteArray("POST")
        << QByteArray("/v1/polish")
        << QStringLiteral(R"({"text":"第一行\n\"引号\" \\ é","mode":"dictation"})").toUtf8();
    QTest::newRow("translate")
        << ApiCall([](const ApiClient& c) {
               return c.translate(QStringLiteral("你好"), QStringLiteral("zh"), QStringLiteral("en"));
           })
        << QByteArray("POST") << QByteArray("/v1/translate")
        << QStringLiteral(R"({"text":"你好","source_lang":"zh","target_lang":"en"})").toUtf8();
    QTest::newRow("speak-edit")
        << ApiCall([](const ApiClient& c) {
               return c.speakEdit(QStringLiteral("原文"), QStringLiteral("更正式"));
           })
        << QByteArray("POST") << QByteArray("/v1/speak-edit")
        << QStringLiteral(R"({"selected_text":"原文","instruction":"更正式"})").toUtf8();
    QTest::newRow("process: no duration, empty title")
        << processCall() << QByteArray("POST") << QByteArray("/v1/recording/process")
        << QByteArray(R"({"audio_base64":"YWJj","mime_type":"audio/mp4","language":"zh-CN",)"
                      R"("source":"microphone","want_summary":true})");
    // A duration of 0 must still be sent, so zero is not confused with "no duration". The title
    // comes after it, as the last member.
    QTest::newRow("process: duration 0 and title")
        << ApiCall([](const ApiClient& c) {
               return c.recordingProcess(audioFile("ab"), 0, QStringLiteral("audio/wav"),
                                         QStringLiteral("imported_file"), QStringLiteral("会议"));
           })
        << QByteArray("POST") << QByteArray("/v1/recording/process")
        << QStringLiteral(R"({"audio_base64":"YWI=","mime_type":"audio/wav",)"
                          R"("language":"zh-CN","source":"imported_file",)"
                          R"("want_summary":true,"duration_ms":0,"title":"会议"})")
               .toUtf8();
    QTest::newRow("session abc") << sessionCall() << QByteArray("GET")
                                 << QByteArray("/v1/recording/sessions/abc") << QByteArray();
    // The id must stay a single path segment. "/" becomes %2F, a space %20, "?" %3F and "#" %23,
    // and "é" is sent as its UTF-8 bytes %C3%A9. The dots of ".." stay as they are, because inside
    // one segment they cannot climb the path.
    QTest::newRow("session id stays one segment")
        << sessionCall(QStringLiteral("../a b/c?d#é")) << QByteArray("GET")
        << QByteArray("/v1/recording/sessions/..%2Fa%20b%2Fc%3Fd%23%C3%A9") << QByteArray();
    // The history row returns only the item count, and health returns null when it has no value,
    // so these two rows check only the request that was sent.
    QTest::newRow("history") << ApiCall([](const ApiClient& c) -> QCoro::Task<Json::Value> {
        co_return Json::Value(qsizetype((co_await c.history()).size()));
    }) << QByteArray("GET") << QByteArray("/v1/history")
                             << QByteArray();
    QTest::newRow("health") << ApiCall([](const ApiClient& c) -> QCoro::Task<Json::Value> {
        co_return (co_await c.health()).value_or(Json::Value());
    }) << QByteArray("GET") << QByteArray("/health")
                            << QByteArray();
}

void ApiClientTest::requestsAreSentAsDocumented() {
    QFETCH(ApiCall, call);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);

    ScriptedHttpServer server;
    // History must be answered with an array and every other call with an object. This way each
    // call succeeds and the case checks the request, not how the answer is decoded.
    server.enqueue(Response::json(200, method == "GET" && target == "/v1/history" ? "[]" : "{}"));
    const Outcome outcome = runCall(call, ApiClient(server.baseUrl(), kScale));
    QVERIFY2(!outcome.error, qPrintable(describeApiError(outcome.error)));

    // Exactly one request must arrive: no probe sent ahead of it and no repeat after it.
    QCOMPARE(server.requests().size(), 1);
    const auto& request = server.requests().first();
    QCOMPARE(request.method, method);
    QCOMPARE(request.target, target);
    QCOMPARE(request.body, body);
    // GET requests carry no body, so they must carry no Content-Type either.
    QCOMPARE(request.header("Content-Type"),
             method == "POST" ? QByteArray("application/json") : QByteArray());
    // Every header must be either one Qt adds by itself or, on a POST, Content-Type, so the client
    // adds nothing else of its own.
    for (const auto& [name, value] : request.headers) {
        QVERIFY2(isLibraryHeader(name) || (method == "POST" && name.toLower() == "content-type"),
                 name.constData());
    }
}

void ApiClientTest::chineseScriptGoesWithRecognisedText_data() {
    QTest::addColumn<ApiCall>("call");
    QTest::addColumn<bool>("carries");

    // "carries" says whether the body must hold a "chinese_script" member. Translation leaves it
    // out because its source and target languages already settle the script.
    QTest::newRow("transcribe") << transcribeCall() << true;
    QTest::newRow("polish") << polishCall() << true;
    QTest::newRow("recording process") << processCall() << true;
    QTest::newRow("translate: the languages say it") << ApiCall([](const ApiClient& c) {
        return c.translate(QStringLiteral("你好"), QStringLiteral("zh"), QStringLiteral("en"));
    }) << false;
}

// The client the registry makes sends the script from the settings, and a
// changed choice from the next request on.
void ApiClientTest::chineseScriptGoesWithRecognisedText() {
    QFETCH(ApiCall, call);
    QFETCH(bool, carries);

    QTemporaryDir dir;
    ScriptedHttpServer server;
    // The registry builds both services from these factories. The settings are stored in a file in
    // the temporary folder, so the first request sees a fresh default.
    ServiceRegistry registry(
        {.apiClient = [&server] { return std::make_unique<ApiClient>(server.baseUrl(), kScale); },
         .settings =
             [&dir] {
                 return std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("s.json")));
             }});
    // The client is fetched once and reused for both calls. The second call must still pick up the
    // changed setting, so the client has to read it for each request rather than once when it is
    // made.
    const ApiClient& client = registry.apiClientProvider();
    QVERIFY(!runCall(call, client).error);
    // waitForTask runs the settings coroutine to completion, so the new choice is stored before
    // the second request is built.
    waitForTask(registry.settingsProvider().setChineseScript(QStringLiteral("traditional")));
    QVERIFY(!runCall(call, client).error);

    QCOMPARE(server.requests().size(), 2);
    QStringList sent;
    for (const auto& request : server.requests()) {
        sent << Json::readString(Json::parse(request.body), "chinese_script");
    }
    // The first request carries the default "simplified". When the member is missing, readString
    // yields an empty string, which is what the translate row expects.
    const QStringList expected = carries ? QStringList{"simplified", "traditional"} : QStringList{"", ""};
    QCOMPARE(sent, expected);
}

void ApiClientTest::largeAudioIsEncodedWhole() {
    // Longer than one encoding piece and not a multiple of 3: the padding
    // comes only at the very end.
    QByteArray audio(200'001, Qt::Uninitialized);
    // Byte i is (i × 7919) mod 251, which cycles through byte values 0 to 250. The pattern changes
    // from byte to byte, so a lost, repeated or misplaced piece in the encoding would change the
    // result, which is compared with Qt's own encoding of the whole array.
    for (qsizetype i = 0; i < audio.size(); ++i) {
        audio[i] = char((i * 7919) % 251);
    }
    ScriptedHttpServer server;
    const Outcome outcome = runCall(transcribeCall(audio), ApiClient(server.baseUrl(), kScale));
    QVERIFY(!outcome.error);
    const Json::Value sent = Json::parse(server.requests().first().body);
    QCOMPARE(QByteArray::fromStdString(sent["audio_base64"].get<std::string>()), audio.toBase64());
}

void ApiClientTest::audioThatCannotBeReadIsNotSent_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << QStringLiteral("missing");
    QTest::newRow("symbolic link to a recording") << QStringLiteral("link");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
}

void ApiClientTest::audioThatCannotBeReadIsNotSent() {
    QFETCH(QString, kind);
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("recording.m4a"));
    // A symbolic link is refused even though it points at a readable recording. A FIFO would block
    // a reader that waits for data, and the "missing" row creates nothing at all.
    if (kind == u"link") {
        QVERIFY(QFile::link(audioFile("audio"), path));
    } else if (kind == u"fifo") {
        // mkfifo returns 0 once the FIFO is created with read and write access for its owner only.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    ScriptedHttpServer server;
    const ApiClient client(server.baseUrl(), kScale);
    // Both operations that upload a file must refuse the path with "无法读取录音文件", and neither may
    // reach the server, which must record no request at all.
    for (const ApiCall& call :
         {ApiCall([path](const ApiClient& c) { return c.transcribe(path, 1, QStringLiteral("audio/mp4")); }),
          ApiCall([path](const ApiClient& c) {
              return c.recordingProcess(path, 1, QStringLiteral("audio/mp4"), QStringLiteral("microphone"));
          })}) {
        const Outcome outcome = runCall(call, client);
        QVERIFY(outcome.error);
        QVERIFY2(describeApiError(outcome.error).contains(QStringLiteral("无法读取录音文件")),
                 qPrintable(describeApiError(outcome.error)));
    }
    QVERIFY(server.requests().isEmpty());
}

void ApiClientTest::eachOperationUsesItsOwnConnection() {
    ScriptedHttpServer server; // keeps connections alive, so reuse would show
    const ApiClient client(server.baseUrl(), kScale);
    QVERIFY(!runCall(polishCall(), client).error);
    QVERIFY(!runCall(polishCall(), client).error);
    QCOMPARE(server.requests().size(), 2);
    // The connection ids differ even though the server keeps connections alive, which shows that
    // the second polish did not reuse the first one's connection.
    QCOMPARE_NE(server.requests()[0].connection, server.requests()[1].connection);
}

void ApiClientTest::answersAreReturnedAsReceived() {
    ScriptedHttpServer server;
    // The members are in an unusual order, with "z" before "a". The dump must match byte for byte,
    // so the answer is returned in the order received, with nothing dropped or added.
    server.enqueue(Response::json(200, R"({"z":1,"raw_text":"你好","a":[true,null]})"));
    const Outcome outcome = runCall(transcribeCall(), ApiClient(server.baseUrl(), kScale));
    QVERIFY(outcome.value);
    QCOMPARE(outcome.value->dump(), std::string(R"({"z":1,"raw_text":"你好","a":[true,null]})"));
}

void ApiClientTest::statusCheckFailures_data() {
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    const QString longNotConfigured = QStringLiteral("语音识别服务未配置：请设置 ASR_API_KEY 后重启");
    // With this 503 the long detail is shown as it stands. In the "busy" and "维护中" rows, a 503
    // detail is replaced by the fixed "服务未配置" instead.
    QTest::newRow("503 long detail") << Response::json(503, R"({"detail":")" + longNotConfigured.toUtf8() +
                                                                R"("})")
                                     << "service" << longNotConfigured;
    QTest::newRow("503 busy") << Response::json(503, R"({"detail":"busy"})") << "service"
                              << QStringLiteral("服务未配置");
    // A 500 whose detail is a string gives that string alone, with no "API 500:" prefix.
    QTest::newRow("500 with the detail")
        << Response::json(500, R"({"detail":")" + longNotConfigured.toUtf8() + R"("})") << "service"
        << longNotConfigured;
    // A status whose body has no usable detail becomes "API <status>: <body text>".
    QTest::newRow("404 plain") << Response::text(404, "Not Found") << "service"
                               << "API 404: Not Found";
    // When the detail is null or missing, the whole body is the message. A detail that is an array
    // is rendered compactly instead: keys without quotes, and values separated by ", ".
    QTest::newRow("400 null detail") << Response::json(400, R"({"detail":null})") << "service"
                                     << R"(API 400: {"detail":null})";
    QTest::newRow("422 array of objects")
        << Response::json(422, R"({"detail":[{"loc":["body","text"],"msg":"field required","n":1.5}]})")
        << "service"
        << "API 422: [{loc: [body, text], msg: field required, n: 1.5}]";
    QTest::newRow("detail scalars") << Response::json(409, R"({"detail":[7,false,null]})") << "service"
                                    << "API 409: [7, false, null]";
    QTest::newRow("JSON body without detail") << Response::json(500, R"({"error":"x"})") << "service"
                                              << R"(API 500: {"error":"x"})";
    QTest::newRow("JSON type, not JSON") << Response::json(502, "Bad Gateway") << "service"
                                         << "API 502: Bad Gateway";
    QTest::newRow("named UTF-8") << Response::text(500, "出错了", "text/plain; charset=UTF-8") << "service"
                                 << QStringLiteral("API 500: 出错了");
    QTest::newRow("quoted Latin-1") << Response::text(500, "caf\xe9", R"(text/html; charset="iso-8859-1")")
                                    << "service" << QStringLiteral("API 500: café");
    // The body "é" is sent as its two UTF-8 bytes. With no charset they are read as Latin-1, so
    // the message shows "Ã©".
    QTest::newRow("no charset: Latin-1")
        << Response::text(500, "é") << "service" << QStringLiteral("API 500: Ã©");
    QTest::newRow("no Content-Type: Latin-1")
        << Response::text(500, "\xff", {}) << "service" << QStringLiteral("API 500: ÿ");
    QTest::newRow("unknown charset: Latin-1") << Response::text(500, "\xe9", "text/plain; charset=x-none")
                                              << "service" << QStringLiteral("API 500: é");
    // A body that is not valid UTF-8, whether under a charset named UTF-8 or as JSON, is a
    // "format" error, not a service message.
    QTest::newRow("bad UTF-8 in named charset")
        << Response::text(500, "\xff", "text/plain; charset=utf-8") << "format" << QString();
    QTest::newRow("bad UTF-8 in JSON") << Response::json(500, "\xc3(") << "format" << QString();
    QTest::newRow("detail still wins on 503")
        << Response::json(503, R"({"detail":"维护中"})") << "service" << QStringLiteral("服务未配置");
}

void ApiClientTest::statusCheckFailures() {
    QFETCH(Response, response);
    QFETCH(QString, kind);
    QFETCH(QString, message);

    ScriptedHttpServer server;
    server.enqueue(response);
    const Outcome outcome = runCall(transcribeCall(), ApiClient(server.baseUrl(), kScale));
    QCOMPARE(kindOf(outcome.error), kind);
    // A null message in a row means only the error kind is checked.
    if (!message.isNull()) {
        QCOMPARE(messageOf(outcome.error), message);
    }
}

void ApiClientTest::badAnswersFail_data() {
    QTest::addColumn<ApiCall>("call");
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("kind");

    // An answer that is not JSON, is empty, or holds bad UTF-8 is a "format" error. Valid JSON of
    // the wrong shape is a "type" error, as the rows from "array" on show.
    QTest::newRow("not JSON") << transcribeCall() << Response::json(200, "ok") << "format";
    QTest::newRow("empty body") << transcribeCall() << Response::json(200, "") << "format";
    QTest::newRow("bad UTF-8 in a string")
        << transcribeCall() << Response::json(200, "{\"a\":\"\xff\"}") << "format";
    QTest::newRow("array") << transcribeCall() << Response::json(200, "[]") << "type";
    QTest::newRow("session: a string") << sessionCall() << Response::json(200, R"("ready")") << "type";
    QTest::newRow("polish: original 5") << polishCall() << Response::json(200, R"({"original":5})") << "type";
    QTest::newRow("history: object") << historyCall() << Response::json(200, "{}") << "type";
    QTest::newRow("history: element not object") << historyCall() << Response::json(200, "[{}, 3]") << "type";
    QTest::newRow("history: numeric id") << historyCall() << Response::json(200, R"([{"id":7}])") << "type";
}

void ApiClientTest::badAnswersFail() {
    QFETCH(ApiCall, call);
    QFETCH(Response, response);
    QFETCH(QString, kind);

    ScriptedHttpServer server;
    server.enqueue(response);
    QCOMPARE(kindOf(runCall(call, ApiClient(server.baseUrl(), kScale)).error), kind);
}

void ApiClientTest::exchangeFailures_data() {
    QTest::addColumn<QString>("baseUrl"); // empty: the scripted server
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    Response late = Response::json(200, "{}");
    late.delay = 3s;
    Response closed;
    // CloseBeforeAnswer drops the connection without sending any bytes of an answer.
    // CloseMidHeader drops it partway through the status and headers. Both must become a
    // "transport" error.
    closed.ending = Response::Ending::CloseBeforeAnswer;
    Response midHeader;
    midHeader.ending = Response::Ending::CloseMidHeader;

    // Refused on this machine: the local service is not running (the network is fine).
    QTest::newRow("refused on this machine")
        << QStringLiteral("http://127.0.0.1:%1").arg(closedPort()) << Response() << "network"
        << "Connection refused by the local service";
    QTest::newRow("refused at localhost")
        << QStringLiteral("http://localhost:%1").arg(closedPort()) << Response() << "network"
        << "Connection refused by the local service";
    QTest::newRow("no such host") << QStringLiteral("http://no-such-host.invalid") << Response() << "network"
                                  << "Failed host lookup: 'no-such-host.invalid'";
    QTest::newRow("closed before answer") << QString() << closed << "transport"
                                          << "Connection closed before full header was received";
    QTest::newRow("closed mid-header") << QString() << midHeader << "transport"
                                       << "Connection closed before full header was received";
    // The polish limit is 60 s in production. Scaled by 0.02 it is 1.2 s, the 1200 ms the message
    // names, and the 3 s delay on the answer goes well past it.
    QTest::newRow("time-out") << QString() << late << "timeout"
                              << "no complete answer within 1200 ms";
}

void ApiClientTest::exchangeFailures() {
    QFETCH(QString, baseUrl);
    QFETCH(Response, response);
    QFETCH(QString, kind);
    QFETCH(QString, message);

    ScriptedHttpServer server;
    server.enqueue(response);
    // An empty baseUrl column points the client at the scripted server. Otherwise the client uses
    // the unreachable address given in the row.
    const Outcome outcome =
        runCall(polishCall(), ApiClient(baseUrl.isEmpty() ? server.baseUrl() : baseUrl, kScale));
    QCOMPARE(kindOf(outcome.error), kind);
    QCOMPARE(messageOf(outcome.error), message);
}

void ApiClientTest::hostileAnswers_data() {
    QTest::addColumn<ApiCall>("call");
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("kind");    // empty: the call succeeds
    QTest::addColumn<QString>("message"); // what the message starts with, or a success's answer as
                                          // JSON; null = not checked

    // Deep nesting: parsed or walked by recursion, it would overflow the stack.
    const QByteArray deepDetail = R"({"detail":)" + nested(20'000) + "}";
    // A detail that is too deep to render leaves the raw body as the message. The message is "API
    // 500: " plus the first kMaxErrorTextChars characters of the body, then an ellipsis (U+2026).
    QTest::newRow("error detail nested 20 000 deep: the body is the message, cut")
        << transcribeCall() << Response::json(500, deepDetail) << "service"
        << QString::fromLatin1("API 500: " + deepDetail.left(ApiAnswers::kMaxErrorTextChars)) + QChar(0x2026);
    QTest::newRow("answer nested 100 000 deep")
        << transcribeCall() << Response::json(200, nested(100'000)) << "format"
        << "answer nests arrays and objects deeper";
    QTest::newRow("history nested 100 000 deep")
        << historyCall() << Response::json(200, nested(100'000)) << "format" << QString();
    // The wrapping {"a": ...} adds one level, so nested(kMaxDepth − 1) reaches exactly kMaxDepth
    // and is accepted. In the next row, nested(kMaxDepth) is one level too deep.
    QTest::newRow("nesting at the limit")
        << transcribeCall() << Response::json(200, R"({"a":)" + nested(Json::kMaxDepth - 1) + "}")
        << QString() << QString();
    QTest::newRow("one level beyond the limit")
        << transcribeCall() << Response::json(200, R"({"a":)" + nested(Json::kMaxDepth) + "}") << "format"
        << QString();
    // In history, the outer array and the item's object add two levels, so nested(kMaxDepth − 2)
    // is at the limit. The expected prefix shows that the unknown member "x" is dropped and that
    // missing texts are filled with empty strings.
    QTest::newRow("history: nesting inside an item at the limit")
        << historyCall()
        << Response::json(200,
                          R"([{"id":"a","x":)" + nested(Json::kMaxDepth - 2) + R"(,"mode":"translate"}])")
        << QString() << R"([{"id":"a","mode":"translate","raw_text":"","result_text":"",)";
    // The second item reaches 2 + (kMaxDepth − 1), one level past the limit, so the error arises
    // while items are decoded, after the valid first item.
    QTest::newRow("history: one level beyond the limit inside an item")
        << historyCall() << Response::json(200, R"([{"id":"a"},{"x":)" + nested(Json::kMaxDepth - 1) + "}]")
        << "format"
        << "answer nests arrays and objects deeper";
    // A thousand '[' inside a string, ended by an escaped quote, add no depth. The depth count
    // skips string contents, and the escaped quote does not end the string early.
    QTest::newRow("brackets inside strings do not count")
        << transcribeCall() << Response::json(200, R"({"a":")" + QByteArray(1000, '[') + R"(\""})")
        << QString() << QString();

    // Numbers beyond a double.
    QTest::newRow("1e400 in an error answer")
        << polishCall() << Response::json(500, R"({"detail":1e400})") << "service"
        << R"(API 500: {"detail":1e400})";
    // A number too large for a double does no harm in an error body: there the message quotes the
    // body as text. In a success answer it is a "format" error that names the number overflow.
    QTest::newRow("1e400 in an answer")
        << transcribeCall() << Response::json(200, R"({"n":-1e400})") << "format"
        << "answer is not valid UTF-8 JSON (number overflow";

    // History items are decoded one by one while the answer is parsed, yet read
    // as if the whole answer had been parsed first.
    QTest::newRow("history: items in order, the last of a repeated key, other members skipped")
        << historyCall()
        << Response::json(200, R"([{"id":"a","x":[{"id":"no"},[]],"id":"b","mode":null,)"
                               R"("created_at":"2024-01-02T03:04:05Z"},)"
                               R"({"raw_text":"文","id":"c","created_at":"2024-01-02T03:04:05.5+08:00",)"
                               R"("mode":"translate","result_text":"译"}])")
        << QString()
        << QStringLiteral(R"([{"id":"b","mode":"dictation","raw_text":"","result_text":"",)"
                          R"("created_at":"2024-01-02T03:04:05.000Z"},)"
                          R"({"id":"c","mode":"translate","raw_text":"文","result_text":"译",)"
                          R"("created_at":"2024-01-01T19:04:05.500Z"}])");
    // The row above expects several things: the last "id" of an item wins ("b"), an "id" inside
    // another member is skipped, a null mode reads as "dictation", and times are given in UTC with
    // milliseconds, so 03:04:05.5 at +08:00 becomes 19:04:05.500 on the day before. In this row,
    // the second item's numeric mode is reported before the third item's numeric id.
    QTest::newRow("history: the first bad item is the one named")
        << historyCall() << Response::json(200, R"([{"id":"a"},{"id":"b","mode":1},{"id":2}])") << "type"
        << R"(member "mode" is number, expected a string)";
    // The first item's numeric id comes before the syntax error, yet the whole answer's syntax
    // error is what gets reported.
    QTest::newRow("history: a bad item before bad syntax is a syntax error")
        << historyCall() << Response::json(200, R"([{"id":7},{"id":"b"} "c"])") << "format"
        << "answer is not valid UTF-8 JSON (parse error";
    QTest::newRow("history: a number") << historyCall() << Response::json(200, "-0.5") << "type"
                                       << "the history answer is number, expected an array";

    // Size.
    Response endless = Response::json(200, {});
    // The endless response keeps sending, so the client must stop reading at kMaxAnswerBytes. The
    // next row announces kMaxAnswerBytes + 1 bytes in Content-Length, and the client must refuse
    // it without reading anything.
    endless.ending = Response::Ending::Endless;
    QTest::newRow("endless answer") << historyCall() << endless << "transport"
                                    << "Answer larger than 64 MiB, reading stopped";
    Response announced = Response::json(200, "[]");
    announced.headers.append({"Content-Length", QByteArray::number(ApiClient::kMaxAnswerBytes + 1)});
    QTest::newRow("answer announced beyond the limit") << historyCall() << announced << "transport"
                                                       << "Answer larger than 64 MiB, not read";

    const QByteArray longDetail(1 << 20, 'x');
    // A detail of 1 MiB is cut to kMaxErrorTextChars characters, followed by an ellipsis.
    QTest::newRow("error detail of 1 MiB: the message is cut")
        << polishCall() << Response::json(502, R"({"detail":")" + longDetail + R"("})") << "service"
        << QString::fromLatin1("API 502: " + longDetail.left(ApiAnswers::kMaxErrorTextChars)) + QChar(0x2026);

    // A refusal that comes while a large upload is still being sent.
    const ApiCall largeUpload = transcribeCall(QByteArray(8 << 20, 'a'));
    Response early = Response::json(413, R"({"detail":"音频超过 25 MB"})");
    // BeforeBody answers 413 before the 8 MiB upload has been read. The client must report that
    // status and its detail rather than the broken upload. With no body, as in the next row, the
    // fixed text "上传的音频过大" stands in.
    early.ending = Response::Ending::BeforeBody;
    QTest::newRow("413 before the upload ended")
        << largeUpload << early << "service" << QStringLiteral("API 413: 音频超过 25 MB");
    Response earlyBare = Response::text(413, {}, {});
    earlyBare.ending = Response::Ending::BeforeBody;
    QTest::newRow("413 without a word")
        << largeUpload << earlyBare << "service" << QStringLiteral("API 413: 上传的音频过大");
}

void ApiClientTest::hostileAnswers() {
    QFETCH(ApiCall, call);
    QFETCH(Response, response);
    QFETCH(QString, kind);
    QFETCH(QString, message);

    ScriptedHttpServer server;
    server.enqueue(response);
    const Outcome outcome = runCall(call, ApiClient(server.baseUrl())); // production limits
    // An empty kind means the call must succeed and its answer's dump must start with the row's
    // message. An empty message matches any answer.
    if (kind.isEmpty()) {
        QVERIFY2(outcome.value, qPrintable(describeApiError(outcome.error)));
        QVERIFY2(QString::fromStdString(outcome.value->dump()).startsWith(message),
                 outcome.value->dump().substr(0, 200).c_str());
        return;
    }
    QCOMPARE(kindOf(outcome.error), kind);
    QVERIFY2(messageOf(outcome.error).startsWith(message), qPrintable(messageOf(outcome.error).left(200)));
    // Whatever the backend sent, the message stays a readable line.
    QCOMPARE_LE(messageOf(outcome.error).size(), ApiAnswers::kMaxErrorTextChars + 20);
    // Error text from the JSON library must not leak into the message.
    QVERIFY(!describeApiError(outcome.error).contains(QLatin1String("nlohmann")));
    // Exactly one request shows that no hostile answer led the client to try again.
    QCOMPARE(server.requests().size(), 1);
}

void ApiClientTest::noRequestIsSentTwice_data() {
    QTest::addColumn<ApiCall>("call");
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("kind");

    Response closed;
    closed.ending = Response::Ending::CloseBeforeAnswer;
    Response midHeader;
    midHeader.ending = Response::Ending::CloseMidHeader;
    QTest::newRow("POST, closed before the answer") << polishCall() << closed << "transport";
    QTest::newRow("upload, closed before the answer")
        << transcribeCall(QByteArray(1 << 20, 'a')) << closed << "transport";
    QTest::newRow("GET, closed before the answer") << sessionCall() << closed << "transport";
    QTest::newRow("POST, closed mid-header") << polishCall() << midHeader << "transport";
}

void ApiClientTest::noRequestIsSentTwice() {
    QFETCH(ApiCall, call);
    QFETCH(Response, response);
    QFETCH(QString, kind);

    ScriptedHttpServer server;
    server.enqueue(response);
    // After a transport failure the client must report the error rather than send the request
    // again. The rows cover a small POST, a 1 MiB upload, a GET, and a connection dropped
    // mid-header.
    QCOMPARE(kindOf(runCall(call, ApiClient(server.baseUrl(), kScale)).error), kind);
    // A re-send would follow at once; give it the time to show.
    QTest::qWait(300);
    QCOMPARE(server.requests().size(), 1);
}

void ApiClientTest::healthNeverFails_data() {
    QTest::addColumn<QString>("baseUrl"); // empty: the scripted server
    QTest::addColumn<Response>("response");
    QTest::addColumn<QByteArray>("answer"); // compact JSON, empty = nothing

    // Health's limit is 8 s, which is 160 ms at kScale, so an answer delayed by 1 s is a time-out.
    // Like every other failure here, it must give no value rather than an error.
    Response late = Response::json(200, "{}");
    late.delay = 1s;
    Response midHeader;
    midHeader.ending = Response::Ending::CloseMidHeader;

    // Only a 200 answer whose body is a JSON object yields a value. A 500, text that is not JSON,
    // and a JSON array all yield nothing.
    QTest::newRow("object") << QString() << Response::json(200, R"({"ok":true,"asr_provider":"mock"})")
                            << QByteArray(R"({"ok":true,"asr_provider":"mock"})");
    QTest::newRow("500") << QString() << Response::json(500, R"({"ok":false})") << QByteArray();
    QTest::newRow("not JSON") << QString() << Response::text(200, "OK") << QByteArray();
    QTest::newRow("array") << QString() << Response::json(200, "[1]") << QByteArray();
    QTest::newRow("time-out") << QString() << late << QByteArray();
    QTest::newRow("closed mid-header") << QString() << midHeader << QByteArray();
    QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1").arg(closedPort()) << Response()
                             << QByteArray();
    QTest::newRow("no such host") << QStringLiteral("http://no-such-host.invalid") << Response()
                                  << QByteArray();
}

void ApiClientTest::healthNeverFails() {
    QFETCH(QString, baseUrl);
    QFETCH(Response, response);
    QFETCH(QByteArray, answer);

    ScriptedHttpServer server;
    server.enqueue(response);
    const ApiClient client(baseUrl.isEmpty() ? server.baseUrl() : baseUrl, kScale);
    const std::optional<Json::Value> health = waitForTask(client.health());
    // The answer is compared as compact JSON. When health yields no value, the comparison is
    // against an empty array.
    QCOMPARE(health ? QByteArray::fromStdString(health->dump()) : QByteArray(), answer);
}

void ApiClientTest::productionTimeLimits() {
    using Op = ApiClient::Operation;
    // Nothing listens on port 1, but timeLimit only reads the client's table, so no request is
    // ever made.
    const ApiClient client(QStringLiteral("http://127.0.0.1:1"));
    const std::pair<Op, std::chrono::milliseconds> limits[] = {
        {Op::Health, 8s},     {Op::Transcribe, 60s},       {Op::Polish, 60s},           {Op::Translate, 60s},
        {Op::SpeakEdit, 60s}, {Op::RecordingProcess, 90s}, {Op::RecordingSession, 20s}, {Op::History, 15s},
    };
    for (const auto& [operation, limit] : limits) {
        QCOMPARE(client.timeLimit(operation), limit);
    }
}

void ApiClientTest::eachOperationStopsWaitingAtItsLimit_data() {
    QTest::addColumn<ApiCall>("call");
    QTest::addColumn<ApiClient::Operation>("operation");

    QTest::newRow("transcribe") << transcribeCall() << ApiClient::Operation::Transcribe;
    QTest::newRow("polish") << polishCall() << ApiClient::Operation::Polish;
    QTest::newRow("translate") << ApiCall([](const ApiClient& c) {
        return c.translate(QStringLiteral("a"), QStringLiteral("en"), QStringLiteral("zh"));
    }) << ApiClient::Operation::Translate;
    QTest::newRow("speak-edit") << ApiCall([](const ApiClient& c) {
        return c.speakEdit(QStringLiteral("a"), QStringLiteral("b"));
    }) << ApiClient::Operation::SpeakEdit;
    QTest::newRow("process") << processCall() << ApiClient::Operation::RecordingProcess;
    QTest::newRow("session") << sessionCall() << ApiClient::Operation::RecordingSession;
    QTest::newRow("history") << historyCall() << ApiClient::Operation::History;
}

void ApiClientTest::eachOperationStopsWaitingAtItsLimit() {
    QFETCH(ApiCall, call);
    QFETCH(ApiClient::Operation, operation);

    // Half the scale of the other tests: each limit is waited out here, and the
    // answer's 300 ms beyond it are the margin, whatever the limit.
    constexpr double kHalfScale = kScale / 2;
    // This client, with no base URL, is made only to read the limit at half scale, for example 60
    // s × 0.01 = 600 ms for polish.
    const ApiClient client(QString(), kHalfScale);
    const auto limit = client.timeLimit(operation);
    ScriptedHttpServer server;
    Response late = Response::json(200, "[]");
    // The answer comes 300 ms after the limit. For polish the limit is 600 ms and the answer
    // arrives at 900 ms, so a time-out must show up between the two.
    late.delay = limit + 300ms;
    server.enqueue(late);

    QElapsedTimer clock;
    clock.start();
    // This client must use the same half scale as the one that supplied the limit; otherwise the
    // elapsed-time bounds would not match.
    const Outcome outcome = runCall(call, ApiClient(server.baseUrl(), kHalfScale));
    const auto elapsed = std::chrono::milliseconds(clock.elapsed());
    QCOMPARE(kindOf(outcome.error), QStringLiteral("timeout"));
    // Never before its time: the limit counts from the start of the exchange,
    // which is after the clock here started.
    QVERIFY2(elapsed >= limit && elapsed < late.delay, qPrintable(QString::number(elapsed.count())));

    // The abandoned exchange still ends; its outcome changes nothing.
    QTest::qWait(int((late.delay - elapsed).count()) + 100);
    // The wait above lets the late answer finish, so it cannot spill into the next case. The
    // server must still have seen only the one request.
    QCOMPARE(server.requests().size(), 1);
}

void ApiClientTest::answerJustWithinTheLimitIsTaken() {
    // 15 s for the history in production; 1.5 s here, answered at 90 % of it.
    ScriptedHttpServer server;
    // kScale × 5 is 0.1, so the 15 s history limit becomes 1.5 s. The answer then comes at 9/10 of
    // it, 1.35 s.
    const ApiClient client(server.baseUrl(), kScale * 5);
    Response late = Response::json(200, "[]");
    late.delay = client.timeLimit(ApiClient::Operation::History) * 9 / 10;
    server.enqueue(late);
    // The same client runs the exchange three times, and each run must succeed within the limit.
    for (int run = 0; run < 3; ++run) {
        const Outcome outcome = runCall(historyCall(), client);
        QVERIFY2(outcome.value, qPrintable(describeApiError(outcome.error)));
    }
}

void ApiClientTest::slowAnswerOnlyTheLongerLimitWaitsFor() {
    ScriptedHttpServer server;
    Response slow = Response::json(200, R"({"id":"s1"})");
    // Beyond the dictation limit (1.2 s here), within the workbench one (1.8 s).
    slow.delay = 1500ms;
    server.enqueue(slow);
    const ApiClient client(server.baseUrl(), kScale);

    // The recording-process limit is 90 s × 0.02 = 1.8 s, so the answer delayed by 1.5 s is taken.
    // The transcribe limit is 60 s × 0.02 = 1.2 s, so the same delay times out.
    const Outcome processed = runCall(processCall(), client);
    QVERIFY2(processed.value, qPrintable(describeApiError(processed.error)));
    QCOMPARE(Json::readString(*processed.value, "id"), QStringLiteral("s1"));
    QCOMPARE(kindOf(runCall(transcribeCall(), client).error), QStringLiteral("timeout"));
}

void ApiClientTest::registryEntry() {
    ScriptedHttpServer server;
    ServiceRegistry overridden({.apiClient = [&server] {
        return std::make_unique<ApiClient>(server.baseUrl(), kScale);
    }});
    ApiClient& client = overridden.apiClientProvider();
    // The provider builds the client once with the factory and then returns the same instance on
    // every call.
    QCOMPARE(&overridden.apiClientProvider(), &client);
    QCOMPARE(client.baseUrl(), server.baseUrl());

    ServiceRegistry production;
    // With no overrides, the registry's client uses the application's base URL and the unscaled
    // limits, for example 8 s for health.
    QCOMPARE(production.apiClientProvider().baseUrl(), AppSettings::apiBaseUrl());
    QCOMPARE(production.apiClientProvider().timeLimit(ApiClient::Operation::Health), 8s);
}

QTEST_GUILESS_MAIN(ApiClientTest)
#include "api_client_test.moc"
