// A long uncompressed recording imported into the workbench: too large to
// upload as it is (over the upload limit), it is re-encoded in the recorder's
// format on a worker while the screen shows how far that has come, then
// uploaded to the real backend, which accepts it (its voice detector refuses
// silence, hence speech), and the re-encoded file is gone once uploaded.
//
// Its size comes from a studio rate (48 kHz stereo) rather than its length:
// five minutes are over the limit already, take the same path (resampled and
// mixed down on the way), and cost the encoder a twelfth of an hour's time.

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

    void aWavOverTheUploadLimitIsReencodedAndAccepted() {
        const QString speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QVERIFY(makeSpeech(speech, QStringLiteral("今天的会议讨论下个季度的计划，请大家准时参加。")) > 0);
        const QString meeting = m_dir.filePath(QStringLiteral("meeting.wav"));
        const Finished looped =
            run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-stream_loop", "-1", "-i", speech, "-t",
                                           "300", "-ar", "48000", "-ac", "2", "-c:a", "pcm_s16le", meeting});
        QVERIFY2(looped.exitCode == 0, qPrintable(looped.err));
        const qint64 size = QFileInfo(meeting).size();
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
        dialog.file = PickedFile{QStringLiteral("季度会议.wav"), meeting, size};
        state->importFile();
        // Re-encoding ends where the upload begins (its status gives way to the upload's at once).
        QTRY_VERIFY_WITH_TIMEOUT(!state->status().startsWith(u"正在转换"), 600'000);
        const qint64 transcodedMs = clock.elapsed();
        QVERIFY2(state->busy(), qPrintable(state->status() + u' ' + state->error()));
        qInfo("%.1f MB of WAV re-encoded in %.1f s", size / 1e6, transcodedMs / 1000.0);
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
        QVERIFY(QFileInfo::exists(meeting));
    }
};

QTEST_MAIN(WorkbenchLongImportTest)
#include "workbench_long_import_test.moc"
