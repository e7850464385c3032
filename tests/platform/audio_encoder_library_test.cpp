/*
 * Tests AudioEncoderLibrary, which loads its codec at run time. The bundled library must produce a
 * decodable AAC file. An encoder's own creation error must come through with its message. A
 * library that is missing, is not a shared object, or lacks the encoder must throw a load error on
 * every request and leave no output file.
 */
#include "media_probe.h"
#include "platform/audio_encoder_library.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// These settings match monoInt16 (16 kHz, mono), so the bundled encoder needs no resampling.
const RecordConfig kConfig{.bitRate = 128000, .sampleRate = 16000, .channelCount = 1};

QAudioFormat monoInt16() {
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

} // namespace

/// The codec library is loaded at run time, not linked: it must be found where
/// the app's library is, and one that cannot be used must fail the recording
/// with a plain reason, every time it is asked for.
class AudioEncoderLibraryTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_temp.isValid()); }

    void bundledLibraryEncodes() {
        const QString path = m_temp.filePath(u"bundled.m4a"_qs);
        std::unique_ptr<AudioFileEncoder> encoder =
            AudioEncoderLibrary::bundled().makeAacEncoder(path, monoInt16(), kConfig);
        // 32000 zero bytes make 16000 Int16 mono frames, which is one second, hence the 1000 ms ±
        // 50 check below.
        encoder->write(QByteArray(16000 * 2, '\0'));
        encoder->finish();

        const ProbedAudio probed = probeAudio(path);
        QCOMPARE(probed.codec, u"aac"_qs);
        QVERIFY2(std::abs(probed.durationMs - 1000) <= 50, qPrintable(QString::number(probed.durationMs)));
    }

    // The error raised by the encoder must reach the caller through the library's factory with its
    // message unchanged.
    void encoderFailureKeepsItsReason() {
        const QString path = m_temp.filePath(u"missing/folder/take.m4a"_qs);
        try {
            (void)AudioEncoderLibrary::bundled().makeAacEncoder(path, monoInt16(), kConfig);
            QFAIL("an encoder was made for a path that cannot be written");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).startsWith(u"无法创建录音文件"), error.what());
        }
    }

    void unusableLibraryFailsPlainly_data() {
        QTest::addColumn<QString>("library");
        QTest::newRow("missing") << m_temp.filePath(u"libnone.so"_qs);
        QTest::newRow("not a library") << m_temp.filePath(u"libgarbage.so"_qs);
        // This row uses the app's own library, named by a build macro, which loads but does not
        // provide the encoder.
        QTest::newRow("a library without the encoder") << QStringLiteral(PELKORA_APP_LIBRARY);
    }

    void unusableLibraryFailsPlainly() {
        QFETCH(QString, library);
        // Written again for every row, so the "not a library" row finds a file that exists but
        // cannot be loaded.
        QFile garbage(m_temp.filePath(u"libgarbage.so"_qs));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not an ELF file");
        garbage.close();
        const QString path = m_temp.filePath(u"never.m4a"_qs);

        AudioEncoderLibrary unusable(library);
        // Asked twice, so a failed load must fail the same way again rather than succeed or change
        // its message on the second call.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                (void)unusable.makeAacEncoder(path, monoInt16(), kConfig);
                QFAIL("an encoder was made from a library that has none");
            } catch (const std::runtime_error& error) {
                QVERIFY2(QString::fromUtf8(error.what()).startsWith(u"无法加载录音编码组件（"), error.what());
            }
        }
        // Failing to load must not create the output file.
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(AudioEncoderLibraryTest)
#include "audio_encoder_library_test.moc"
