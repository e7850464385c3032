// The account tab loaded offscreen against a scripted backend: what the
// service-status card shows for each health answer, the refresh lifecycle,
// and the input-method button's message.

#include "features/account/account_page_state.h"
#include "services/api_client.h"
#include "services/ime_channel.h"
#include "support/qml_harness.h"
#include "support/scripted_http_server.h"
#include "support/warning_guard.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <stdexcept>

namespace {

/// What the fake channel does when asked to open the settings.
enum class SettingsAnswer { Opened, NotOpened, Fails };

class FakeImeChannel : public ImeChannel {
public:
    explicit FakeImeChannel(SettingsAnswer answer)
        : m_answer(answer) {}

    QCoro::Task<> commitText(QString) override { co_return; }
    QCoro::Task<bool> openImeSettings() override {
        if (m_answer == SettingsAnswer::Fails) {
            throw ImeChannelException("native side failed");
        }
        co_return m_answer == SettingsAnswer::Opened;
    }

private:
    SettingsAnswer m_answer;
};

const QString kMockNoteStart = QStringLiteral("生产未配置 KEY：口述会提示「服务未配置」。");
const QString kRealNote = QStringLiteral("已接入真实识别 / 模型。");
const QString kImeMessage = QStringLiteral("无法打开输入法设置（请手动到系统设置启用）");

} // namespace

class AccountPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScriptedHttpServer> m_server;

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

    static AccountPageState* stateOf(QmlHarness& harness) {
        return harness.root()->property("pageState").value<AccountPageState*>();
    }

    static QString shownText(QmlHarness& harness, const QString& name) {
        auto* item = harness.find(name);
        return item && item->isVisible() ? item->property("text").toString() : QString();
    }

private Q_SLOTS:
    // Each case scripts its own answers.
    void init() { m_server = std::make_unique<ScriptedHttpServer>(); }

    void statusCardForEachAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("providerLine");
        QTest::addColumn<QString>("noteStart");
        QTest::addColumn<bool>("failed");

        QTest::newRow("mock recognition")
            << 200 << QByteArray(R"({"asr_provider":"mock","llm_provider":"x"})") << "ASR：mock · LLM：x"
            << kMockNoteStart << false;
        QTest::newRow("mock language model")
            << 200 << QByteArray(R"({"asr_provider":null,"llm_provider":"mock","status":"ok"})")
            << "ASR：— · LLM：mock" << kMockNoteStart << false;
        QTest::newRow("no llm_provider")
            << 200 << QByteArray(R"({"asr_provider":"volc"})") << "ASR：volc · LLM：—" << kRealNote << false;
        QTest::newRow("number and boolean") << 200 << QByteArray(R"({"asr_provider":3,"llm_provider":true})")
                                            << "ASR：3 · LLM：true" << kRealNote << false;
        QTest::newRow("only the exact word is mock")
            << 200 << QByteArray(R"({"asr_provider":"Mock","llm_provider":["mock"]})")
            << "ASR：Mock · LLM：[mock]" << kRealNote << false;
        QTest::newRow("server error") << 503 << QByteArray(R"({"asr_provider":"mock"})") << ""
                                      << "" << true;
        QTest::newRow("not an object") << 200 << QByteArray("[1]") << ""
                                       << "" << true;
    }
    void statusCardForEachAnswer() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, providerLine);
        QFETCH(QString, noteStart);
        QFETCH(bool, failed);

        m_server->enqueue(ScriptedHttpServer::Response::json(status, body));
        WarningGuard guard;
        QmlHarness harness(overrides());
        QVERIFY2(harness.load("features/account/AccountPage.qml"), qPrintable(harness.errors()));
        QTRY_VERIFY(!stateOf(harness)->loading());

        const QString base = m_server->baseUrl();
        QCOMPARE(m_server->requests().last().target, QByteArray("/health"));
        QCOMPARE(shownText(harness, "healthError"), failed ? "无法连接 " + base + "/health" : QString());
        QCOMPARE(shownText(harness, "providerLine"), providerLine);
        const QString note = shownText(harness, "providerNote");
        QVERIFY2(failed ? note.isEmpty() : note.startsWith(noteStart), qPrintable(note));
        if (noteStart == kMockNoteStart) {
            QVERIFY2(note.endsWith("（见 127.0.0.1/admin）。"), qPrintable(note));
        }
        // The admin line and the footer stay whatever the answer.
        QCOMPARE(shownText(harness, "adminLine"), "管理说明：" + base + "/admin");
        QCOMPARE(shownText(harness, "apiFooter"), "API: " + base);
        QCOMPARE(guard.warnings(), QStringList());
    }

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
        QSignalSpy changes(state, &AccountPageState::changed);
        harness.click(button);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(state->errorText(), QString());
        QTRY_VERIFY(!state->loading());
        QCOMPARE(m_server->requests().size(), 4);
        QCOMPARE(guard.warnings(), QStringList());
    }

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
        QTest::qWait(400);
    }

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
        QTest::qWait(50);
        QCOMPARE(messages.count(), message ? 1 : 0);
        auto* toast = harness.find("accountMessage");
        QCOMPARE(toast->isVisible(), message);
        if (message) {
            QCOMPARE(toast->property("text").toString(), kImeMessage);
        }
        QCOMPARE(guard.warnings(), QStringList());
    }

    void comingSoonNeverReacts() {
        QmlHarness harness(overrides());
        QVERIFY2(harness.load("features/account/AccountPage.qml"), qPrintable(harness.errors()));
        auto* button = harness.find("comingSoon");
        QSignalSpy clicks(button, SIGNAL(clicked()));
        harness.click(button);
        QVERIFY(!button->isEnabled());
        QCOMPARE(clicks.count(), 0);
    }
};

QTEST_MAIN(AccountPageTest)
#include "account_page_test.moc"
