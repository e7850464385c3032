#include "media_probe.h"
#include "platform/audio_recorder.h"
#include "support/wait_for_task.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

const RecordConfig kConfig{.bitRate = 128000, .sampleRate = 16000, .channelCount = 1};

/// Runs a program; its standard output, or a test failure when it fails.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        QTest::qFail(qPrintable(program + u' ' + arguments.join(u' ') + u" failed: "_qs +
                                QString::fromUtf8(process.readAllStandardError())),
                     __FILE__, __LINE__);
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString pactl(const QString& arguments) {
    return run(u"pactl"_qs, arguments.split(u' '));
}

/// The streams that programs record, as stream index → source name (the
/// remapped microphones' own streams on the sink's monitor are left out).
QMap<QString, QString> recordingStreams() {
    // "pactl list short" prints tab-separated lines: a source is index, name, …;
    // a source output is index, source index, client, driver, ….
    QMap<QString, QString> sourceNames;
    for (const QString& line : pactl(u"list short sources"_qs).split(u'\n')) {
        sourceNames.insert(line.section(u'\t', 0, 0), line.section(u'\t', 1, 1));
    }
    QMap<QString, QString> streams;
    for (const QString& line : pactl(u"list short source-outputs"_qs).split(u'\n')) {
        if (line.section(u'\t', 3, 3) == u"protocol-native.c") {
            streams.insert(line.section(u'\t', 0, 0), sourceNames.value(line.section(u'\t', 1, 1)));
        }
    }
    return streams;
}

void verifyPlayable(const QString& path, qint64 durationMs, qint64 toleranceMs) {
    const ProbedAudio probed = probeAudio(path);
    QCOMPARE(probed.codec, u"aac"_qs);
    QCOMPARE(probed.profile, u"LC"_qs);
    QCOMPARE(probed.sampleRate, 16000);
    QCOMPARE(probed.channels, 1);
    QVERIFY2(std::abs(probed.durationMs - durationMs) <= toleranceMs,
             qPrintable(u"%1 ms recorded, %2 ms expected"_qs.arg(probed.durationMs).arg(durationMs)));
    QVERIFY2(probed.rms > 0.01, qPrintable(u"silence: rms %1"_qs.arg(probed.rms)));
}

} // namespace

/// The real recorder against the sound server of scripts/test-env: a null sink
/// "vsink" whose monitor is remapped into the virtual microphone "vmic".
/// Speech played into the sink is what the microphone hears.
class MicrophoneRecorderTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;
    QString m_speech;
    std::unique_ptr<AudioRecorder> m_recorder;
    QProcess m_speaker;

    void speak() { m_speaker.start(u"paplay"_qs, {u"-d"_qs, u"vsink"_qs, m_speech}); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_temp.isValid());
        QProcess info;
        info.start(u"pactl"_qs, {u"info"_qs});
        if (!info.waitForFinished() || info.exitStatus() != QProcess::NormalExit || info.exitCode() != 0) {
            QFAIL("No sound server: these tests record from the PulseAudio virtual microphone \"vmic\". "
                  "Run them through scripts/test or scripts/test-env, which start it.");
        }
        QVERIFY2(pactl(u"list short sources"_qs).contains(u"\tvmic\t"),
                 "the sound server has no virtual microphone \"vmic\"");
        m_speech = m_temp.filePath(u"speech.wav"_qs);
        run(u"espeak-ng"_qs, {u"-v"_qs, u"cmn"_qs, u"-w"_qs, m_speech, u"你好，这是一次录音测试。"_qs});
    }

    void init() { m_recorder = Platform::makeAudioRecorder(); }

    void cleanup() {
        m_speaker.kill();
        m_speaker.waitForFinished();
        m_recorder.reset();
    }

    void recordsSpeech() {
        const QString path = m_temp.filePath(u"speech.m4a"_qs);

        waitForTask(m_recorder->start(kConfig, path));
        QElapsedTimer recording;
        recording.start();
        QVERIFY(waitForTask(m_recorder->isRecording()));
        speak();
        QTest::qWait(2000);
        const qint64 elapsedMs = recording.elapsed();
        const std::optional<QString> stopped = waitForTask(m_recorder->stop());

        QCOMPARE(stopped, std::optional(path));
        QVERIFY(!waitForTask(m_recorder->isRecording()));
        // Everything from the start's completion to the stop, and nothing more.
        verifyPlayable(path, elapsedMs, 100);
    }

    /// Qt's default input is the first it lists ("vmic"); the sound server's
    /// default is what the user chose.
    void recordsTheServerDefaultInput() {
        const QString module =
            pactl(u"load-module module-remap-source source_name=vmic_usb master=vsink.monitor "
                  "channels=1 channel_map=mono master_channel_map=mono"_qs);
        const auto unload = qScopeGuard([&] {
            QProcess::execute(u"pactl"_qs, {u"unload-module"_qs, module});
            QProcess::execute(u"pactl"_qs, {u"set-default-source"_qs, u"vmic"_qs});
        });
        pactl(u"set-default-source vmic_usb"_qs);

        waitForTask(m_recorder->start(kConfig, m_temp.filePath(u"usb.m4a"_qs)));
        QCOMPARE(recordingStreams().values(), QStringList{u"vmic_usb"_qs});
        waitForTask(m_recorder->stop());
    }

    /// The device went away and the server ended the stream: what was
    /// captured before is kept, and stop() still gives a playable file.
    void keepsWhatWasCapturedWhenTheStreamEnds() {
        const QString path = m_temp.filePath(u"ended.m4a"_qs);
        waitForTask(m_recorder->start(kConfig, path));
        QElapsedTimer recording;
        recording.start();
        speak();
        QTest::qWait(1000);
        const QStringList streams = recordingStreams().keys();
        QCOMPARE(streams.size(), 1);
        const qint64 beforeEnd = recording.elapsed();
        run(u"pacmd"_qs, {u"kill-source-output"_qs, streams.first()});
        const qint64 afterEnd = recording.elapsed();
        QTest::qWait(700);

        const std::optional<QString> stopped = waitForTask(m_recorder->stop());
        QCOMPARE(stopped, std::optional(path));
        // What came before the end, give or take one capture period; nothing after it.
        verifyPlayable(path, (beforeEnd + afterEnd) / 2, (afterEnd - beforeEnd) / 2 + 100);
    }
};

QTEST_GUILESS_MAIN(MicrophoneRecorderTest)
#include "microphone_recorder_test.moc"
