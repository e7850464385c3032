#pragma once

#include "platform/audio_recorder.h"

#include <QAudioFormat>
#include <QByteArrayView>
#include <QString>
#include <memory>

/// Encodes PCM into an AAC-LC file in the container that the path's extension
/// names (".m4a": MPEG-4 audio). Input in any sample format, rate and channel
/// count that Qt captures is converted to the configured rate and channels.
/// Not thread-safe: one thread feeds and finishes an encoder.
class AacFileEncoder {
public:
    /// Creates the file and writes its header. Throws std::runtime_error
    /// (text fit for the user) when the encoder or the file cannot be set up.
    AacFileEncoder(const QString& path, const QAudioFormat& input, const RecordConfig& config);
    ~AacFileEncoder();

    AacFileEncoder(const AacFileEncoder&) = delete;
    AacFileEncoder& operator=(const AacFileEncoder&) = delete;

    /// Appends interleaved PCM in the input format. A trailing partial sample
    /// frame is kept until the next call completes it.
    void write(QByteArrayView pcm);

    /// Encodes what is still buffered and writes the file's index: when this
    /// returns, the file is complete on disk. Later calls do nothing.
    void finish();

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
