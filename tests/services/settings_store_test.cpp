// The settings file and the backend address built from it: validation, which
// source wins, atomic saves, and a damaged file that is never lost.

#include "app/api_address.h"
#include "services/settings_store.h"
#include "support/wait_for_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class SettingsStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addressValidation_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");

        QTest::newRow("loopback with port") << "http://127.0.0.1:8787" << true;
        QTest::newRow("https host") << "https://api.example.com" << true;
        QTest::newRow("with a path") << "https://example.com/pelkora" << true;
        QTest::newRow("IPv6") << "http://[::1]:8080" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no scheme") << "127.0.0.1:8787" << false;
        QTest::newRow("other scheme") << "ftp://example.com" << false;
        QTest::newRow("no host") << "http://" << false;
        QTest::newRow("trailing slash") << "http://127.0.0.1:8787/" << false;
        QTest::newRow("query") << "http://example.com?x=1" << false;
        QTest::newRow("fragment") << "http://example.com#top" << false;
        QTest::newRow("credentials") << "http://user:secret@example.com" << false;
        QTest::newRow("port out of range") << "http://example.com:99999" << false;
        QTest::newRow("inner blank") << "http://exa mple.com" << false;
        QTest::newRow("scheme without slashes") << "http:example.com" << false;
    }
    void addressValidation() {
        QFETCH(QString, url);
        QFETCH(bool, valid);
        const QString problem = ApiAddresses::problemWith(url);
        QVERIFY2(problem.isEmpty() == valid, qPrintable(url + " → " + problem));
    }

    // Recordings go to the backend: plain http only where it never leaves this
    // machine, unless the user allowed it.
    void plainHttpStaysOnThisMachine_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("valid");

        QTest::newRow("loopback") << "http://127.0.0.1:8787" << false << true;
        QTest::newRow("elsewhere in the loopback range") << "http://127.8.9.1:80" << false << true;
        QTest::newRow("localhost") << "http://localhost:8787" << false << true;
        QTest::newRow("LOCALHOST") << "http://LOCALHOST:8787" << false << true;
        QTest::newRow("IPv6 loopback") << "http://[::1]:8080" << false << true;
        QTest::newRow("local network") << "http://192.168.1.20:8787" << false << false;
        QTest::newRow("named host") << "http://api.example.com" << false << false;
        QTest::newRow("name that starts like localhost") << "http://localhost.example.com" << false << false;
        QTest::newRow("name that starts like loopback") << "http://127.0.0.1.example.com" << false << false;
        QTest::newRow("all addresses") << "http://0.0.0.0:8787" << false << false;
        QTest::newRow("IPv6 elsewhere") << "http://[2001:db8::1]:8787" << false << false;
        QTest::newRow("https elsewhere") << "https://192.168.1.20:8787" << false << true;
        QTest::newRow("allowed by the user") << "http://192.168.1.20:8787" << true << true;
    }
    void plainHttpStaysOnThisMachine() {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QFETCH(bool, valid);
        const QString problem = ApiAddresses::problemWith(url, allowed);
        QVERIFY2(problem.isEmpty() == valid, qPrintable(url + " → " + problem));
        if (!valid) {
            QVERIFY2(problem.contains(QStringLiteral("https://")) &&
                         problem.contains(QStringLiteral("允许不加密连接")),
                     qPrintable(problem));
        }
    }

    void addressSource_data() {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("allowed");

        const QString env = QStringLiteral("https://10.0.0.2:9000");
        const QString plainEnv = QStringLiteral("http://10.0.0.2:9000");
        const QString saved = QStringLiteral("https://saved.example");
        const QString builtIn = QStringLiteral("http://127.0.0.1:8787");
        QTest::newRow("nothing set") << QString() << QString() << builtIn << "默认" << false;
        QTest::newRow("saved") << QString() << saved << saved << "设置" << false;
        QTest::newRow("environment wins") << env << saved << env << "环境变量" << false;
        QTest::newRow("bad environment ignored") << "not a url" << saved << saved << "设置" << false;
        QTest::newRow("bad saved value ignored") << QString() << "http://x/" << builtIn << "默认" << false;
        QTest::newRow("plain http elsewhere ignored") << plainEnv << saved << saved << "设置" << false;
        QTest::newRow("plain http elsewhere saved, ignored")
            << QString() << "http://10.0.0.3:9000" << builtIn << "默认" << false;
        QTest::newRow("plain http elsewhere allowed") << plainEnv << saved << plainEnv << "环境变量" << true;
    }
    void addressSource() {
        QFETCH(QString, environment);
        QFETCH(QString, saved);
        QFETCH(QString, url);
        QFETCH(QString, label);
        QFETCH(bool, allowed);
        const auto given = [](const QString& value) {
            return value.isNull() ? std::nullopt : std::optional(value);
        };
        const ApiAddress address = ApiAddresses::resolve(given(environment), given(saved),
                                                         QStringLiteral("http://127.0.0.1:8787"), allowed);
        QCOMPARE(address.url, url);
        QCOMPARE(ApiAddresses::sourceLabel(address.source), label);
    }

    void savedValuesComeBackAndUnknownMembersStay() {
        QTemporaryDir dir;
        const QString path = dir.filePath("config/settings.json");
        QDir().mkpath(dir.filePath("config"));
        writeAll(path, R"({"push_to_talk":{"key":"F8"}})");
        {
            SettingsStore store(path);
            QSignalSpy changed(&store, &SettingsStore::apiBaseUrlChanged);
            auto saving = store.setApiBaseUrl(QStringLiteral("http://10.1.2.3:8000"));
            // In effect before it is on disk.
            QCOMPARE(changed.count(), 1);
            QCOMPARE(store.apiBaseUrl(), QStringLiteral("http://10.1.2.3:8000"));
            waitForTask(std::move(saving));
            waitForTask(store.setMicrophone({"alsa_input.usb-headset", QStringLiteral("耳机麦克风")}));
            QVERIFY(!store.ownPushToTalkKey());
            waitForTask(store.setOwnPushToTalkKey(true));
            QCOMPARE(store.pushToTalkLimitSeconds(), 300);
            waitForTask(store.setPushToTalkLimitSeconds(90));
            QVERIFY(!store.unencryptedConnectionAllowed());
            waitForTask(store.setUnencryptedConnectionAllowed(true));
            QCOMPARE(store.chineseScript(), QStringLiteral("simplified"));
            waitForTask(store.setChineseScript(QStringLiteral("unchanged")));
            QCOMPARE(store.pushToTalkKey(), QStringLiteral("Control_R"));
            waitForTask(store.setPushToTalkKey(QStringLiteral("F2")));
            // What is no key name is ignored.
            waitForTask(store.setPushToTalkKey(QStringLiteral("<F3>")));
            QVERIFY(!store.pushToTalkToggles());
            waitForTask(store.setPushToTalkToggles(true));
            QVERIFY(store.pushToTalkSounds());
            waitForTask(store.setPushToTalkSounds(false));
        }
        SettingsStore reread(path);
        QCOMPARE(reread.apiBaseUrl(), QStringLiteral("http://10.1.2.3:8000"));
        QCOMPARE(reread.microphone(),
                 (MicrophoneChoice{"alsa_input.usb-headset", QStringLiteral("耳机麦克风")}));
        QVERIFY(reread.ownPushToTalkKey());
        QCOMPARE(reread.pushToTalkLimitSeconds(), 90);
        QVERIFY(reread.unencryptedConnectionAllowed());
        QCOMPARE(reread.chineseScript(), QStringLiteral("unchanged"));
        QCOMPARE(reread.pushToTalkKey(), QStringLiteral("F2"));
        QVERIFY(reread.pushToTalkToggles());
        QVERIFY(!reread.pushToTalkSounds());
        QVERIFY(readAll(path).contains("\"key\": \"F8\""));
        // Only the settings file itself: the atomic write leaves no temporary behind.
        QCOMPARE(QDir(dir.filePath("config")).entryList(QDir::Files), QStringList{"settings.json"});

        waitForTask(reread.setApiBaseUrl(std::nullopt));
        QCOMPARE(SettingsStore(path).apiBaseUrl(), std::nullopt);
    }

    /// A script the backend does not know, in the file or asked for, is the default.
    void unknownChineseScriptIsSimplified_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("asked");
        QTest::newRow("unknown name saved") << QByteArray(R"({"chinese_script": "klingon"})") << QString();
        QTest::newRow("not a string saved") << QByteArray(R"({"chinese_script": 2})") << QString();
        QTest::newRow("unknown name asked")
            << QByteArray(R"({"chinese_script": "traditional"})") << "Traditional";
    }
    void unknownChineseScriptIsSimplified() {
        QFETCH(QByteArray, file);
        QFETCH(QString, asked);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        writeAll(path, file);
        SettingsStore store(path);
        if (!asked.isNull()) {
            waitForTask(store.setChineseScript(asked));
        }
        QCOMPARE(store.chineseScript(), QStringLiteral("simplified"));
    }

    void pushToTalkLimitOutOfRange_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("zero") << QByteArray(R"({"push_to_talk_limit_seconds": 0})");
        QTest::newRow("beyond an hour") << QByteArray(R"({"push_to_talk_limit_seconds": 3601})");
        QTest::newRow("huge") << QByteArray(R"({"push_to_talk_limit_seconds": 1e300})");
        QTest::newRow("not a number") << QByteArray(R"({"push_to_talk_limit_seconds": "5"})");
    }

    /// A limit that makes no sense in the file counts as none: 5 minutes.
    void pushToTalkLimitOutOfRange() {
        QFETCH(QByteArray, file);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        writeAll(path, file);
        QCOMPARE(SettingsStore(path).pushToTalkLimitSeconds(), SettingsStore::kDefaultPushToTalkLimitSeconds);
    }

    void pushToTalkKeyThatIsNoKeyName_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("markup") << QByteArray(R"({"push_to_talk_key": "<b>F2</b>"})");
        QTest::newRow("empty") << QByteArray(R"({"push_to_talk_key": ""})");
        QTest::newRow("not a string") << QByteArray(R"({"push_to_talk_key": 68})");
    }

    /// A key in the file that is no key name counts as none: Right Control.
    void pushToTalkKeyThatIsNoKeyName() {
        QFETCH(QByteArray, file);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        writeAll(path, file);
        QCOMPARE(SettingsStore(path).pushToTalkKey(), QStringLiteral("Control_R"));
    }

    void damagedFileGivesDefaultsAndIsKept_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("cut short") << QByteArray("{\"api_base_url\": \"http:");
        QTest::newRow("not an object") << QByteArray("[1, 2]");
        QTest::newRow("wrong member type") << QByteArray(R"({"api_base_url": 8787})");
        QTest::newRow("own key not a boolean") << QByteArray(R"({"own_push_to_talk_key": "yes"})");
        QTest::newRow("bad UTF-8") << QByteArray("{\"api_base_url\": \"\xff\"}");
    }
    void damagedFileGivesDefaultsAndIsKept() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        writeAll(path, content);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("settings file .* is unusable"));
        SettingsStore store(path);
        QCOMPARE(store.apiBaseUrl(), std::nullopt);
        QCOMPARE(store.microphone(), MicrophoneChoice{});
        QCOMPARE(readAll(path), content); // reading never rewrites

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("damaged settings file was kept as"));
        waitForTask(store.setApiBaseUrl(QStringLiteral("http://10.0.0.9:1")));
        const QStringList kept = QDir(dir.path()).entryList({"settings.json.damaged-*"}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readAll(dir.filePath(kept.first())), content);
        QCOMPARE(SettingsStore(path).apiBaseUrl(), QStringLiteral("http://10.0.0.9:1"));
    }

    void filesOfAnotherKindAreNotRead_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO (start-up once waited on it)") << "fifo";
        QTest::newRow("symbolic link to /dev/zero (once read without end)") << "zero";
        QTest::newRow("symbolic link to a settings file") << "link";
        QTest::newRow("larger than the limit") << "large";
    }
    void filesOfAnotherKindAreNotRead() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        const QString elsewhere = dir.filePath("elsewhere.json");
        const QByteArray elsewhereContent = "{\"api_base_url\": \"http://10.0.0.1:1\"}";
        writeAll(elsewhere, elsewhereContent);
        if (kind == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"zero") {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else if (kind == u"link") {
            QVERIFY(QFile::link(elsewhere, path));
        } else {
            writeAll(path, "{\"x\": \"" + QByteArray(2 << 20, 'x') + "\"}");
        }

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("settings file .* is unusable"));
        SettingsStore store(path);
        QCOMPARE(store.apiBaseUrl(), std::nullopt);

        // A save puts a regular file in its place and leaves a link's target alone.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("damaged settings file was kept as"));
        waitForTask(store.setApiBaseUrl(QStringLiteral("http://10.0.0.9:1")));
        QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        QCOMPARE(readAll(elsewhere), elsewhereContent);
        QCOMPARE(SettingsStore(path).apiBaseUrl(), QStringLiteral("http://10.0.0.9:1"));
    }

    void failedWriteKeepsTheValueForThisRun() {
        QTemporaryDir dir;
        // A file where the settings directory should be: nothing can be written.
        writeAll(dir.filePath("blocked"), "x");
        SettingsStore store(dir.filePath("blocked/settings.json"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("settings not saved"));
        QVERIFY_THROWS_EXCEPTION(SettingsWriteError,
                                 waitForTask(store.setApiBaseUrl(QStringLiteral("http://10.0.0.9:1"))));
        QCOMPARE(store.apiBaseUrl(), QStringLiteral("http://10.0.0.9:1"));
    }
};

QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "settings_store_test.moc"
