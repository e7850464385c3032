#pragma once

#include <stdexcept>
#include <string_view>
#include <vector>

/// Raised when the bytes are not audio that FFmpeg can decode.
class AudioDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Decoded audio as recognisers take it.
struct DecodedAudio {
    static constexpr int kSampleRate = 16000;
    std::vector<float> samples; // mono, kSampleRate, -1..1
    double seconds = 0;         // of the source, counted from its decoded samples
};

/// Decodes a whole audio file held in memory (any container and codec FFmpeg
/// reads: MP4/AAC, WAV, MP3, Ogg …): the first audio stream, mixed to mono and
/// resampled to 16 kHz. Throws AudioDecodeError.
DecodedAudio decodeAudio(std::string_view bytes);

/// 16-bit PCM WAV of mono 16 kHz samples: what is sent on when a part of the
/// audio goes to a remote recogniser.
std::string encodeWav(const float* samples, std::size_t count);
