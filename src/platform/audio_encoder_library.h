#pragma once

#include "platform/audio_file_encoder.h"

#include <QByteArray>
#include <memory>
#include <mutex>

/// The codec library that holds the AAC encoder and everything it links. The
/// app does not link it: its dependencies cost a noticeable share of the
/// start-up, and only a recording needs them. It is loaded on first use, from
/// any thread, and stays loaded.
class AudioEncoderLibrary {
public:
    /// The library at @p fileName (an absolute path).
    explicit AudioEncoderLibrary(const QString& fileName);

    /// The library installed beside the app's own library, shared by the process.
    [[nodiscard]] static AudioEncoderLibrary& bundled();

    /// Loads the library unless an earlier call has. Throws std::runtime_error
    /// (text fit for the user) when it is missing or is not the codec library.
    void load();

    /// Makes an encoder writing @p path as AAC-LC in the container its
    /// extension names, loading the library first when needed. Throws
    /// std::runtime_error (text fit for the user) on any failure.
    [[nodiscard]] std::unique_ptr<AudioFileEncoder>
    makeAacEncoder(const QString& path, const QAudioFormat& input, const RecordConfig& config);

    /// AacFileEncoder::transcode(), loading the library first when needed.
    TranscodeEnd transcodeToAac(const QString& input, const QString& output, const RecordConfig& config,
                                qint64 maxOutputBytes, const TranscodeProgress& progress);

    using Factory = AudioFileEncoder* (*)(const QString&, const QAudioFormat&, const RecordConfig&);
    using Transcoder = TranscodeEnd (*)(const QString&, const QString&, const RecordConfig&, qint64,
                                        const TranscodeProgress&);

private:
    std::mutex m_mutex;
    QByteArray m_fileName;
    // Both set once the library has loaded.
    Factory m_makeAac = nullptr;
    Transcoder m_transcode = nullptr;
};
