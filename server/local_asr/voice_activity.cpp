#include "voice_activity.h"

#include "offline_model.h"

#include <algorithm>

namespace local_asr {

namespace {

// Fed to the detector in pieces of this many samples (any size works; this
// keeps its buffer small).
constexpr std::size_t kChunk = 8000;

} // namespace

VoiceActivityDetector::VoiceActivityDetector(std::shared_ptr<const SherpaOnnxLibrary> library,
                                             const std::filesystem::path& model)
    : m_library(std::move(library))
    , m_model(model.string()) {
    if (!std::filesystem::is_regular_file(model))
        throw LibraryError("no voice detector model at " + m_model + " (scripts/install-deps installs it)");
    release(acquire()); // a model that does not load shows now, not at the first recording
}

VoiceActivityDetector::~VoiceActivityDetector() {
    for (Handle detector : m_idle)
        m_library->api().DestroyVoiceActivityDetector(detector);
}

VoiceActivityDetector::Handle VoiceActivityDetector::acquire() const {
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            Handle detector = m_idle.back();
            m_idle.pop_back();
            return detector;
        }
    }
    SherpaOnnxVadModelConfig config{};
    config.silero_vad.model = m_model.c_str();
    config.silero_vad.threshold = 0.5f;
    config.silero_vad.min_silence_duration = 0.3f; // a pause between phrases
    config.silero_vad.min_speech_duration = 0.25f; // shorter sounds are not speech
    config.silero_vad.window_size = 512;
    config.silero_vad.max_speech_duration = kMaxSpeechSeconds;
    config.sample_rate = kSampleRate;
    config.num_threads = 1;
    config.provider = "cpu";
    Handle detector = m_library->api().CreateVoiceActivityDetector(&config, kMaxSpeechSeconds + 10.0f);
    if (!detector)
        throw LibraryError("the voice detector model " + m_model + " does not load");
    return detector;
}

void VoiceActivityDetector::release(Handle detector) const {
    m_library->api().VoiceActivityDetectorReset(detector);
    std::lock_guard lock(m_mutex);
    m_idle.push_back(detector);
}

std::vector<SampleSpan> VoiceActivityDetector::speech(std::span<const float> samples) const {
    const SherpaOnnxApi& api = m_library->api();
    Handle detector = acquire();
    std::vector<SampleSpan> spans;
    const auto collect = [&] {
        while (!api.VoiceActivityDetectorEmpty(detector)) {
            const SherpaOnnxSpeechSegment* segment = api.VoiceActivityDetectorFront(detector);
            if (segment && segment->n > 0 && segment->start >= 0) {
                const auto begin = static_cast<std::size_t>(segment->start);
                spans.push_back(
                    {begin, std::min(samples.size(), begin + static_cast<std::size_t>(segment->n))});
            }
            if (segment)
                api.DestroySpeechSegment(segment);
            api.VoiceActivityDetectorPop(detector);
        }
    };
    try {
        for (std::size_t at = 0; at < samples.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, samples.size() - at);
            api.VoiceActivityDetectorAcceptWaveform(detector, samples.data() + at, static_cast<int32_t>(n));
            collect(); // keeps the detector's buffer to the speech not yet taken
        }
        api.VoiceActivityDetectorFlush(detector);
        collect();
    } catch (...) {
        release(detector);
        throw;
    }
    release(detector);
    return spans;
}

std::vector<SampleSpan> recognitionParts(const std::vector<SampleSpan>& speech, std::size_t total,
                                         std::size_t maxLength, std::size_t margin) {
    std::vector<SampleSpan> parts;
    for (const SampleSpan& span : speech) {
        SampleSpan padded{span.begin > margin ? span.begin - margin : 0, std::min(total, span.end + margin)};
        if (!parts.empty()) {
            SampleSpan& last = parts.back();
            padded.begin = std::max(padded.begin, last.end); // margins never overlap
            if (padded.end - last.begin <= maxLength) {
                last.end = padded.end;
                continue;
            }
        }
        for (std::size_t begin = padded.begin; begin < padded.end; begin += maxLength)
            parts.push_back({begin, std::min(padded.end, begin + maxLength)});
    }
    return parts;
}

} // namespace local_asr
