#pragma once

#include <stdexcept>
#include <string_view>

/// Raised when the bytes are not audio that FFmpeg can decode.
class AudioDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Decodes a whole audio file held in memory (any container and codec FFmpeg
/// reads: MP4/AAC, WAV, MP3, Ogg …) and returns its length in seconds, counted
/// from the decoded samples of its first audio stream. Throws AudioDecodeError.
double decodedAudioSeconds(std::string_view bytes);
