/*
 * Runs an upload through voice detection, recognition and Chinese script conversion, then joins
 * the parts' texts into one Transcription with a timed segment for each recognised part. Without a
 * detector the clip is recognised whole. With one, a clip of at most kMaxPartSeconds is cut to its
 * speech bounds, and a longer one is split at the detected speech. recognitionParts then groups
 * the spans into parts padded by kMarginSamples. When a detector finds no speech, NoSpeechError is
 * thrown before any recogniser call.
 */
#include "speech_pipeline.h"

#include "audio_decoder.h"

using local_asr::ChineseScript;

namespace {

// Dividing a sample count by kRate gives the seconds stored in segments.
constexpr double kRate = DecodedAudio::kSampleRate;
// Kept on each side of speech, so that soft word starts and ends survive.
constexpr std::size_t kMarginSamples = DecodedAudio::kSampleRate / 5;

// Only ASCII letters and digits count; no byte of a multi-byte UTF-8 sequence is a word character
// here.
bool isAsciiWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Parts of Chinese follow each other directly; words of Latin script get a space.
void append(std::string& text, const std::string& part) {
    if (part.empty())
        return;
    // A space goes in only between an ASCII word character or . , ? ! and a following ASCII word
    // character. So "hello"+"world" gives "hello world" and "ok."+"Next" gives "ok. Next", while
    // Chinese parts join directly.
    if (!text.empty() &&
        (isAsciiWordChar(text.back()) || text.back() == '.' || text.back() == ',' || text.back() == '?' ||
         text.back() == '!') &&
        isAsciiWordChar(part.front()))
        text += ' ';
    text += part;
}

// Strips ASCII blanks only; an all-blank string gives an empty one.
std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

} // namespace

Transcription SpeechPipeline::transcribe(const AudioClip& clip, Deadline deadline,
                                         std::optional<ChineseScript> script) const {
    Transcription result;
    // Without a detector there is no silence check: the whole clip becomes one segment from 0 to
    // its stated length.
    if (!m_detector) {
        result.text = inScript(trimmed(m_recognizer.transcribe(clip, deadline)), script);
        result.segments.push_back({0, clip.seconds, result.text});
        return result;
    }
    // kMaxPartSeconds expressed in samples.
    const auto maxPart = static_cast<std::size_t>(kMaxPartSeconds * kRate);
    std::vector<local_asr::SampleSpan> speech;
    if (clip.samples.size() <= maxPart) {
        // Recognised in one part whatever its pauses: only where the speech
        // begins and ends matters.
        if (const auto bounds = m_detector->speechBounds(clip.samples))
            speech.push_back(*bounds);
    } else {
        speech = m_detector->speech(clip.samples);
    }
    if (speech.empty())
        throw NoSpeechError();
    // The simulated text is neither trimmed nor script-converted. Its single segment runs from the
    // first speech start to the last speech end.
    if (m_recognizer.simulated()) {
        // The simulation describes the upload as it came.
        result.text = m_recognizer.transcribe(clip, deadline);
        result.segments.push_back({speech.front().begin / kRate, speech.back().end / kRate, result.text});
        return result;
    }
    const auto parts = local_asr::recognitionParts(speech, clip.samples.size(), maxPart, kMarginSamples);
    for (const auto& span : parts) {
        AudioClip part;
        part.language = clip.language;
        part.glossary = clip.glossary;
        part.samples.assign(clip.samples.begin() + static_cast<std::ptrdiff_t>(span.begin),
                            clip.samples.begin() + static_cast<std::ptrdiff_t>(span.end));
        part.seconds = static_cast<double>(part.samples.size()) / kRate;
        // Only a remote recogniser gets the part encoded as WAV bytes; the others receive just its
        // samples.
        if (m_recognizer.remote()) {
            part.bytes = encodeWav(part.samples.data(), part.samples.size());
            part.mimeType = "audio/wav";
        }
        // An empty result still gets a segment, but append adds nothing for it.
        const std::string text = inScript(trimmed(m_recognizer.transcribe(part, deadline)), script);
        result.segments.push_back({span.begin / kRate, span.end / kRate, text});
        append(result.text, text);
    }
    return result;
}

std::string SpeechPipeline::inScript(const std::string& text, std::optional<ChineseScript> script) const {
    return m_converter.convert(text, script.value_or(m_defaultScript));
}

std::optional<ChineseScript> requestedScript(const RequestBody& body) {
    const auto name = body.optionalString("chinese_script");
    if (!name)
        return std::nullopt;
    const auto script = local_asr::chineseScriptFromName(*name);
    // A name chineseScriptFromName does not know is reported through failOnField against the
    // field.
    if (!script)
        failOnField("chinese_script", "只能是 \"simplified\"、\"traditional\" 或 \"unchanged\"。");
    return script;
}
