#pragma once

#include "local_asr/chinese_script.h"
#include "local_asr/voice_activity.h"
#include "providers.h"
#include "request_body.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

/// What the app shows when a recording holds no speech.
inline constexpr const char* kNoSpeechMessage = "没有听到说话，请靠近麦克风再试一次。";

/// A recording without speech: answered 422 with kNoSpeechMessage. Nothing
/// was sent to any recogniser.
class NoSpeechError : public HttpError {
public:
    NoSpeechError()
        : HttpError(422, kNoSpeechMessage) {}
};

/// A recognised part of a recording, with where it lies in the recording.
struct TimedText {
    double start = 0; // seconds
    double end = 0;
    std::string text;
};

struct Transcription {
    std::string text;
    std::vector<TimedText> segments;
};

/// Recognition as every upload goes through it: the voice detector first
/// (silence trimmed; no speech, no recognition; long audio cut at its pauses
/// into parts of at most kMaxPartSeconds), then the recogniser part by part,
/// then Chinese text in the script asked for. A simulated recogniser gets the
/// upload whole, once there is speech in it.
class SpeechPipeline {
public:
    static constexpr double kMaxPartSeconds = 30;

    /// `detector` may be null (the library is missing): the audio then goes to
    /// the recogniser whole, as uploaded.
    SpeechPipeline(SpeechRecognizer& recognizer,
                   std::shared_ptr<const local_asr::VoiceActivityDetector> detector,
                   local_asr::ChineseScript defaultScript)
        : m_recognizer(recognizer)
        , m_detector(std::move(detector))
        , m_defaultScript(defaultScript) {}

    /// Throws NoSpeechError, and what the recogniser throws.
    [[nodiscard]] Transcription transcribe(const AudioClip& clip, Deadline deadline,
                                           std::optional<local_asr::ChineseScript> script) const;

    /// `text` in the script asked for (the server's default when none is).
    [[nodiscard]] std::string inScript(const std::string& text,
                                       std::optional<local_asr::ChineseScript> script) const;

    [[nodiscard]] bool detectsVoice() const { return m_detector != nullptr; }
    [[nodiscard]] local_asr::ChineseScript defaultScript() const { return m_defaultScript; }

private:
    SpeechRecognizer& m_recognizer;
    std::shared_ptr<const local_asr::VoiceActivityDetector> m_detector;
    local_asr::ChineseScript m_defaultScript;
    local_asr::ChineseScriptConverter m_converter;
};

/// The optional request field "chinese_script": nullopt when absent; 422 when
/// it is not one of "simplified", "traditional", "unchanged".
std::optional<local_asr::ChineseScript> requestedScript(const RequestBody& body);
