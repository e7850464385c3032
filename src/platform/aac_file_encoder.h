#pragma once

#include "platform/audio_file_encoder.h"

#include <QAudioFormat>
#include <QByteArrayView>
#include <QString>
#include <memory>

/// Encodes PCM into an AAC-LC file in the container that the path's extension
/// names (".m4a": MPEG-4 audio). Input in any sample format, rate and channel
/// count that Qt captures is converted to the configured rate and channels.
/// Lives in the codec library (see AudioEncoderLibrary), the only code that
/// links FFmpeg.
class AacFileEncoder final : public AudioFileEncoder {
public:
    /// Creates the file and writes its header. Throws std::runtime_error
    /// (text fit for the user) when the encoder or the file cannot be set up.
    AacFileEncoder(const QString& path, const QAudioFormat& input, const RecordConfig& config);
    ~AacFileEncoder() override;

    AacFileEncoder(const AacFileEncoder&) = delete;
    AacFileEncoder& operator=(const AacFileEncoder&) = delete;

    void write(QByteArrayView pcm) override;
    void finish() override;

    /// Decodes the audio file @p input (any kind FFmpeg reads: WAV, FLAC,
    /// MP3…) and encodes it into @p output as a recording made with @p config
    /// would be. Stops, deleting the output, once it is larger than
    /// @p maxOutputBytes or when @p progress asks to. Blocks: call it on a
    /// worker. Throws std::runtime_error (text fit for the user) when the
    /// input cannot be decoded or the output written (the output is deleted).
    static TranscodeEnd transcode(const QString& input, const QString& output, const RecordConfig& config,
                                  qint64 maxOutputBytes, const TranscodeProgress& progress);

    /// The highest bit rate AAC-LC can carry: 6144 bits per channel for each
    /// frame of 1024 samples (96000 bit/s at 16 kHz mono).
    [[nodiscard]] static int maxBitRate(int sampleRate, int channelCount);

private:
    struct Ffmpeg;
    std::unique_ptr<Ffmpeg> m_ffmpeg;
    QByteArray m_partialFrame;
    int m_inputFrameBytes = 0;
    bool m_finished = false;
};
