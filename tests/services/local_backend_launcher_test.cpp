// The app brings its own backend: the real pelkora-server on a free loopback
// port, started through the registry as the app starts it, used for a
// dictation, restarted once when it dies, stopped with the app; a backend
// someone else runs and remote addresses are left alone.

#include "app/service_registry.h"
#include "services/api_client.h"
#include "services/api_errors.h"
#include "services/local_backend_launcher.h"
#include "services/settings_store.h"
#include "support/local_backend.h"
#include "support/scripted_http_server.h"
#include "support/wait_for_task.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

/// A loopback port nothing listens on (free a moment ago).
quint16 freePort() {
    // Port 0 lets the system pick a free port. The probe closes on return, so the port is free
    // only until some other process takes it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Signal 0 only checks whether the process exists and sends nothing. The pid > 0 guard matters
// because kill with 0 or a negative pid targets process groups.
bool processExists(qint64 pid) {
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

// Runs the real server binary, so startup waits allow up to 20 seconds.
class LocalBackendLauncherTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Nothing answers at a local address: the app starts the backend, a
    // dictation goes through it, and the backend ends with the app.
    void startsTheBackendUsesItAndStopsItWithTheApp() {
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(freePort());
        // The address is taken from the environment, so the registry builds its client and
        // launcher for this free port. The scope guard unsets it even when a QVERIFY returns
        // early.
        qputenv(ApiAddresses::kEnvironmentVariable, url.toUtf8());
        const auto unset = qScopeGuard([] { qunsetenv(ApiAddresses::kEnvironmentVariable); });
        QTemporaryDir dir;
        ServiceRegistry::Overrides overrides;
        overrides.localBackend = [] {
            return std::make_unique<LocalBackendLauncher>(QStringLiteral(PELKORA_SERVER_BINARY));
        };
        overrides.settings = [&dir] {
            return std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.json")));
        };
        auto registry = std::make_unique<ServiceRegistry>(std::move(overrides));
        // This reference is owned by the registry and becomes dangling after registry.reset().
        LocalBackendLauncher& launcher = registry->localBackendProvider();

        registry->bringLocalBackend();
        QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), LocalBackendLauncher::State::Running, 20000);
        const qint64 pid = launcher.processId();
        QVERIFY(processExists(pid));

        const QString wav = dir.filePath(QStringLiteral("speech.wav"));
        QVERIFY(makeSpeech(wav, QStringLiteral("今天天气很好")) > 0);
        const Json::Value answer =
            waitForTask(registry->apiClientProvider().transcribe(wav, 1500, QStringLiteral("audio/wav")));
        QVERIFY(Json::readAsText(answer, "raw_text").has_value());

        // Destroying the registry must stop the child process. Afterwards both the pid and the
        // health check at the same URL come back empty.
        registry.reset();
        QVERIFY(!processExists(pid));
        QVERIFY(!waitForTask(ApiClient(url).health()).has_value());
    }

    // Something already answers there: it is not ours, nothing is started.
    void leavesARunningBackendAlone() {
        ScriptedHttpServer other;
        LocalBackendLauncher launcher(QStringLiteral(PELKORA_SERVER_BINARY));
        // One request, the launcher's probe, reaches the other server. Because it answers, nothing
        // is started and processId stays 0.
        waitForTask(launcher.ensureFor(other.baseUrl()));
        QCOMPARE(launcher.state(), LocalBackendLauncher::State::Elsewhere);
        QCOMPARE(launcher.processId(), 0);
        QCOMPARE(other.requests().size(), 1);
    }

    // A backend that dies is started once more; dying again is reported.
    void restartsOnceThenReports() {
        LocalBackendLauncher launcher(QStringLiteral(PELKORA_SERVER_BINARY));
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(freePort());
        // ensureFor completes only once the backend runs, so the state is compared at once with no
        // retry.
        waitForTask(launcher.ensureFor(url));
        QCOMPARE(launcher.state(), LocalBackendLauncher::State::Running);

        const qint64 first = launcher.processId();
        ::kill(pid_t(first), SIGKILL);
        // A pid that is new and nonzero shows the launcher started a second process after the
        // first was killed.
        QTRY_VERIFY_WITH_TIMEOUT(launcher.processId() != first && launcher.processId() != 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), LocalBackendLauncher::State::Running, 20000);
        // The restarted backend answers on the same URL.
        QVERIFY(waitForTask(ApiClient(url).health()).has_value());

        ::kill(pid_t(launcher.processId()), SIGKILL);
        // The second death is not followed by another start. The one-second wait below checks that
        // the Failed state holds.
        QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), LocalBackendLauncher::State::Failed, 10000);
        QVERIFY2(launcher.failure().contains(QStringLiteral("再次意外退出")), qPrintable(launcher.failure()));
        QCOMPARE(launcher.processId(), 0);
        QTest::qWait(1000);
        QCOMPARE(launcher.state(), LocalBackendLauncher::State::Failed);
    }

    // Each row gives a program path and a text the failure message must contain. An empty path
    // means no program was found, and /bin/false exits right after starting.
    void cannotStart_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("failureHas");
        QTest::newRow("no program beside the app")
            << QString() << QStringLiteral("找不到可启动的 pelkora-server");
        QTest::newRow("program missing")
            << QStringLiteral("/nonexistent/pelkora-server") << QStringLiteral("无法启动本机识别服务");
        QTest::newRow("program ends at once")
            << QStringLiteral("/bin/false") << QStringLiteral("没有启动起来");
    }

    void cannotStart() {
        QFETCH(QString, program);
        QFETCH(QString, failureHas);
        LocalBackendLauncher launcher(program);
        // A free loopback port, so nothing answers and the launcher tries to start the program.
        waitForTask(launcher.ensureFor(QStringLiteral("http://127.0.0.1:%1").arg(freePort())));
        QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), LocalBackendLauncher::State::Failed, 10000);
        QVERIFY2(launcher.failure().contains(failureHas), qPrintable(launcher.failure()));
    }

    // Only plain http to a loopback host at the root counts as startable. A remote host, a name,
    // https or a path all rule it out.
    void startableAddresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("startable");
        QTest::newRow("IPv4 loopback") << "http://127.0.0.1:8787" << true;
        QTest::newRow("localhost") << "http://localhost:8787" << true;
        QTest::newRow("IPv6 loopback") << "http://[::1]:8787" << true;
        QTest::newRow("another machine") << "http://192.0.2.7:8787" << false;
        QTest::newRow("a name") << "http://backend.example.com" << false;
        QTest::newRow("https: not what the backend serves") << "https://127.0.0.1:8787" << false;
        QTest::newRow("a path: not its root") << "http://127.0.0.1:8787/api" << false;
    }

    // A static check on the address alone; no process is started.
    void startableAddresses() {
        QFETCH(QString, url);
        QFETCH(bool, startable);
        QCOMPARE(LocalBackendLauncher::isStartableAddress(url), startable);
    }
};

QTEST_MAIN(LocalBackendLauncherTest)
#include "local_backend_launcher_test.moc"
