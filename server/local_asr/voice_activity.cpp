#include "voice_activity.h"

#include "offline_model.h"

#include <algorithm>

namespace local_asr {

namespace {

// Fed to the detector in pieces of this many samples (any size works; this
// keeps its buffer small, and a scan for the start of the speech stops soon
// after it).
constexpr std::size_t kChunk = 8000;

// The end of the speech is looked for in the last seconds of the audio first,
// then in twice as many, and so on.
constexpr std::size_t kTailWindow = 2 * kSampleRate;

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
    return scan(samples, false).speech;
}

std::optional<SampleSpan> VoiceActivityDetector::speechBounds(std::span<const float> samples) const {
    const Scan head = scan(samples, true);
    if (head.speech.empty())
        return std::nullopt;
    SampleSpan bounds{head.speech.front().begin, head.speech.back().end};
    if (head.whole)
        return bounds;
    // Past the start, only the end of the last stretch matters. A scan that
    // starts in the middle of speech finds where it ends all the same; the
    // widest reads everything from the start of the speech on.
    for (std::size_t window = kTailWindow;; window *= 2) {
        const std::size_t from =
            samples.size() > bounds.begin + window ? samples.size() - window : bounds.begin;
        const auto tail = scan(samples.subspan(from), false).speech;
        if (!tail.empty()) {
            bounds.end = std::max(bounds.end, from + tail.back().end);
            break;
        }
        if (from == bounds.begin)
            break;
    }
    return bounds;
}

VoiceActivityDetector::Scan VoiceActivityDetector::scan(std::span<const float> samples,
                                                        bool firstOnly) const {
    const SherpaOnnxApi& api = m_library->api();
    Handle detector = acquire();
    Scan result;
    std::vector<SampleSpan>& spans = result.speech;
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
            if (firstOnly && at + n < samples.size() &&
                (!spans.empty() || api.VoiceActivityDetectorDetected(detector))) {
                api.VoiceActivityDetectorFlush(detector);
                collect();
                result.whole = false;
                break;
            }
        }
        if (result.whole) {
            api.VoiceActivityDetectorFlush(detector);
            collect();
        }
    } catch (...) {
        release(detector);
        throw;
    }
    release(detector);
    return result;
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
