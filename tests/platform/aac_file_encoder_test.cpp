/*
 * Tests that AacFileEncoder turns PCM fed in chunks of any size into an AAC-LC M4A at the
 * configured 16 kHz mono, and that a path it cannot write makes it throw. For each row, sine()
 * builds the PCM in the input format, the test writes it in slices, calls finish(), and probeAudio
 * decodes the result to check brand, codec, profile, rate, channels, duration and RMS. An FFmpeg
 * log callback installed once in initTestCase gathers warnings into a list shared by all rows,
 * which each row clears before it starts.
 */
#include "media_probe.h"
#include "platform/aac_file_encoder.h"

#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <numbers>

extern "C" {
#include <libavutil/log.h>
}

namespace {

QStringList ffmpegWarnings;

// Replaces FFmpeg's logger for the whole process and keeps only warnings and anything more severe,
// which have lower level numbers; setting prefix to 1 makes the formatted line start with the
// logging context's name.
void collectWarnings(void* object, int level, const char* format, va_list args) {
    if (level <= AV_LOG_WARNING) {
        char line[1024];
        int prefix = 1;
        av_log_format_line(object, level, format, args, line, sizeof line, &prefix);
        ffmpegWarnings << QString::fromUtf8(line).trimmed();
    }
}

/// @p seconds of a 440 Hz sine at half of full scale, in every channel of @p format.
QByteArray sine(const QAudioFormat& format, double seconds) {
    // Frames are counted per channel, so 2.5 s at 48000 Hz gives 120000 frames.
    const int frames = int(std::lround(seconds * format.sampleRate()));
    // Left uninitialized because the loop writes every byte for the three handled formats, and any
    // other format aborts first.
    QByteArray pcm(qsizetype(frames) * format.bytesPerFrame(), Qt::Uninitialized);
    char* out = pcm.data();
    for (int i = 0; i < frames; ++i) {
        // The same value goes into every channel, so mixing stereo down keeps the amplitude and
        // the RMS check holds for every row.
        const double value = 0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / format.sampleRate());
        for (int channel = 0; channel < format.channelCount(); ++channel) {
            switch (format.sampleFormat()) {
            case QAudioFormat::Int16: {
                // The peak sample is about 16384, which leaves headroom on both sides.
                const auto sample = qint16(std::lround(value * 32767));
                memcpy(out, &sample, sizeof sample);
                break;
            }
            case QAudioFormat::Int32: {
                const auto sample = qint32(std::lround(value * 2147483647.0));
                memcpy(out, &sample, sizeof sample);
                break;
            }
            case QAudioFormat::Float: {
                const auto sample = float(value);
                memcpy(out, &sample, sizeof sample);
                break;
            }
            default:
                qFatal("no sine for this sample format");
            }
            // Samples are interleaved, so each channel of a frame follows the last one directly.
            out += format.bytesPerSample();
        }
    }
    return pcm;
}

QAudioFormat audioFormat(int rate, int channels, QAudioFormat::SampleFormat sampleFormat) {
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleFormat(sampleFormat);
    return format;
}

// The output target for every row: 16 kHz, mono, 128 kbit/s. Each probe compares against these
// values, whatever the input format.
const RecordConfig kConfig{.bitRate = 128000, .sampleRate = 16000, .channelCount = 1};

} // namespace

class AacFileEncoderTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_temp.isValid());
        // Installed before any encoder exists so that every FFmpeg message from these tests
        // reaches collectWarnings.
        av_log_set_callback(collectWarnings);
    }

    void encodesWhatWasCaptured_data() {
        QTest::addColumn<QAudioFormat>("input");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("chunkBytes");

        // Chunk sizes that are not whole sample frames exercise the carry-over.
        QTest::newRow("16 kHz mono int16, as configured")
            << audioFormat(16000, 1, QAudioFormat::Int16) << 3.0 << 640;
        // Stereo float frames are 8 bytes, so a 1001-byte chunk is 125 frames plus one byte that
        // the encoder must carry into the next write.
        QTest::newRow("48 kHz stereo float, resampled")
            << audioFormat(48000, 2, QAudioFormat::Float) << 2.5 << 1001;
        // Int32 mono frames are 4 bytes: 4099 is 1024 frames plus 3 bytes. The one second of input
        // is 176400 bytes, so it ends with a 143-byte slice.
        QTest::newRow("44.1 kHz mono int32, resampled")
            << audioFormat(44100, 1, QAudioFormat::Int32) << 1.0 << 4099;
        // 4000 frames in 333-byte chunks, each of which is 166 frames plus one byte.
        QTest::newRow("a quarter second") << audioFormat(16000, 1, QAudioFormat::Int16) << 0.25 << 333;
    }

    void encodesWhatWasCaptured() {
        QFETCH(QAudioFormat, input);
        QFETCH(double, seconds);
        QFETCH(int, chunkBytes);
        // Naming the file after the data tag gives each row its own file in the shared temporary
        // directory.
        const QString path =
            m_temp.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".m4a"));
        const QByteArray pcm = sine(input, seconds);
        // The list is global, so it is cleared here to keep warnings from earlier rows out of this
        // one.
        ffmpegWarnings.clear();

        AacFileEncoder encoder(path, input, kConfig);
        // The last slice is cut to the remaining bytes, so it can be shorter than chunkBytes.
        for (qsizetype at = 0; at < pcm.size(); at += chunkBytes) {
            encoder.write(QByteArrayView(pcm).sliced(at, std::min<qsizetype>(chunkBytes, pcm.size() - at)));
        }
        encoder.finish();

        const ProbedAudio probed = probeAudio(path);
        QCOMPARE(probed.majorBrand, u"M4A "_qs);
        QCOMPARE(probed.codec, u"aac"_qs);
        QCOMPARE(probed.profile, u"LC"_qs);
        QCOMPARE(probed.sampleRate, 16000);
        QCOMPARE(probed.channels, 1);
        // The expected duration is truncated to whole milliseconds. The comparison allows 50 ms
        // for encoder priming and padding.
        const auto expectedMs = qint64(seconds * 1000);
        QVERIFY2(std::abs(probed.durationMs - expectedMs) <= 50,
                 qPrintable(QString::number(probed.durationMs)));
        // A sine at half scale has an RMS of 0.354; mixing stereo down keeps it near there.
        QVERIFY2(probed.rms > 0.25 && probed.rms < 0.45, qPrintable(QString::number(probed.rms)));
        // Asking for more than AAC-LC carries would make the encoder complain.
        QVERIFY2(ffmpegWarnings.isEmpty(), qPrintable(ffmpegWarnings.join(u'\n')));
    }

    // The folder does not exist inside the temporary directory, so the constructor must throw with
    // its fixed message prefix and must not leave a file behind.
    void unwritablePathFailsPlainly() {
        const QString path = m_temp.filePath(u"missing/folder/take.m4a"_qs);
        try {
            AacFileEncoder encoder(path, audioFormat(16000, 1, QAudioFormat::Int16), kConfig);
            QFAIL("an encoder was made for a path that cannot be written");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).startsWith(u"无法创建录音文件"), error.what());
        }
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(AacFileEncoderTest)
#include "aac_file_encoder_test.moc"
