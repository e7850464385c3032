// The account tab loaded offscreen against a scripted backend: what the
// service-status card shows for each health answer, the refresh lifecycle,
// and the input-method button's message.

#include "features/account/account_page_state.h"
#include "services/api_client.h"
#include "services/ime_channel.h"
#include "support/qml_harness.h"
#include "support/scripted_http_server.h"
#include "support/warning_guard.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

namespace {

/// What the fake channel does when asked to open the settings.
enum class SettingsAnswer { Opened, NotOpened, Fails };

class FakeImeChannel : public ImeChannel {
public:
    explicit FakeImeChannel(SettingsAnswer answer)
        : m_answer(answer) {}

    // Completes at once and ignores the text. None of the account-page cases commits text through
    // the channel.
    QCoro::Task<> commitText(QString) override { co_return; }
    // The answer is fixed when the fake is built. With Fails the coroutine throws, and the
    // imeSettingsButton rows expect that to end in the same toast as a plain false answer.
    QCoro::Task<bool> openImeSettings() override {
        if (m_answer == SettingsAnswer::Fails) {
            throw ImeChannelException("native side failed");
        }
        co_return m_answer == SettingsAnswer::Opened;
    }

private:
    SettingsAnswer m_answer;
};

// Only the start of the note is compared, because the mock note goes on to name the backend's
// /admin address, which changes with the scripted server's port.
const QString kMockNoteStart = QStringLiteral("当前为模拟识别：");
// Per the rows below, this note is shown whenever the answer neither failed nor marks recognition
// simulated and the language model is not exactly "mock". It is also shown before any answer has
// arrived.
const QString kRealNote = QStringLiteral("已接入真实识别 / 模型。");
// Expected for both NotOpened and Fails: a refusal and a thrown ImeChannelException end in the
// same message.
const QString kImeMessage =
    QStringLiteral("无法打开 Fcitx5 设置：语音模块没有运行（按上面的步骤启用后再试）。");

} // namespace

class AccountPageTest : public QObject {
    Q_OBJECT

private:
    // Recreated by init() before every case, so each case starts with its own empty queue of
    // answers and its own list of received requests.
    std::unique_ptr<ScriptedHttpServer> m_server;

    // Each factory captures values, not the test object: the base URL of the current server and
    // the settings answer. The IME channel therefore answers NotOpened unless a case asks for
    // something else.
    ServiceRegistry::Overrides overrides(SettingsAnswer settings = SettingsAnswer::NotOpened) {
        ServiceRegistry::Overrides result;
        const QString baseUrl = m_server->baseUrl();
        result.apiClient = [baseUrl] {
            return std::make_unique<ApiClient>(baseUrl, 0.05);
        };
        result.imeChannel = [settings] {
            return std::make_unique<FakeImeChannel>(settings);
        };
        return result;
    }

    // The page's state object is read through the root item's pageState property. Cases can then
    // call refresh() and read loading() or errorText() beside the QML items.
    static AccountPageState* stateOf(QmlHarness& harness) {
        return harness.root()->property("pageState").value<AccountPageState*>();
    }

    // A missing or hidden item reads as an empty string. An expected empty string in the tables
    // therefore means "not on screen", not only "blank text".
    static QString shownText(QmlHarness& harness, const QString& name) {
        auto* item = harness.find(name);
        return item && item->isVisible() ? item->property("text").toString() : QString();
    }

private Q_SLOTS:
    // Each case scripts its own answers.
    void init() { m_server = std::make_unique<ScriptedHttpServer>(); }

    // One row per /health answer: the HTTP status and body served, then the expected error,
    // provider line, note prefix, simulated notice and model line.
    void statusCardForEachAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("providerLine");
        QTest::addColumn<QString>("noteStart");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("simulated"); // the one line with the way to the models screen
        QTest::addColumn<QString>("modelLine");

        // Recognition simulated: said once, by that line (the reason, when
        // the backend gives one, above it).
        QTest::newRow("mock recognition")
            << 200 << QByteArray(R"({"asr_provider":"mock","llm_provider":"x"})") << "ASR：mock · LLM：x"
            << "" << false << true << QString();
        // With asr_notice present, the backend's own sentence appears as the model line, while the
        // simulated notice and its button stay as in the plain mock row.
        QTest::newRow("simulated, with the backend's reason")
            << 200
            << QByteArray(R"({"asr_provider":"mock","llm_provider":"rules","asr_simulated":true,)"
                          R"("asr_model":null,"asr_notice":"语音识别为模拟结果：尚未安装本地识别模型。"})")
            << "ASR：mock · LLM：rules"
            << "" << false << true << "语音识别为模拟结果：尚未安装本地识别模型。";
        // Real recognition with a named model: the model line names it and the note is the real
        // one.
        QTest::newRow("a model in use")
            << 200
            << QByteArray(R"({"asr_provider":"local","llm_provider":"rules","asr_simulated":false,)"
                          R"("asr_model":"sensevoice-small-int8","asr_model_state":"ready"})")
            << "ASR：local · LLM：rules" << kRealNote << false << false
            << "离线识别模型：sensevoice-small-int8";
        // A null asr_provider shows as "—". Only llm_provider "mock" brings the mock note.
        QTest::newRow("mock language model")
            << 200 << QByteArray(R"({"asr_provider":null,"llm_provider":"mock","status":"ok"})")
            << "ASR：— · LLM：mock" << kMockNoteStart << false << false << QString();
        // A missing llm_provider shows as "—" just like a null one.
        QTest::newRow("no llm_provider") << 200 << QByteArray(R"({"asr_provider":"volc"})")
                                         << "ASR：volc · LLM：—" << kRealNote << false << false << QString();
        // Non-string values are shown as their JSON text: 3 and true.
        QTest::newRow("number and boolean")
            << 200 << QByteArray(R"({"asr_provider":3,"llm_provider":true})") << "ASR：3 · LLM：true"
            << kRealNote << false << false << QString();
        // The case-sensitive "Mock" and a list holding "mock" do not count as mock. The list is
        // shown as [mock].
        QTest::newRow("only the exact word is mock")
            << 200 << QByteArray(R"({"asr_provider":"Mock","llm_provider":["mock"]})")
            << "ASR：Mock · LLM：[mock]" << kRealNote << false << false << QString();
        // An error status hides every provider line even though the body would parse.
        QTest::newRow("server error") << 503 << QByteArray(R"({"asr_provider":"mock"})") << ""
                                      << "" << true << false << QString();
        // A body that is valid JSON but not an object is treated like a failed request.
        QTest::newRow("not an object") << 200 << QByteArray("[1]") << ""
                                       << "" << true << false << QString();
    }
    void statusCardForEachAnswer() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, providerLine);
        QFETCH(QString, noteStart);
        QFETCH(bool, failed);
        QFETCH(bool, simulated);
        QFETCH(QString, modelLine);

        // Exactly one answer is queued, for the /health request the page makes when it loads.
        m_server->enqueue(ScriptedHttpServer::Response::json(status, body));
        // Any warning printed while the page runs is collected here. The final comparison with an
        // empty list fails the row on any QML warning.
        WarningGuard guard;
        QmlHarness harness(overrides());
        QVERIFY2(harness.load("features/account/AccountPage.qml"), qPrintable(harness.errors()));
        QTRY_VERIFY(!stateOf(harness)->loading());

        const QString base = m_server->baseUrl();
        QCOMPARE(m_server->requests().last().target, QByteArray("/health"));
        QCOMPARE(shownText(harness, "healthError"), failed ? "无法连接 " + base + "/health" : QString());
        QCOMPARE(shownText(harness, "providerLine"), providerLine);
        const QString note = shownText(harness, "providerNote");
        // Failed or simulated answers show no note. Every other row must start with its expected
        // prefix.
        QVERIFY2(failed || simulated ? note.isEmpty() : note.startsWith(noteStart), qPrintable(note));
        QCOMPARE(shownText(harness, "simulatedText"),
                 simulated ? QStringLiteral("当前为模拟识别，下载离线识别模型后即可真实识别。") : QString());
        // The button to the models screen shows only on simulated rows, in step with the notice
        // above.
        QCOMPARE(harness.find("openModels")->isVisible(), simulated);
        QCOMPARE(shownText(harness, "modelLine"), modelLine);
        // Only the mock-language-model row checks the note's wording: the app's settings path and
        // the admin URL at the end.
        if (noteStart == kMockNoteStart) {
            // Where to get real recognition in this app, never a server's files.
            QVERIFY2(note.contains("设置 → 离线识别模型") && note.endsWith("（详见 " + base + "/admin）。"),
                     qPrintable(note));
            QVERIFY(!note.contains(".env") && !note.contains("systemctl"));
        }
        // The admin line and the footer stay whatever the answer.
        QCOMPARE(shownText(harness, "adminLine"), "管理说明：" + base + "/admin");
        QCOMPARE(shownText(harness, "apiFooter"), "API: " + base);
        QCOMPARE(guard.warnings(), QStringList());
    }

    // Three answers are queued. The first two are held 300 ms each, so the page can be observed
    // while loading; the third is a 500.
    void refreshIsDisabledWhileLoadingAndKeepsTheLastAnswer() {
        using Response = ScriptedHttpServer::Response;
        Response first = Response::json(200, R"({"asr_provider":"a","llm_provider":"b"})");
        first.delay = std::chrono::milliseconds(300);
        Response second = Response::json(200, R"({"asr_provider":"c","llm_provider":"d"})");
        second.delay = std::chrono::milliseconds(300);
        m_server->enqueue(first);
        m_server->enqueue(second);
        m_server->enqueue(Response::text(500, "down"));

        WarningGuard guard;
        QmlHarness harness(overrides());
        QVERIFY2(harness.load("features/account/AccountPage.qml"), qPrintable(harness.errors()));
        AccountPageState* state = stateOf(harness);
        auto* button = harness.find("healthRefresh");

        // Before the first answer: loading, both providers unknown, the button spins.
        QVERIFY(state->loading());
        QCOMPARE(shownText(harness, "providerLine"), QStringLiteral("ASR：— · LLM：—"));
        QCOMPARE(shownText(harness, "providerNote"), kRealNote);
        QVERIFY(!button->isEnabled());
        QVERIFY(harness.find("healthSpinner")->isVisible());
        // A click and a direct refresh() while the first request is outstanding both leave the
        // request count at 1 once the answer is in.
        harness.click(button);
        state->refresh();
        QTRY_COMPARE(shownText(harness, "providerLine"), QStringLiteral("ASR：a · LLM：b"));
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(button->isEnabled());
        QVERIFY(!harness.find("healthSpinner")->isVisible());

        // A refresh keeps the last answer on screen until the new one is there.
        harness.click(button);
        QVERIFY(state->loading());
        QCOMPARE(shownText(harness, "providerLine"), QStringLiteral("ASR：a · LLM：b"));
        QTRY_COMPARE(shownText(harness, "providerLine"), QStringLiteral("ASR：c · LLM：d"));

        // A failed one shows only the error, and the next refresh clears it at its start.
        harness.click(button);
        QTRY_VERIFY(!shownText(harness, "healthError").isEmpty());
        QCOMPARE(shownText(harness, "providerLine"), QString());
        // The click that starts the fourth request emits changed exactly once, and the error is
        // already empty at that point.
        QSignalSpy changes(state, &AccountPageState::changed);
        harness.click(button);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(state->errorText(), QString());
        QTRY_VERIFY(!state->loading());
        // Four requests: the load on opening plus three accepted clicks. The two ignored attempts
        // during the first load added none.
        QCOMPARE(m_server->requests().size(), 4);
        QCOMPARE(guard.warnings(), QStringList());
    }

    // The harness is destroyed inside the block while the 200 ms answer is still on its way. The
    // case then only needs the server to deliver that answer without anything failing.
    void closedBeforeTheAnswerChangesNothing() {
        ScriptedHttpServer::Response slow = ScriptedHttpServer::Response::json(200, "{}");
        slow.delay = std::chrono::milliseconds(200);
        m_server->enqueue(slow);
        {
            QmlHarness harness(overrides());
            QVERIFY2(harness.load("features/account/AccountPage.qml"), qPrintable(harness.errors()));
            QTRY_COMPARE(m_server->requests().size(), 1);
        }
        // The answer arrives after the screen is gone.
        QVERIFY(m_server->waitForAnswersTaken(1));
    }

    // The message column says whether a toast is expected after clicking the button.
    void imeSettingsButton_data() {
        QTest::addColumn<SettingsAnswer>("answer");
        QTest::addColumn<bool>("message");
        QTest::newRow("opened") << SettingsAnswer::Opened << false;
        QTest::newRow("not opened") << SettingsAnswer::NotOpened << true;
        QTest::newRow("native side failed") << SettingsAnswer::Fails << true;
    }
    void imeSettingsButton() {
        QFETCH(SettingsAnswer, answer);
        QFETCH(bool, message);

        WarningGuard guard;
        QmlHarness harness(overrides(answer));
        QVERIFY2(harness.load("features/account/AccountPage.qml", {430, 1600}), qPrintable(harness.errors()));
        QSignalSpy messages(stateOf(harness), &AccountPageState::message);
        harness.click(harness.find("openImeSettings"));
        // A short wait lets the click's coroutine finish before the message signal is counted.
        QTest::qWait(50);
        QCOMPARE(messages.count(), message ? 1 : 0);
        auto* toast = harness.find("accountMessage");
        // The toast's visibility must agree with the signal count. A successful open shows
        // nothing.
        QCOMPARE(toast->isVisible(), message);
        if (message) {
            QCOMPARE(toast->property("text").toString(), kImeMessage);
        }
        QCOMPARE(guard.warnings(), QStringList());
    }

    // The input-method card follows the desktop's real state: the module's
    // description where Fcitx5 looks for it, Fcitx5 and the native side on
    // the session bus.
    void imeCardForEachState_data() {
        // installed says whether the module's description file exists. busNames are the
        // session-bus names claimed while the page loads.
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QStringList>("busNames");
        QTest::addColumn<QString>("statusStart");
        QTest::newRow("nothing installed")
            << false << QStringList() << "本机语音模块：未安装 · 在终端运行 pelkora ime install";
        QTest::newRow("installed, Fcitx5 not running")
            << true << QStringList() << "本机语音模块：Fcitx5 未运行 · 语音模块已安装。在终端运行 fcitx5 -d";
        QTest::newRow("installed, Fcitx5 runs without it")
            << true << QStringList{"org.fcitx.Fcitx5"} << "本机语音模块：语音模块已安装，Fcitx5 尚未加载它";
        QTest::newRow("active") << true << QStringList{"org.fcitx.Fcitx5", "com.pelkora.pelkorakey.ime"}
                                << "本机语音模块：已启用 · 在任意输入框";
        // The native side's bus name alone counts as active, even with no Fcitx5 module file and
        // no Fcitx5 name.
        QTest::newRow("active through IBus, no module")
            << false << QStringList{"com.pelkora.pelkorakey.ime"} << "本机语音模块：已启用 · 在任意输入框";
    }
    void imeCardForEachState() {
        QFETCH(bool, installed);
        QFETCH(QStringList, busNames);
        QFETCH(QString, statusStart);
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Rows without bus names run even without a session bus.
        if (!busNames.isEmpty() && !bus.isConnected()) {
            QSKIP("needs a session bus (scripts/test-env starts one)");
        }
        // XDG_DATA_HOME points at the empty temporary directory, and XDG_DATA_DIRS at a path
        // inside it that is never created. Only this case's own file can then make the module look
        // installed.
        QTemporaryDir dataHome;
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        qputenv("XDG_DATA_DIRS", dataHome.filePath("none").toUtf8());
        // Restores the environment and releases the claimed names on every exit, including an
        // early return from a failed QVERIFY. Later rows would otherwise see this row's state.
        const auto restore = qScopeGuard([&bus, &busNames] {
            qunsetenv("XDG_DATA_HOME");
            qunsetenv("XDG_DATA_DIRS");
            for (const QString& name : busNames) {
                bus.unregisterService(name);
            }
        });
        if (installed) {
            // Creating an empty pelkora.conf under fcitx5/addon is all that "installed" takes
            // here. Opening it for writing creates the file.
            QVERIFY(QDir().mkpath(dataHome.filePath("fcitx5/addon")));
            QFile conf(dataHome.filePath("fcitx5/addon/pelkora.conf"));
            QVERIFY(conf.open(QIODevice::WriteOnly));
        }
        for (const QString& name : busNames) {
            // This process claims the names itself, so the page sees Fcitx5 or the native side as
            // running on the bus.
            QVERIFY(bus.registerService(name));
        }

        QmlHarness harness(overrides());
        QVERIFY2(harness.load("features/account/AccountPage.qml"), qPrintable(harness.errors()));
        // Retried, because the card may fill in after the page has loaded.
        QTRY_VERIFY2(shownText(harness, "imeStatus").startsWith(statusStart),
                     qPrintable(shownText(harness, "imeStatus")));
        // No phone steps, no paid edition and no server files on this desktop.
        for (const QQuickItem* item : harness.root()->findChildren<QQuickItem*>()) {
            const QString text = item->property("text").toString();
            for (const char* foreign : {"Android", "IAP", "即将开放", ".env", "systemctl"}) {
                QVERIFY2(!text.contains(QLatin1String(foreign)), qPrintable(text));
            }
        }
    }
};

QTEST_MAIN(AccountPageTest)
#include "account_page_test.moc"
