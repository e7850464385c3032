// Imports re-encoded in the recorder's own format on a worker: what comes out
// is the recorder's AAC at its rate, as long as the input; progress reaches
// the caller's thread and ends at 1; past the limit, for undecodable input
// and when the screen goes, the output is deleted and nothing else is left.

#include "media_probe.h"
#include "platform/audio_file_reading.h"
#include "support/local_backend.h"
#include "support/wait_for_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

const RecordConfig kRecorder{.bitRate = 128000, .sampleRate = 16000, .channelCount = 1};

} // namespace

class ImportTranscodingTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    /// @p seconds of a 440 Hz tone as @p name, written by ffmpeg with @p options.
    QString tone(const QString& name, int seconds, const QStringList& options) {
        const QString path = m_dir.filePath(name);
        const Finished made =
            run(QStringLiteral("ffmpeg"),
                QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("sine=frequency=440:duration=%1").arg(seconds)} +
                    options + QStringList{path});
        if (made.exitCode != 0) {
            qFatal("ffmpeg could not make %s: %s", qPrintable(name), qPrintable(made.err));
        }
        return path;
    }

    [[nodiscard]] QString output() const { return m_dir.filePath(QStringLiteral("out.m4a")); }

private Q_SLOTS:
    void reencodedAsTheRecorderRecords_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("WAV, 44.1 kHz stereo")
            << "cd.wav" << QStringList{"-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le"};
        QTest::newRow("WAV, 48 kHz float") << "float.wav" << QStringList{"-ar", "48000", "-c:a", "pcm_f32le"};
        QTest::newRow("FLAC, 16 kHz mono") << "take.flac" << QStringList{"-ar", "16000", "-ac", "1"};
        QTest::newRow("MP3") << "talk.mp3" << QStringList{"-ar", "22050"};
    }
    void reencodedAsTheRecorderRecords() {
        QFETCH(QString, name);
        QFETCH(QStringList, options);
        const QString input = tone(name, 20, options);

        QObject screen;
        QList<double> shares;
        QList<bool> onCallerThread;
        const std::optional<qint64> durationMs = waitForTask(Platform::transcodeForUpload(
            input, output(), kRecorder, &screen,
            [&](double share) {
                shares << share;
                onCallerThread << (QThread::currentThread() == screen.thread());
            },
            Platform::kMaxUploadBytes));
        QVERIFY(durationMs);
        QVERIFY2(std::abs(*durationMs - 20000) <= 100, qPrintable(QString::number(*durationMs)));

        const ProbedAudio probed = probeAudio(output());
        QCOMPARE(probed.codec, QStringLiteral("aac"));
        QCOMPARE(probed.profile, QStringLiteral("LC"));
        QCOMPARE(probed.majorBrand, QStringLiteral("M4A "));
        QCOMPARE(probed.sampleRate, 16000);
        QCOMPARE(probed.channels, 1);
        QVERIFY2(std::abs(probed.durationMs - 20000) <= 100, qPrintable(QString::number(probed.durationMs)));
        QVERIFY(probed.rms > 0.05); // the tone (ffmpeg makes it at 1/8 of full scale: 0.088), not silence

        QTRY_VERIFY(!shares.isEmpty() && shares.last() == 1.0);
        QVERIFY(std::is_sorted(shares.begin(), shares.end()));
        QVERIFY(!onCallerThread.contains(false));
        QFile::remove(output());
    }

    void refusedOrStoppedLeavesNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal"); // the start of what() of the failure; empty: stopped
        QTest::newRow("past the limit")
            << "long" << QStringLiteral("音频太长：转换为录音格式后仍超过上传上限 0.1 MiB。");
        QTest::newRow("not audio") << "text" << QStringLiteral("无法转换音频：");
        QTest::newRow("screen closed") << "closed" << QString();
    }
    void refusedOrStoppedLeavesNothing() {
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        QString input;
        if (kind == u"text") {
            input = m_dir.filePath(QStringLiteral("notes.wav"));
            QFile notes(input);
            QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("这不是音频。") > 0);
        } else {
            input = tone(QStringLiteral("long.wav"), 600, {QStringLiteral("-ar"), QStringLiteral("16000")});
        }
        // Ten minutes are far more than 0.1 MiB once encoded.
        const qint64 limit = kind == u"long" ? 100 * 1024 : Platform::kMaxUploadBytes;
        auto screen = std::make_unique<QObject>();
        QObject* closing = screen.get();
        auto transcoding = Platform::transcodeForUpload(
            input, output(), kRecorder, closing,
            [&screen, kind](double) {
                if (kind == u"closed") {
                    screen.reset(); // gone at the first report: no later report touches it
                }
            },
            limit);
        try {
            const std::optional<qint64> durationMs = waitForTask(std::move(transcoding));
            QVERIFY2(refusal.isEmpty(), "a refused transcoding returned");
            QVERIFY(!durationMs);
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).startsWith(refusal), error.what());
            QCOMPARE(dynamic_cast<const Platform::AudioFileTooLarge*>(&error) != nullptr, kind == u"long");
        }
        QVERIFY(!QFile::exists(output()));
    }
};

QTEST_GUILESS_MAIN(ImportTranscodingTest)
#include "import_transcoding_test.moc"
