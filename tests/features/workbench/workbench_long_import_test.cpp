// An hour of uncompressed speech imported into the workbench: too large to
// upload as it is (115 MB), it is re-encoded in the recorder's format on a
// worker while the screen shows how far that has come, then uploaded to the
// real backend, which accepts it (its voice detector refuses silence, hence
// speech), and the re-encoded file is gone once uploaded.

#include "box_store/box_store.h"
#include "features/workbench/workbench_page_state.h"
#include "services/audio_file_io.h"
#include "services/local_store.h"
#include "support/local_backend.h"
#include "support/wait_for_task.h"
#include "workbench_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class WorkbenchLongImportTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() {
        // This test's own cache folder: what is left in the recordings folder is its own.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("cache"))));
    }

    void anHourOfWavIsReencodedAndAccepted() {
        const QString speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QVERIFY(makeSpeech(speech, QStringLiteral("今天的会议讨论下个季度的计划，请大家准时参加。")) > 0);
        const QString hour = m_dir.filePath(QStringLiteral("hour.wav"));
        const Finished looped =
            run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-stream_loop", "-1", "-i", speech, "-t",
                                           "3600", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", hour});
        QVERIFY2(looped.exitCode == 0, qPrintable(looped.err));
        const qint64 size = QFileInfo(hour).size();
        QVERIFY(size > Platform::kMaxUploadBytes);

        LocalBackend backend(QStringLiteral(PELKORA_SERVER_BINARY));
        const QString baseUrl = backend.waitForBaseUrl();
        QVERIFY2(!baseUrl.isEmpty(), qPrintable(backend.output()));
        RecorderScript recorder;
        DialogScript dialog;
        BoxStore boxes(m_dir.filePath(QStringLiteral("boxes")));
        LocalStore store(boxes);
        waitForTask(store.init());
        ServiceRegistry::Overrides overrides =
            workbenchOverrides(baseUrl, recorder, dialog, m_dir.filePath(u"kept"_qs));
        overrides.localStore = [&store]() -> LocalStore& {
            return store;
        };
        ServiceRegistry registry(std::move(overrides));
        auto state = std::make_unique<WorkbenchPageState>();
        state->setRegistry(&registry);

        // How far the re-encoding has come, as the screen reads it.
        QList<double> shown;
        QObject::connect(state.get(), &WorkbenchPageState::changed, state.get(), [&] {
            if (state->status().startsWith(u"正在转换")) {
                shown << state->_busyProgress();
            }
        });
        QElapsedTimer clock;
        clock.start();
        dialog.file = PickedFile{QStringLiteral("季度会议.wav"), hour, size};
        state->importFile();
        // Re-encoding ends where the upload begins (its status gives way to the upload's at once).
        QTRY_VERIFY_WITH_TIMEOUT(!state->status().startsWith(u"正在转换"), 600'000);
        const qint64 transcodedMs = clock.elapsed();
        QVERIFY2(state->busy(), qPrintable(state->status() + u' ' + state->error()));
        qInfo("one hour of WAV (%.1f MB) re-encoded in %.1f s", size / 1e6, transcodedMs / 1000.0);
        QTRY_VERIFY_WITH_TIMEOUT(state->hasSessionId() || !state->busy(), 240'000);
        QVERIFY2(state->hasSessionId(), qPrintable(state->status() + u' ' + state->error()));
        qInfo("accepted by the backend %.1f s after the import began", clock.elapsed() / 1000.0);

        // The share moved through the run's first stretch, in order.
        QVERIFY(shown.size() > 2);
        QVERIFY(std::is_sorted(shown.begin(), shown.end()));
        QVERIFY(std::any_of(shown.begin(), shown.end(),
                            [](double p) { return p > 0 && p < RunProgress::kUploading; }));
        // Uploaded: the re-encoded file is deleted, the user's own file is not.
        QCOMPARE(QDir(temporaryRecordingDirectory()).entryList(QDir::Files), QStringList());
        QVERIFY(QFileInfo::exists(hour));
    }
};

QTEST_MAIN(WorkbenchLongImportTest)
#include "workbench_long_import_test.moc"
