#pragma once

#include "platform/record_config.h"

#include <QAudioFormat>
#include <QByteArrayView>
#include <QString>
#include <functional>

/// Turns captured PCM into a compressed audio file. Not thread-safe: one
/// thread feeds and finishes an encoder.
class AudioFileEncoder {
public:
    virtual ~AudioFileEncoder() = default;

    /// Appends interleaved PCM in the input format. A trailing partial sample
    /// frame is kept until the next call completes it.
    virtual void write(QByteArrayView pcm) = 0;

    /// Encodes what is still buffered and writes the file's index: when this
    /// returns, the file is complete on disk. Later calls do nothing.
    virtual void finish() = 0;
};

/// How a transcoding into a recording's format ended (see
/// AacFileEncoder::transcode).
struct TranscodeEnd {
    enum class Kind {
        Done,     ///< the output is complete
        TooLarge, ///< stopped once the output grew past the limit; deleted
        Stopped,  ///< the progress callback asked to stop; output deleted
    };
    Kind kind = Kind::Done;
    /// The length of the audio read (all of it when Done).
    qint64 durationMs = 0;
};

/// Told the share of the input read (0…1) now and then; false stops the work.
using TranscodeProgress = std::function<bool(double share)>;

/// The name of the codec library's transcoding entry point, with C linkage
/// and the signature of AudioEncoderLibrary::Transcoder.
#define PELKORA_AAC_TRANSCODER "pelkora_transcode_to_aac"

/// The name of the codec library's entry point, with C linkage and the
/// signature of AudioEncoderLibrary::Factory: a new AacFileEncoder, or the
/// std::runtime_error its constructor threw.
#define PELKORA_AAC_ENCODER_FACTORY "pelkora_make_aac_file_encoder"
