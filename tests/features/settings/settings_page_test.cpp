// The settings screen inside the whole app, offscreen, against two scripted
// backends: a saved address is what every screen uses next, the environment
// wins over it, the connection test saves nothing, and the controls can be
// reached by keyboard and screen reader. The push-to-talk key row against a
// scripted input-method module on the session bus.

#include "app/router.h"
#include "app/service_registry.h"
#include "features/settings/settings_page_state.h"
#include "ime_contract.h"
#include "services/api_client.h"
#include "services/settings_store.h"
#include "support/fake_global_key.h"
#include "support/qml_harness.h"
#include "support/scripted_http_server.h"
#include "support/virtual_sound.h"
#include "support/wait_for_task.h"
#include "support/warning_guard.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Response = ScriptedHttpServer::Response;

/// The whole app with its settings in a temporary file, showing the account tab
/// with the settings screen pushed over it.
struct App {
    QTemporaryDir dir;
    /// The key the app's own push-to-talk key takes, once made.
    FakeGlobalKey* key = nullptr;
    QmlHarness harness;

    /// @p saved: the address already saved, if any.
    explicit App(const std::optional<QString>& saved)
        : harness(overrides(dir.filePath("settings.json"), key)) {
        if (saved) {
            SettingsStore earlier(dir.filePath("settings.json"));
            waitForTask(earlier.setApiBaseUrl(*saved));
        }
    }

    static ServiceRegistry::Overrides overrides(const QString& path, FakeGlobalKey*& key) {
        ServiceRegistry::Overrides result;
        result.settings = [path] {
            return std::make_unique<SettingsStore>(path);
        };
        result.globalKey = [&key] {
            auto made = std::make_unique<FakeGlobalKey>();
            key = made.get();
            return made;
        };
        return result;
    }

    bool open() {
        if (!harness.load("app/PelkoraApp.qml", {430, 2400})) {
            return false;
        }
        harness.router().push("/account");
        harness.router().push("/settings");
        // Clicks land where they aim once the push has finished moving the page.
        QObject* navigator = harness.root()->property("navigator").value<QObject*>();
        return QTest::qWaitFor([&] { return settings() && !navigator->property("busy").toBool(); });
    }

    [[nodiscard]] SettingsPageState* settings() const {
        QObject* page = harness.find<QObject>("settingsPage");
        return page ? page->property("pageState").value<SettingsPageState*>() : nullptr;
    }

    /// The text of the item @p name, whether or not it is on top just now.
    [[nodiscard]] QString text(const QString& name) const {
        auto* item = harness.find(name);
        return item ? item->property("text").toString() : QString();
    }
};

/// The input-method module as the app meets it over the session bus: it
/// tells its key, and takes a new one or refuses it as scripted.
class FakeModule : public QDBusVirtualObject {
public:
    FakeModule()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fakeModule"))) {}
    ~FakeModule() override { stop(); }

    bool accepts = true;
    /// The key names setPushToTalkKey was called with.
    QStringList asked;

    void start(const QString& key) {
        m_key = key;
        m_bus.registerVirtualObject(QString::fromLatin1(pelkora::ime::kPath), this);
        m_bus.registerService(QString::fromLatin1(pelkora::ime::kService));
    }
    void stop() {
        m_bus.unregisterService(QString::fromLatin1(pelkora::ime::kService));
        m_bus.unregisterObject(QString::fromLatin1(pelkora::ime::kPath));
    }
    /// The key changes on the module's side (its own settings window).
    void announce(const QString& key) {
        m_key = key;
        QDBusMessage signal = QDBusMessage::createSignal(
            QString::fromLatin1(pelkora::ime::kPath), QString::fromLatin1(pelkora::ime::kInterface),
            QString::fromLatin1(pelkora::ime::kPushToTalkKeyChanged));
        signal << key;
        m_bus.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String(pelkora::ime::kPushToTalkKey)) {
            return connection.send(message.createReply(m_key));
        }
        if (message.member() != QLatin1String("setPushToTalkKey")) {
            return false;
        }
        asked << message.arguments().value(0).toString();
        connection.send(message.createReply(accepts));
        if (accepts) {
            announce(asked.constLast());
        }
        return true;
    }

private:
    QDBusConnection m_bus;
    QString m_key;
};

QList<QByteArray> targets(const ScriptedHttpServer& server) {
    QList<QByteArray> list;
    for (const auto& request : server.requests()) {
        list << request.target;
    }
    return list;
}

} // namespace

Q_DECLARE_METATYPE(Response)

class SettingsPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { qunsetenv(ApiAddresses::kEnvironmentVariable); }
    void cleanup() { qunsetenv(ApiAddresses::kEnvironmentVariable); }

    void savedAddressIsUsedByTheNextCallOfEveryScreen() {
        ScriptedHttpServer first;
        ScriptedHttpServer second;
        first.enqueue(Response::json(200, R"({"asr_provider":"a1","llm_provider":"a2"})"));
        second.enqueue(Response::json(200, R"({"asr_provider":"b1","llm_provider":"b2"})"));

        WarningGuard guard;
        App app(first.baseUrl());
        QVERIFY2(app.open(), qPrintable(app.harness.errors()));
        QTRY_COMPARE(app.text("providerLine"), QStringLiteral("ASR：a1 · LLM：a2"));
        QCOMPARE(app.text("addressLine"), "服务地址：" + first.baseUrl() + "（来源：设置）");
        QTRY_VERIFY(app.settings());
        SettingsPageState* settings = app.settings();
        QCOMPARE(settings->draft(), first.baseUrl());
        QVERIFY(!settings->canSave());

        ServiceRegistry& registry = app.harness.registry();
        ApiClient& before = registry.apiClientProvider();
        settings->setDraft("  " + second.baseUrl() + " ");
        QVERIFY(settings->canSave());
        app.harness.click(app.harness.find("saveAddress"));

        // The account tab follows at once: address, source, and a health call to the new backend.
        QTRY_COMPARE(app.text("providerLine"), QStringLiteral("ASR：b1 · LLM：b2"));
        QCOMPARE(app.text("addressLine"), "服务地址：" + second.baseUrl() + "（来源：设置）");
        QCOMPARE(app.text("apiFooter"), "API: " + second.baseUrl());
        QCOMPARE(targets(second), QList<QByteArray>{"/health"});
        // Every later call reads the registry's client, now aimed at the new address…
        QCOMPARE(registry.apiClientProvider().baseUrl(), second.baseUrl());
        // …while a client handed out before stays usable for the call it is part of.
        QVERIFY(waitForTask(before.health()).has_value());
        QCOMPARE(first.requests().size(), 2);
        QTRY_COMPARE(SettingsStore(app.dir.filePath("settings.json")).apiBaseUrl(), second.baseUrl());

        // Back to the compiled-in default.
        app.harness.click(app.harness.find("restoreDefault"));
        QTRY_COMPARE(settings->addressSource(), QStringLiteral("默认"));
        QCOMPARE(settings->draft(), registry.apiAddress().url);
        QVERIFY(!settings->canRestoreDefault());
        QTRY_VERIFY(app.text("addressLine").endsWith("（来源：默认）"));
        QTRY_COMPARE(SettingsStore(app.dir.filePath("settings.json")).apiBaseUrl(), std::nullopt);
        QCOMPARE(guard.warnings(), QStringList());
    }

    void environmentWinsOverTheSavedAddress() {
        ScriptedHttpServer saved;
        ScriptedHttpServer fromEnvironment;
        qputenv(ApiAddresses::kEnvironmentVariable, fromEnvironment.baseUrl().toUtf8());

        App app(saved.baseUrl());
        QVERIFY2(app.open(), qPrintable(app.harness.errors()));
        QTRY_COMPARE(fromEnvironment.requests().size(), 1);
        QCOMPARE(app.text("addressLine"), "服务地址：" + fromEnvironment.baseUrl() + "（来源：环境变量）");
        QTRY_VERIFY(app.settings());
        QVERIFY(app.text("environmentNote").contains("PELKORA_API_BASE_URL"));
        QCOMPARE(saved.requests().size(), 0);
    }

    /// Plain http to another machine: refused with the reason until the user
    /// ticks 允许不加密连接, and no longer used once the tick is taken away.
    void plainHttpElsewhereOnlyWhenAllowed() {
        WarningGuard guard;
        App app(std::nullopt);
        QVERIFY2(app.open(), qPrintable(app.harness.errors()));
        QTRY_VERIFY(app.settings());
        SettingsPageState* settings = app.settings();
        const QString builtIn = settings->addressInUse();
        const QString remote = QStringLiteral("http://backend.invalid:8787");

        settings->setDraft(remote);
        QVERIFY2(app.text("addressProblem").contains(QStringLiteral("允许不加密连接")),
                 qPrintable(app.text("addressProblem")));
        QVERIFY(!settings->canSave());
        app.harness.click(app.harness.find("testConnection"));
        QCOMPARE(app.text("testResult"), app.text("addressProblem")); // nothing is asked

        QQuickItem* allow = app.harness.find("allowUnencrypted");
        app.harness.click(allow);
        QTRY_VERIFY(settings->unencryptedAllowed());
        QVERIFY(app.text("addressProblem").isEmpty());
        QVERIFY(settings->canSave());
        app.harness.click(app.harness.find("saveAddress"));
        QTRY_COMPARE(settings->addressInUse(), remote);
        QTRY_VERIFY(SettingsStore(app.dir.filePath("settings.json")).unencryptedConnectionAllowed());

        // Taken back: the saved address is passed over, the built-in one is used.
        app.harness.click(allow);
        QTRY_VERIFY(!settings->unencryptedAllowed());
        QCOMPARE(settings->addressInUse(), builtIn);
        QCOMPARE(settings->addressSource(), QStringLiteral("默认"));
        QVERIFY(!allow->property("checked").toBool());
        QTRY_VERIFY(!SettingsStore(app.dir.filePath("settings.json")).unencryptedConnectionAllowed());
        // The only warnings say why the saved address is passed over.
        for (const QString& warning : guard.warnings()) {
            QVERIFY2(warning.contains(QStringLiteral("saved backend address ignored")), qPrintable(warning));
        }
    }

    void connectionTestSavesNothing_data() {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("resultStart");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<int>("requests");

        QTest::newRow("providers") << QString() << Response::json(200, R"({"asr_provider":"mock"})")
                                   << "连接成功 · ASR：mock · LLM：—" << true << 1;
        QTest::newRow("service down")
            << QString() << Response::text(503, "busy") << "请求失败：Exception: 服务未配置" << false << 1;
        QTest::newRow("not an object")
            << QString() << Response::json(200, "[]") << "请求失败：" << false << 1;
        QTest::newRow("invalid address") << "127.0.0.1:8787" << Response::json(200, "{}")
                                         << "地址需以 http:// 或 https:// 开头" << false << 0;
    }
    void connectionTestSavesNothing() {
        QFETCH(QString, draft);
        QFETCH(Response, answer);
        QFETCH(QString, resultStart);
        QFETCH(bool, succeeded);
        QFETCH(int, requests);

        ScriptedHttpServer server;
        server.enqueue(answer);
        App app(std::nullopt);
        QVERIFY2(app.open(), qPrintable(app.harness.errors()));
        QTRY_VERIFY(app.settings());
        SettingsPageState* settings = app.settings();
        const QString inUse = settings->addressInUse();
        settings->setDraft(draft.isNull() ? server.baseUrl() : draft);
        app.harness.click(app.harness.find("testConnection"));
        QTRY_VERIFY(!settings->testing());
        QVERIFY2(app.text("testResult").startsWith(resultStart), qPrintable(app.text("testResult")));
        QCOMPARE(settings->testSucceeded(), succeeded);
        QCOMPARE(server.requests().size(), requests);
        QCOMPARE(settings->addressInUse(), inUse);
        QVERIFY(!QFile::exists(app.dir.filePath("settings.json")));
    }

    /// On the sound server of scripts/test-env with a second microphone plugged in.
    void microphoneIsChosenByNameAndFallsBackWhenGone() {
        QTemporaryDir temp;
        const QString speech = temp.filePath("speech.wav");
        VirtualSound::run("espeak-ng",
                          {"-v", "cmn", "-w", speech, "你好，这是第二个麦克风的声音，请继续听。"});
        auto second = std::make_unique<VirtualSound::SecondMicrophone>();

        App app(std::nullopt);
        QVERIFY2(app.open(), qPrintable(app.harness.errors()));
        QTRY_VERIFY(app.settings());
        SettingsPageState* settings = app.settings();
        const auto names = [settings] {
            QStringList list;
            for (const QVariant& row : settings->microphones()) {
                list << row.toMap().value("name").toString();
            }
            return list;
        };
        QTRY_VERIFY(names().contains(VirtualSound::SecondMicrophone::kName));
        QCOMPARE(names().first(), QStringLiteral("跟随系统默认"));
        QCOMPARE(settings->microphoneIndex(), 0);
        // The screen listens to the default input while open.
        QTRY_COMPARE(VirtualSound::recordingStreams().values(), QStringList{"vmic"});

        const int row = int(names().indexOf(VirtualSound::SecondMicrophone::kName));
        app.harness.click(app.harness.find(QStringLiteral("microphone%1").arg(row)));
        QTRY_COMPARE(settings->microphoneIndex(), row);
        QTRY_COMPARE(SettingsStore(app.dir.filePath("settings.json")).microphone(),
                     (MicrophoneChoice{VirtualSound::SecondMicrophone::kSource,
                                       VirtualSound::SecondMicrophone::kName}));
        QTRY_COMPARE(VirtualSound::recordingStreams().values(), QStringList{"vmic2"});

        // The live level moves with what the chosen microphone hears.
        QCOMPARE(settings->inputLevel()->level(), 0.0);
        QProcess speaker;
        speaker.start("paplay", {"-d", VirtualSound::SecondMicrophone::kSink, speech});
        QTRY_VERIFY(settings->inputLevel()->level() > 0.3);
        speaker.kill();
        speaker.waitForFinished();

        // Pulled out: the default again, with a notice that names it.
        second->unplug();
        QTRY_VERIFY(!settings->microphoneNotice().isEmpty());
        QVERIFY(settings->microphoneNotice().contains(VirtualSound::SecondMicrophone::kName));
        QCOMPARE(settings->microphoneIndex(), 0);
        QVERIFY(app.harness.find("microphoneNotice")->isVisible());
        // The choice is kept for when it comes back.
        QCOMPARE(app.harness.registry().settingsProvider().microphone().id,
                 QByteArray(VirtualSound::SecondMicrophone::kSource));

        // Closing the screen closes the microphone.
        app.harness.router().pop();
        QTRY_COMPARE(VirtualSound::recordingStreams().size(), 0);
    }

    /// While the module runs the rows mark its key, change it through the
    /// module (the app's choice follows), and keep showing the module's key
    /// when it refuses.
    void pushToTalkKeyFollowsTheModule() {
        WarningGuard guard;
        App app(std::nullopt);
        QVERIFY2(app.open(), qPrintable(app.harness.errors()));
        QTRY_VERIFY(app.settings());
        SettingsPageState* settings = app.settings();
        QQuickItem* card = app.harness.find("pushToTalkCard");
        QVERIFY(card);
        QVERIFY(!settings->pushToTalkShown());

        FakeModule module;
        module.start("Control_R");
        QTRY_VERIFY(settings->pushToTalkShown());
        QVERIFY(card->isVisible());
        QTRY_COMPARE(settings->pushToTalkKeyIndex(), 0);
        QCOMPARE(settings->pushToTalkKeys().value(1), QStringLiteral("右 Alt"));
        QVERIFY(app.text("pushToTalkNote").isEmpty());

        QObject* toast = app.harness.find<QObject>("settingsMessage");
        app.harness.click(app.harness.find("pushToTalkKey1"));
        QTRY_COMPARE(settings->pushToTalkKeyIndex(), 1);
        QCOMPARE(module.asked, QStringList{"Alt_R"});
        QTRY_COMPARE(toast->property("text").toString(), QStringLiteral("说话键已改为右 Alt"));
        QTRY_COMPARE(SettingsStore(app.dir.filePath("settings.json")).pushToTalkKey(),
                     QStringLiteral("Alt_R"));
        QVERIFY(app.harness.find("pushToTalkKey1")->property("checked").toBool());

        module.accepts = false;
        app.harness.click(app.harness.find("pushToTalkKey3"));
        QTRY_COMPARE(toast->property("text").toString(),
                     QStringLiteral("输入法没有接受这个按键（它会输入文字，或已被桌面占用），按键未改"));
        QCOMPARE(module.asked, (QStringList{"Alt_R", "Menu"}));
        QCOMPARE(settings->pushToTalkKeyIndex(), 1);
        QVERIFY(!app.harness.find("pushToTalkKey3")->property("checked").toBool());
        QVERIFY(app.harness.find("pushToTalkKey1")->property("checked").toBool());

        // A key set in the module's own settings is named; an answer that is
        // no key name counts as none, and a side that names no key cannot
        // have it changed.
        module.announce("Hyper_R");
        QTRY_COMPARE(app.text("pushToTalkNote"), QStringLiteral("当前按键：Hyper_R（在输入法设置中设定）"));
        QCOMPARE(settings->pushToTalkKeyIndex(), -1);
        module.announce("<b>x</b>");
        QTRY_VERIFY(!settings->pushToTalkShown());
        module.announce("Control_R");
        QTRY_VERIFY(settings->pushToTalkShown());

        module.stop();
        QTRY_VERIFY(!settings->pushToTalkShown());
        QCOMPARE(guard.warnings(), QStringList());
    }

    /// Without a module the rows choose the app's own key: a key another
    /// application holds is refused with the reason, the key taken stays. A
    /// native side that keeps no key of its own is given the app's choice,
    /// and the rows change it there.
    void pushToTalkKeyOfTheApp() {
        WarningGuard guard;
        App app(std::nullopt);
        QVERIFY2(app.open(), qPrintable(app.harness.errors()));
        SettingsPageState* settings = app.settings();
        QTRY_VERIFY(app.harness.find("pushToTalkCard")->isVisible());
        app.harness.click(app.harness.find("ownKeyOn"));
        QTRY_COMPARE(app.key->grabbed, QStringLiteral("Control_R"));
        QObject* toast = app.harness.find<QObject>("settingsMessage");

        app.harness.click(app.harness.find("pushToTalkKey1"));
        QTRY_COMPARE(app.key->grabbed, QStringLiteral("Alt_R"));
        QTRY_COMPARE(toast->property("text").toString(), QStringLiteral("说话键已改为右 Alt"));
        QCOMPARE(settings->pushToTalkKeyIndex(), 1);
        QCOMPARE(app.text("ownKeyOn"), QStringLiteral("开启：按住右 Alt 口述"));
        QTRY_COMPARE(SettingsStore(app.dir.filePath("settings.json")).pushToTalkKey(),
                     QStringLiteral("Alt_R"));

        app.key->taken = {QStringLiteral("Menu")};
        app.harness.click(app.harness.find("pushToTalkKey3"));
        QTRY_COMPARE(toast->property("text").toString(),
                     QStringLiteral("菜单键 已被桌面或其他应用占用，按键未改"));
        QCOMPARE(app.key->grabbed, QStringLiteral("Alt_R"));
        QCOMPARE(settings->pushToTalkKeyIndex(), 1);
        QCOMPARE(app.harness.registry().settingsProvider().pushToTalkKey(), QStringLiteral("Alt_R"));

        FakeModule side;
        side.start("");
        QTRY_COMPARE(side.asked, QStringList{"Alt_R"});
        QTRY_VERIFY(settings->pushToTalkShown());
        QCOMPARE(settings->pushToTalkKeyIndex(), 1);
        app.harness.click(app.harness.find("pushToTalkKey4"));
        QTRY_COMPARE(settings->pushToTalkKeyIndex(), 4);
        QCOMPARE(side.asked, (QStringList{"Alt_R", "F2"}));
        QTRY_COMPARE(SettingsStore(app.dir.filePath("settings.json")).pushToTalkKey(), QStringLiteral("F2"));
        QCOMPARE(guard.warnings(), QStringList());
    }

    /// Hold or toggle, sounds or none: held and with sounds until chosen
    /// otherwise; a choice counts at once and is saved.
    void pushToTalkModeAndSounds() {
        WarningGuard guard;
        App app(std::nullopt);
        QVERIFY2(app.open(), qPrintable(app.harness.errors()));
        QTRY_VERIFY(app.harness.find("pushToTalkModeCard")->isVisible());
        QVERIFY(app.harness.find("pushToTalkSoundsCard")->isVisible());
        const auto checked = [&app](const char* name) {
            return app.harness.find(name)->property("checked").toBool();
        };
        QVERIFY(checked("pushToTalkHold") && !checked("pushToTalkToggle"));
        QVERIFY(checked("pushToTalkSoundsOn") && !checked("pushToTalkSoundsOff"));

        app.harness.click(app.harness.find("pushToTalkToggle"));
        app.harness.click(app.harness.find("pushToTalkSoundsOff"));
        QTRY_VERIFY(checked("pushToTalkToggle") && !checked("pushToTalkHold"));
        QTRY_VERIFY(checked("pushToTalkSoundsOff") && !checked("pushToTalkSoundsOn"));
        const auto saved = [&app] {
            return SettingsStore(app.dir.filePath("settings.json"));
        };
        QTRY_VERIFY(saved().pushToTalkToggles() && !saved().pushToTalkSounds());
        // The own key's row says how to dictate in the mode chosen.
        QCOMPARE(app.text("ownKeyOn"), QStringLiteral("开启：按一下右 Ctrl 开始口述，再按一下结束"));
        app.harness.click(app.harness.find("pushToTalkHold"));
        QTRY_COMPARE(app.text("ownKeyOn"), QStringLiteral("开启：按住右 Ctrl 口述"));
        QCOMPARE(guard.warnings(), QStringList());
    }

    /// Without an input method the app's own key is offered, off at first;
    /// turned on, it is taken and saved; an input method that appears takes
    /// over; a key another application holds is named.
    void ownKeyWithoutInputMethod() {
        WarningGuard guard;
        App app(std::nullopt);
        QVERIFY2(app.open(), qPrintable(app.harness.errors()));
        QQuickItem* card = app.harness.find("ownKeyCard");
        QVERIFY(card);
        QTRY_VERIFY(card->isVisible());
        QVERIFY(app.harness.find("ownKeyOff")->property("checked").toBool());
        QCOMPARE(app.key->grabbed, QString());

        app.harness.click(app.harness.find("ownKeyOn"));
        QTRY_COMPARE(app.key->grabbed, QStringLiteral("Control_R"));
        QVERIFY(app.harness.find("ownKeyOn")->property("checked").toBool());
        QVERIFY(app.text("ownKeyNote").isEmpty());
        QTRY_VERIFY(SettingsStore(app.dir.filePath("settings.json")).ownPushToTalkKey());

        FakeModule module;
        module.start("Control_R");
        QTRY_VERIFY(!card->isVisible());
        QCOMPARE(app.key->grabbed, QString());
        module.stop();
        QTRY_VERIFY(card->isVisible());
        QTRY_COMPARE(app.key->grabbed, QStringLiteral("Control_R"));

        app.harness.click(app.harness.find("ownKeyOff"));
        QTRY_COMPARE(app.key->grabbed, QString());
        app.key->refuse = true;
        app.harness.click(app.harness.find("ownKeyOn"));
        QTRY_COMPARE(app.text("ownKeyNote"),
                     QStringLiteral("右 Ctrl 正被其他应用占用，暂时不能在任何窗口按住口述。"));
        QCOMPARE(guard.warnings().size(), 1);
        QVERIFY(guard.warnings().constFirst().contains(QStringLiteral("could not be taken")));
    }

    /// Choices from a list (the push-to-talk limit, the Chinese script):
    /// the default until chosen otherwise, a choice counts at once and is
    /// saved.
    void settingChoices_data() {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("saved");
        QTest::newRow("push-to-talk limit, 5 → 10 minutes") << "pushToTalkLimit" << 2 << 3 << "600";
        QTest::newRow("Chinese script, simplified → traditional")
            << "chineseScript" << 0 << 1 << "traditional";
    }
    void settingChoices() {
        QFETCH(QString, rows);
        QFETCH(int, shown);
        QFETCH(int, chosen);
        QFETCH(QString, saved);
        WarningGuard guard;
        App app(std::nullopt);
        QVERIFY2(app.open(), qPrintable(app.harness.errors()));
        const auto row = [&](int index) {
            return app.harness.find(rows + QString::number(index));
        };
        const auto savedValue = [&] {
            const SettingsStore store(app.dir.filePath("settings.json"));
            return rows == u"chineseScript" ? store.chineseScript()
                                            : QString::number(store.pushToTalkLimitSeconds());
        };
        QTRY_VERIFY(row(shown) && row(shown)->isVisible());
        QVERIFY(row(shown)->property("checked").toBool());

        app.harness.click(row(chosen));
        QTRY_VERIFY(row(chosen)->property("checked").toBool());
        QVERIFY(!row(shown)->property("checked").toBool());
        QTRY_COMPARE(savedValue(), saved);
        QCOMPARE(guard.warnings(), QStringList());
    }

    void controlsCanBeReachedAndNamed() {
        App app(std::nullopt);
        QVERIFY2(app.open(), qPrintable(app.harness.errors()));
        QTRY_VERIFY(app.settings());
        for (const char* name : {"addressField", "allowUnencrypted", "testConnection", "saveAddress",
                                 "restoreDefault", "microphone0", "pushToTalkKey0"}) {
            auto* item = app.harness.find(name);
            QVERIFY2(item, name);
            QVERIFY2(item->activeFocusOnTab(), name);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
            QVERIFY2(accessible && !accessible->text(QAccessible::Name).isEmpty(), name);
        }
    }
};

QTEST_MAIN(SettingsPageTest)
#include "settings_page_test.moc"
