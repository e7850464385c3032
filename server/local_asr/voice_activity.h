#pragma once

#include "sherpa_onnx_library.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace local_asr {

/// A stretch of audio, in samples at 16 kHz: [begin, end).
struct SampleSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

/// Finds where people speak in audio, with the Silero voice detector run by
/// the offline recognition library. Safe to use from several threads.
class VoiceActivityDetector {
public:
    /// Throws LibraryError when the model file is missing or does not load.
    VoiceActivityDetector(std::shared_ptr<const SherpaOnnxLibrary> library,
                          const std::filesystem::path& model);
    ~VoiceActivityDetector();
    VoiceActivityDetector(const VoiceActivityDetector&) = delete;
    VoiceActivityDetector& operator=(const VoiceActivityDetector&) = delete;

    /// The stretches of speech in `samples` (mono 16 kHz), in order; none in
    /// silence, steady noise or clicks. No stretch is longer than kMaxSpeechSeconds.
    [[nodiscard]] std::vector<SampleSpan> speech(std::span<const float> samples) const;

    /// From the start of the first stretch of speech to the end of the last;
    /// nullopt when there is none. Cheaper than speech() where the pauses in
    /// between do not matter: it reads the audio from its start until speech
    /// is detected, and from its end back to the last stretch.
    [[nodiscard]] std::optional<SampleSpan> speechBounds(std::span<const float> samples) const;

    static constexpr float kMaxSpeechSeconds = 20.0f;

private:
    using Handle = const SherpaOnnxVoiceActivityDetector*;
    struct Scan {
        std::vector<SampleSpan> speech;
        bool whole = true; // false: stopped once speech was detected
    };
    /// Runs a detector over `samples`; with `firstOnly`, stops as soon as it
    /// detects speech, the stretch under way ending there.
    Scan scan(std::span<const float> samples, bool firstOnly) const;
    Handle acquire() const;
    void release(Handle detector) const;

    std::shared_ptr<const SherpaOnnxLibrary> m_library;
    std::string m_model;
    // Detectors hold the model's session and their state; one per recognition
    // at a time, reset and kept for the next.
    mutable std::mutex m_mutex;
    mutable std::vector<Handle> m_idle;
};

/// The parts of the audio to recognise, one after another: speech with a little
/// of the quiet around it (`margin`), neighbouring stretches joined while the
/// part stays within `maxLength`, so that long audio is cut at its pauses. A
/// stretch longer than `maxLength` on its own is cut at that length.
std::vector<SampleSpan> recognitionParts(const std::vector<SampleSpan>& speech, std::size_t total,
                                         std::size_t maxLength, std::size_t margin);

} // namespace local_asr
