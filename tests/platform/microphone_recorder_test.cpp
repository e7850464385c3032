#include "media_probe.h"
#include "platform/audio_recorder.h"
#include "support/virtual_sound.h"
#include "support/wait_for_task.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <pulse/simple.h>
#include <thread>

using namespace VirtualSound;

namespace {

const RecordConfig kConfig{.bitRate = 128000, .sampleRate = 16000, .channelCount = 1};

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

/// Plays 16 kHz mono PCM into "vsink" through a stream with a 10 ms buffer,
/// so it reaches the microphone within milliseconds of the call.
void playIntoVsink(QByteArray pcm) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    const pa_buffer_attr attr{.maxlength = uint32_t(-1),
                              .tlength = 320,
                              .prebuf = uint32_t(-1),
                              .minreq = uint32_t(-1),
                              .fragsize = uint32_t(-1)};
    pa_simple* stream = pa_simple_new(nullptr, "test-speech", PA_STREAM_PLAYBACK, "vsink", "speech", &spec,
                                      nullptr, &attr, nullptr);
    if (stream) {
        pa_simple_write(stream, pcm.constData(), size_t(pcm.size()), nullptr);
        pa_simple_drain(stream, nullptr);
        pa_simple_free(stream);
    }
}

/// The loudest level @p recorder reports over up to @p ms, ending early once it passes @p enough.
float loudestWithin(AudioRecorder& recorder, int ms, float enough) {
    float loudest = 0;
    for (int waited = 0; waited < ms && loudest <= enough; waited += 50) {
        QTest::qWait(50);
        loudest = std::max(loudest, recorder.takePeakLevel());
    }
    return loudest;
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

    /// A press with speech starting at once: the recording holds the first
    /// words and lasts as long as the hold, from the first press of the
    /// process on. The speech is played by a low-latency stream of this
    /// process, so it reaches the microphone within a few milliseconds.
    void recordsFromThePress() {
        const QString raw = m_temp.filePath(u"speech.raw"_qs);
        // Without espeak's leading silence: the first 100 ms are speech.
        run(u"sox"_qs,
            {m_speech, u"-r"_qs, u"16000"_qs, u"-c"_qs, u"1"_qs, u"-b"_qs, u"16"_qs, u"-e"_qs, u"signed"_qs,
             u"-t"_qs, u"raw"_qs, raw, u"silence"_qs, u"1"_qs, u"0.005"_qs, u"2%"_qs});
        QFile pcm(raw);
        QVERIFY(pcm.open(QIODevice::ReadOnly));
        // Only what the hold can hear: the player drains its stream before it ends.
        const QByteArray speech = pcm.read(qint64(kConfig.sampleRate) * 2 * 1200 / 1000);
        const QString path = m_temp.filePath(u"press.m4a"_qs);

        QElapsedTimer hold;
        hold.start();
        std::thread speaker(playIntoVsink, speech);
        waitForTask(m_recorder->start(kConfig, path));
        QTest::qWait(int(std::max<qint64>(0, 1000 - hold.elapsed())));
        const qint64 holdMs = hold.elapsed();
        waitForTask(m_recorder->stop());
        speaker.join();

        const ProbedAudio probed = probeAudio(path);
        QVERIFY2(probed.leadRms > 0.02, qPrintable(u"first 100 ms: rms %1"_qs.arg(probed.leadRms)));
        // Within 50 ms of the hold, and some slack for a loaded test machine.
        verifyPlayable(path, holdMs, 80);
    }

    void recordsSpeech() {
        const QString path = m_temp.filePath(u"speech.m4a"_qs);

        waitForTask(m_recorder->start(kConfig, path));
        QElapsedTimer recording;
        recording.start();
        QVERIFY(waitForTask(m_recorder->isRecording()));
        speak();
        QTest::qWait(1000);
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

    /// The level comes from the samples being recorded: nothing while the
    /// microphone hears silence, clearly something once speech plays.
    void levelFollowsTheSignal() {
        waitForTask(m_recorder->start(kConfig, m_temp.filePath(u"level.m4a"_qs)));
        QTest::qWait(300);
        QVERIFY2(m_recorder->takePeakLevel() < 0.01F, "silence heard as sound");
        speak();
        const float loudest = loudestWithin(*m_recorder, 5000, 0.05F);
        waitForTask(m_recorder->stop());
        QVERIFY2(loudest > 0.05F, qPrintable(QString::number(loudest)));
    }

    /// A chosen input is recorded from, whatever the default; a chosen input
    /// that is gone gives the default.
    void recordsTheChosenInput_data() {
        QTest::addColumn<QByteArray>("device");
        QTest::addColumn<QString>("recordedFrom");
        QTest::addColumn<bool>("hearsSpeech");
        QTest::newRow("second microphone") << QByteArray(SecondMicrophone::kSource) << u"vmic2"_qs << true;
        QTest::newRow("system default") << QByteArray() << u"vmic"_qs << false;
        QTest::newRow("gone") << QByteArray("alsa_input.unplugged") << u"vmic"_qs << false;
    }
    void recordsTheChosenInput() {
        QFETCH(QByteArray, device);
        QFETCH(QString, recordedFrom);
        QFETCH(bool, hearsSpeech);
        SecondMicrophone second;
        if (device.startsWith("alsa")) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("chosen input .* is gone"));
        }
        RecordConfig config = kConfig;
        config.inputDevice = device;
        waitForTask(m_recorder->start(config, m_temp.filePath(u"chosen.m4a"_qs)));
        QCOMPARE(recordingStreams().values(), QStringList{recordedFrom});

        // Speech goes into the second microphone only.
        m_speaker.start(u"paplay"_qs, {u"-d"_qs, QString::fromLatin1(SecondMicrophone::kSink), m_speech});
        const float loudest = loudestWithin(*m_recorder, 3000, 0.05F);
        waitForTask(m_recorder->stop());
        // No stream may be left on the second sink when it is unloaded.
        m_speaker.kill();
        m_speaker.waitForFinished(2000);
        QVERIFY2(hearsSpeech == (loudest > 0.05F), qPrintable(QString::number(loudest)));
    }

    /// The device went away and the server ended the stream: what was
    /// captured before is kept, and stop() still gives a playable file.
    void keepsWhatWasCapturedWhenTheStreamEnds() {
        const QString path = m_temp.filePath(u"ended.m4a"_qs);
        waitForTask(m_recorder->start(kConfig, path));
        QElapsedTimer recording;
        recording.start();
        speak();
        QTest::qWait(500);
        const QStringList streams = recordingStreams().keys();
        QCOMPARE(streams.size(), 1);
        const qint64 beforeEnd = recording.elapsed();
        run(u"pacmd"_qs, {u"kill-source-output"_qs, streams.first()});
        const qint64 afterEnd = recording.elapsed();
        // Three times the tolerance below: a recording that went on would show.
        QTest::qWait(300);

        const std::optional<QString> stopped = waitForTask(m_recorder->stop());
        QCOMPARE(stopped, std::optional(path));
        // What came before the end, give or take one capture period; nothing after it.
        verifyPlayable(path, (beforeEnd + afterEnd) / 2, (afterEnd - beforeEnd) / 2 + 100);
    }
};

QTEST_GUILESS_MAIN(MicrophoneRecorderTest)
#include "microphone_recorder_test.moc"
