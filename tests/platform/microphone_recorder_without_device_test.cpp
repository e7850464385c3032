#include "platform/audio_recorder.h"
#include "support/wait_for_task.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

/// With no sound server there is no input device at all: start() must fail
/// at once with a plain Chinese reason and leave no file behind.
class MicrophoneRecorderWithoutDeviceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Before the first use of Qt's audio backend: point it at a server that does not exist.
        qputenv("PULSE_SERVER", "unix:/nonexistent/pelkora-no-sound-server");
    }

    void startFailsPlainly() {
        QTemporaryDir temp;
        const QString path = temp.filePath(u"none.m4a"_qs);
        const std::unique_ptr<AudioRecorder> recorder = Platform::makeAudioRecorder();

        try {
            waitForTask(recorder->start(
                RecordConfig{.bitRate = 128000, .sampleRate = 16000, .channelCount = 1}, path));
            QFAIL("started without an input device");
        } catch (const std::runtime_error& error) {
            QCOMPARE(
                QString::fromUtf8(error.what()),
                u"没有找到麦克风：系统中没有可用的音频输入设备。请连接麦克风，或在系统的声音设置中启用输入设备。"_qs);
        }
        QVERIFY(!waitForTask(recorder->isRecording()));
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(MicrophoneRecorderWithoutDeviceTest)
#include "microphone_recorder_without_device_test.moc"
