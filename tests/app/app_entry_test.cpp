// Start-up steps 2 and 3: the boxes open in the app-private data directory,
// and a second running instance (which finds the history box locked) fails
// start-up with a message that says so. Qt's own texts are Chinese. Once the
// window is up the recorder readies itself, before any press.

#include "app/app_entry.h"
#include "box_store/box_store.h"
#include "platform/app_identity.h"
#include "platform/microphone_permission.h"
#include "services/audio_recorder_service.h"
#include "services/local_backend_launcher.h"
#include "support/wait_for_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

/// Counts its preparations; records nothing.
class PreparedRecorder final : public AudioRecorder {
public:
    explicit PreparedRecorder(int& prepared)
        : m_prepared(prepared) {}

    QCoro::Task<> prepare() override {
        ++m_prepared;
        co_return;
    }
    QCoro::Task<> start(RecordConfig, QString) override { co_return; }
    QCoro::Task<bool> isRecording() override { co_return false; }
    QCoro::Task<std::optional<QString>> stop() override { co_return std::nullopt; }
    QCoro::Task<> dispose() override { co_return; }

private:
    int& m_prepared;
};

/// The registry's entries as production makes them, but without a backend
/// program to start: start-up still looks for a backend, and never spawns one.
ServiceRegistry::Overrides withoutBackendProgram(ServiceRegistry::Overrides overrides = {}) {
    overrides.localBackend = [] {
        return std::make_unique<LocalBackendLauncher>(QString());
    };
    return overrides;
}

} // namespace

class AppEntryTest : public QObject {
    Q_OBJECT

private:
    QString m_dataDir;

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        Platform::setApplicationIdentity();
        m_dataDir = Platform::appDataDirectory();
        QDir(m_dataDir).removeRecursively();
    }

    void refusesToStartWhileAnotherInstanceHoldsTheHistoryBox() {
        BoxStore otherInstance(Platform::appDataDirectory());
        const std::shared_ptr<Box> held = waitForTask(otherInstance.openBox(QStringLiteral("history_v1")));

        QQuickView window;
        AppEntry entry(window, withoutBackendProgram());
        try {
            waitForTask(entry.start());
            QFAIL("start-up went on with the history box locked");
        } catch (const std::runtime_error& error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(message.startsWith(QStringLiteral("another instance is already running")), error.what());
            QVERIFY2(message.contains(QDir(m_dataDir).filePath(QStringLiteral("history_v1.lock"))),
                     error.what());
        }
        QVERIFY(!window.rootObject());
        waitForTask(held->close());
    }

    void opensItsBoxesInTheAppDataDirectory() {
        QQuickView window;
        AppEntry entry(window, withoutBackendProgram());
        waitForTask(entry.start());
        QVERIFY(window.rootObject());
        for (const char* file :
             {"history_v1.box", "history_v1.lock", "dictionary_v1.box", "dictionary_v1.lock"}) {
            QVERIFY2(QFile::exists(QDir(m_dataDir).filePath(QLatin1String(file))), file);
        }
        QVERIFY(!m_dataDir.startsWith(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
        // Start-up looked for the backend at the address in use (and, with no
        // program to start, says so rather than staying silent).
        QTRY_VERIFY(entry.registry()->localBackendProvider().state() != LocalBackendLauncher::State::Idle);
    }

    // Qt's own texts (dialog buttons, the file dialog) read in Chinese once the app has started.
    void qtsOwnTextsAreChinese() {
        QQuickView window;
        AppEntry entry(window, withoutBackendProgram());
        waitForTask(entry.start());
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Open"), QStringLiteral("打开"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Files of type:"), QStringLiteral("文件类型："));
    }

    // What a first recording would wait for is made once the window is shown,
    // without a press: the recorder is asked to ready itself, once.
    void readiesTheRecorderOnceTheWindowIsUp() {
        int prepared = 0;
        ServiceRegistry::Overrides overrides;
        overrides.audioRecorder = [&prepared] {
            return std::make_unique<AudioRecorderService>(std::make_unique<PreparedRecorder>(prepared),
                                                          Platform::makeMicrophonePermission());
        };
        QQuickView window;
        AppEntry entry(window, withoutBackendProgram(std::move(overrides)));
        waitForTask(entry.start());
        QCOMPARE(prepared, 0);
        QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
        window.show();
        QVERIFY(frames.wait());
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        // A later frame readies nothing again.
        window.update();
        QVERIFY(frames.wait());
        const qint64 secondFrameAfter = sinceFirst.elapsed();
        QTRY_COMPARE(prepared, 1);
        // What the second frame set off would come as long after the first
        // readying as that frame came after the first one.
        QTest::qWait(int(secondFrameAfter) + 20);
        QCOMPARE(prepared, 1);
    }
};

QTEST_MAIN(AppEntryTest)
#include "app_entry_test.moc"
