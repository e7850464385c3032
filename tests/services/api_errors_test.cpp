/*
 * A table-driven Qt test that checks describeApiError and looksLikeOffline, with
 * describeInBackendWords, against exception_ptr values and compares the user-facing text and the
 * offline flag exactly. Most errors are built directly by error<E>(). Some come from running
 * ApiAnswers::ensureSuccess on an HTTP status and body, and one comes from reading an empty
 * std::optional. The rows for the network rules follow the rule numbers named in the table's
 * comments. localServiceDown sets a process-wide local-service state first and resets it to
 * NotManaged through a scope guard, so later rows and tests see the default.
 */
#include "box_store/box_format.h"
#include "platform/audio_file_reading.h"
#include "services/api_answers.h"
#include "services/api_errors.h"

#include <QScopeGuard>
#include <QTest>
#include <optional>
#include <stdexcept>

using namespace std::chrono_literals;

// Needed so that QTest columns and QFETCH can carry std::exception_ptr values.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

const QString kTimeout = QStringLiteral("请求超时，请检查网络后重试。");
const QString kNoNetwork = QStringLiteral("当前无网络连接，请连上 Wi\u2011Fi / 蜂窝数据后再试。");
const QString kCannotConnect =
    QStringLiteral("无法连接服务器（无网或 API 未启动）。请检查网络与 API_BASE_URL。");
const QString kOfflineText = QStringLiteral("当前无网络连接，请连上网络后重试。");
const QString kTimedOutText = QStringLiteral("请求超时，请稍后重试。");
const QString kNotReady =
    QStringLiteral("本地组件未就绪（常见于网页选文件）。请刷新页面后重试，或换 Chrome 再导入。");

// Builds the generic fallback text around an error's textual form, for example "Exception: API
// 500: Internal Server Error" for a service error, or "unknown error" for a non-std exception or a
// null pointer.
QString failedWith(const QString& textualForm) {
    return QStringLiteral("请求失败：") + textualForm +
           QStringLiteral("\n若持续失败，请刷新页面或检查网络。");
}

// Constructs E from the forwarded arguments and wraps it in an exception_ptr of exactly that type,
// so rows need no try/catch.
template <typename E, typename... Args>
std::exception_ptr error(Args&&... args) {
    return std::make_exception_ptr(E(std::forward<Args>(args)...));
}

/// What the status check makes of the backend's answer.
std::exception_ptr answered(int status, const QByteArray& body) {
    // Returns what ensureSuccess throws for this status and body, or nullptr when the status
    // passes; every row here uses a failing status (400, 404, 409, 422 or 500).
    try {
        ApiAnswers::ensureSuccess(status, body, "application/json");
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

const QString kNoSpeech = QStringLiteral("没有听到说话，请靠近麦克风再试一次。");

// Calling value() on an empty optional throws std::bad_optional_access, which is captured so the
// "read before set" row can check its text.
std::exception_ptr unsetOptionalRead() {
    try {
        std::optional<int> never;
        (void)never.value();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace

// Each _data slot fills the rows that QTest then runs one by one through the slot of the same
// name.
class ApiErrorsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void describes_data();
    void describes();
    void localServiceDown_data();
    void localServiceDown();
    void textualForms();
    void inBackendWords_data();
    void inBackendWords();
};

// Columns: the error, the exact text expected from describeApiError, and the expected result of
// looksLikeOffline for the same pointer.
void ApiErrorsTest::describes_data() {
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("offline");

    // Rule 1.
    QTest::newRow("time-out") << error<ApiTimeoutException>(60s) << kTimeout << false;
    // Rule 2, before the transport rule even though its message would give T3.
    QTest::newRow("host lookup at socket level")
        << error<ApiNetworkException>(QStringLiteral("Failed host lookup: 'api.example'")) << kNoNetwork
        << true;
    // A network exception whose message is not a host lookup still gets the no-network text and
    // counts as offline.
    QTest::newRow("refused") << error<ApiNetworkException>(QStringLiteral("Connection refused")) << kNoNetwork
                             << true;
    // Rule 3.
    QTest::newRow("transport: reset")
        << error<ApiTransportException>(QStringLiteral("Connection reset by peer")) << kCannotConnect << true;
    // An all-capitals message is still classed as offline, so transport matching ignores case.
    QTest::newRow("transport: any case")
        << error<ApiTransportException>(QStringLiteral("NETWORK IS UNREACHABLE")) << kCannotConnect << true;
    QTest::newRow("transport: client exception")
        << error<ApiTransportException>(QStringLiteral("Client Exception: x")) << kCannotConnect << true;
    // A transport message without offline words gets the plain prefix plus the raw message, and
    // offline is false.
    QTest::newRow("transport: closed early")
        << error<ApiTransportException>(QStringLiteral("Connection closed before full header was received"))
        << QStringLiteral("网络请求失败：Connection closed before full header was received") << false;
    // Quoted offline wording makes the row offline, yet the text stays the prefixed raw message
    // rather than the connection text.
    QTest::newRow("transport: quoted offline word")
        << error<ApiTransportException>(QStringLiteral("代理说无网络"))
        << QStringLiteral("网络请求失败：代理说无网络") << true;
    // Rule 4, on the textual form, case-sensitively.
    QTest::newRow("service 500") << error<ApiServiceException>(
                                        QStringLiteral("API 500: Internal Server Error"))
                                 << failedWith(QStringLiteral("Exception: API 500: Internal Server Error"))
                                 << false;
    // A non-ASCII service message passes into the fallback unchanged behind "Exception: ".
    QTest::newRow("not configured") << error<ApiServiceException>(QStringLiteral("服务未配置"))
                                    << failedWith(QStringLiteral("Exception: 服务未配置")) << false;
    // The words "timed out" in a service message map to the timed-out text without marking the row
    // offline.
    QTest::newRow("server said timed out")
        << error<ApiServiceException>(QStringLiteral("upstream timed out")) << kTimedOutText << false;
    // The same words in another case fall through to the fallback, so the rule 4 matches are
    // case-sensitive.
    QTest::newRow("timed Out is not timed out")
        << error<ApiServiceException>(QStringLiteral("upstream timed Out"))
        << failedWith(QStringLiteral("Exception: upstream timed Out")) << false;
    // SocketException in a service message gives the offline text and sets offline to true.
    QTest::newRow("server said SocketException")
        << error<ApiServiceException>(QStringLiteral("SocketException: boom")) << kOfflineText << true;
    // A lower-case "failed host lookup" matches nothing here and keeps the fallback.
    QTest::newRow("lower-case host lookup is not rule 4.1")
        << error<ApiServiceException>(QStringLiteral("failed host lookup"))
        << failedWith(QStringLiteral("Exception: failed host lookup")) << false;
    // TimeoutException anywhere in the message also selects the timed-out text.
    QTest::newRow("server quoted TimeoutException")
        << error<ApiServiceException>(QStringLiteral("TimeoutException in worker")) << kTimedOutText << false;
    // Heard nothing: the backend's sentence alone, as it says what to do.
    QTest::newRow("no speech in the recording")
        << answered(422, QStringLiteral(R"({"detail":"%1"})").arg(kNoSpeech).toUtf8()) << kNoSpeech << false;
    // A 422 with any other detail keeps the fallback; the textual form shows that ensureSuccess
    // builds "API <status>: <detail>".
    QTest::newRow("another refused recording keeps the form")
        << answered(422, R"({"detail":"bad audio"})")
        << failedWith(QStringLiteral("Exception: API 422: bad audio")) << false;
    // The same sentence under a 500 is not shown alone: the 422 row gives the bare sentence, while
    // this row falls back.
    QTest::newRow("the sentence from a failing backend is no refusal")
        << answered(500, QStringLiteral(R"({"detail":"%1"})").arg(kNoSpeech).toUtf8())
        << failedWith(QStringLiteral("Exception: API 500: ") + kNoSpeech) << false;
    // Format and type errors carry their own prefixes in the textual form, "FormatException: " and
    // "TypeException: ".
    QTest::newRow("format") << error<ApiFormatException>(QStringLiteral("bad"))
                            << failedWith(QStringLiteral("FormatException: bad")) << false;
    QTest::newRow("type") << error<ApiTypeException>(QStringLiteral("member \"id\" is number"))
                          << failedWith(QStringLiteral("TypeException: member \"id\" is number")) << false;
    // std::bad_optional_access maps to the not-ready text, not to a generic failure.
    QTest::newRow("read before set") << unsetOptionalRead() << kNotReady << false;
    // The history's files: what happened to them, never a network problem,
    // whatever words their message holds.
    using Cause = BoxError::Cause;
    // BoxError text is chosen by its Cause, not by its message, and it is never offline.
    QTest::newRow("storage: disk full")
        << error<BoxError>(QStringLiteral("Could not write to h.box: No space left on device"),
                           Cause::DiskFull)
        << QStringLiteral("保存失败：磁盘空间不足，请清理磁盘后重试。") << false;
    QTest::newRow("storage: read-only")
        << error<BoxError>(QStringLiteral("Could not open h.box: Read-only file system"), Cause::NotWritable)
        << QStringLiteral("保存失败：历史记录所在的目录不可写（只读或没有权限）。") << false;
    // BoxLockedError is its own type, and the row expects its own text with no message appended.
    QTest::newRow("storage: locked") << error<BoxLockedError>(QStringLiteral("Box \"h\" is open elsewhere"))
                                     << QStringLiteral("历史记录正被另一个程序使用，请关闭它后重试。")
                                     << false;
    // For a Damaged cause the storage message is appended after the fixed text.
    QTest::newRow("storage: damaged")
        << error<BoxError>(QStringLiteral("Not enough bytes available."), Cause::Damaged)
        << QStringLiteral("历史记录文件已损坏，无法读取：Not enough bytes available.") << false;
    QTest::newRow("storage: refused key")
        << error<BoxError>(QStringLiteral("String keys hold at most 255 bytes"), Cause::Refused)
        << QStringLiteral("保存失败：String keys hold at most 255 bytes") << false;
    // A BoxError without a Cause gets a generic storage prefix, and it stays not-offline even
    // though the message holds "timed out" and "SocketException".
    QTest::newRow("storage: other, with network words")
        << error<BoxError>(QStringLiteral("Could not read h.box: Connection timed out (SocketException)"))
        << QStringLiteral("历史记录读写失败：Could not read h.box: Connection timed out (SocketException)")
        << false;
    // The message of an oversized import is shown verbatim; the network words inside it change
    // neither the text nor the flag.
    QTest::newRow("import too large, network words and all")
        << error<Platform::AudioFileTooLarge>(
               "文件太大（1.0 GiB），超过上传上限 47.0 MiB。Connection timed out")
        << QStringLiteral("文件太大（1.0 GiB），超过上传上限 47.0 MiB。Connection timed out") << false;
    QTest::newRow("audio that cannot be converted")
        << error<Platform::AudioFileProblem>("无法转换音频：无法打开音频文件（Invalid data found）")
        << QStringLiteral("无法转换音频：无法打开音频文件（Invalid data found）") << false;
    // Other std exceptions appear as "std::runtime_error: " followed by what().
    QTest::newRow("other std exception")
        << error<std::runtime_error>("cannot read a.wav")
        << failedWith(QStringLiteral("std::runtime_error: cannot read a.wav")) << false;
    // A thrown int and an empty exception_ptr both end in "unknown error".
    QTest::newRow("not a std exception")
        << std::make_exception_ptr(42) << failedWith(QStringLiteral("unknown error")) << false;
    QTest::newRow("no error at all") << std::exception_ptr() << failedWith(QStringLiteral("unknown error"))
                                     << false;
}

// Checks both functions on the same pointer, so each row pins the text and the offline flag
// together.
void ApiErrorsTest::describes() {
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, text);
    QFETCH(bool, offline);
    QCOMPARE(describeApiError(error), text);
    QCOMPARE(looksLikeOffline(error), offline);
}

// A refused connection to a backend on this machine names the local service
// and what the app is doing about it, never the network.
void ApiErrorsTest::localServiceDown_data() {
    // Columns: the local-service state to set and the text expected for a refused local connection
    // in that state.
    QTest::addColumn<LocalServiceState>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("not started by the app")
        << LocalServiceState::NotManaged
        << QStringLiteral("本机识别服务（pelkora-server）没有运行，请启动它后重试。");
    QTest::newRow("being started") << LocalServiceState::Starting
                                   << QStringLiteral("本机识别服务正在启动，请稍候几秒再试。");
    QTest::newRow("could not be started")
        << LocalServiceState::Failed << QStringLiteral("本机识别服务无法启动，原因见 账户 → 服务状态。");
}

void ApiErrorsTest::localServiceDown() {
    QFETCH(LocalServiceState, state);
    QFETCH(QString, text);
    setLocalServiceState(state);
    // The guard restores NotManaged even when a QCOMPARE below fails and returns early, so the
    // state does not leak into later tests.
    const auto resetState = qScopeGuard([] { setLocalServiceState(LocalServiceState::NotManaged); });
    // The exception is default-constructed, so the text comes only from the state set above.
    QCOMPARE(describeApiError(error<ApiLocalServiceDownException>()), text);
    QVERIFY(!looksLikeOffline(error<ApiLocalServiceDownException>()));
    // A remote backend that refuses keeps the network text.
    QCOMPARE(describeApiError(error<ApiNetworkException>(QStringLiteral("Connection refused"))), kNoNetwork);
}

// what() returns the UTF-8 textual form with the "Exception: " prefix, while message() returns the
// bare message.
void ApiErrorsTest::textualForms() {
    QCOMPARE(QString::fromUtf8(ApiServiceException(QStringLiteral("服务未配置")).what()),
             QStringLiteral("Exception: 服务未配置"));
    QCOMPARE(ApiServiceException(QStringLiteral("x")).message(), QStringLiteral("x"));
}

// A refusal with a JSON detail yields that detail alone. A non-JSON body or a blank detail falls
// back with the body kept, spaces included. An error with no backend answer, as in the timeout
// row, gets the same text as describeApiError.
void ApiErrorsTest::inBackendWords_data() {
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("refusal with words") << answered(409, R"({"detail":"这个模型正在下载，请先取消下载。"})")
                                        << QStringLiteral("这个模型正在下载，请先取消下载。");
    QTest::newRow("refusal without words")
        << answered(404, "Not Found") << failedWith(QStringLiteral("Exception: API 404: Not Found"));
    QTest::newRow("blank words") << answered(400, R"({"detail":"  "})")
                                 << failedWith(QStringLiteral("Exception: API 400:   "));
    QTest::newRow("no answer") << error<ApiTimeoutException>(60s) << kTimeout;
}

void ApiErrorsTest::inBackendWords() {
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, text);
    QCOMPARE(describeInBackendWords(error), text);
}

// Runs the test with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(ApiErrorsTest)
#include "api_errors_test.moc"
