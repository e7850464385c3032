#pragma once

#include "glossary.h"
#include "local_asr/chinese_script.h"
#include "provider_calls.h"
#include "rules_polisher.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

/// A provider that could not do its work (unreachable, refused, odd answer).
/// The message is shown to the user as it is: it never holds a key or a text.
class ProviderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A provider call cut off because the server is stopping: nothing is known of
/// its outcome, and nothing should be recorded as one.
class ProviderAborted : public ProviderError {
public:
    using ProviderError::ProviderError;
};

/// A provider that had not answered by its deadline (answered 504). The message
/// says that the service was slow, not that anyone is offline.
class ProviderTimeout : public ProviderError {
public:
    using ProviderError::ProviderError;
};

/// Audio handed to a recogniser; `seconds` is what FFmpeg decoded.
struct AudioClip {
    std::string bytes; // as a file: the upload, or a WAV of `samples` for a part of it
    std::string mimeType;
    std::string language; // as the app sends it, e.g. "zh-CN"
    Glossary glossary;    // terms to expect, for recognisers that take a hint
    double seconds = 0;
    std::vector<float> samples; // decoded: mono, 16 kHz
};

/// Speech recognition. `transcribe` throws ProviderError (ProviderTimeout once
/// `deadline` has passed).
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    [[nodiscard]] virtual std::string name() const = 0;
    /// Whether the work leaves this process (and so may wait on someone else).
    [[nodiscard]] virtual bool remote() const = 0;
    /// Whether it only pretends: its text describes the audio, never what was said.
    [[nodiscard]] virtual bool simulated() const { return false; }
    virtual std::string transcribe(const AudioClip& clip, Deadline deadline) = 0;
};

/// Text work. Every operation throws ProviderError when the provider fails
/// (ProviderTimeout once `deadline` has passed), and HttpError 503
/// ("服务未配置：…") when it cannot do that kind of work at all.
class LanguageProvider {
public:
    virtual ~LanguageProvider() = default;
    [[nodiscard]] virtual std::string name() const = 0;
    [[nodiscard]] virtual bool remote() const = 0;
    /// Polishes @p text, leaving the @p glossary terms as they are written.
    virtual PolishOutcome polish(const std::string& text, const Glossary& glossary, Deadline deadline) = 0;
    virtual std::string summarize(const std::string& transcript, Deadline deadline) = 0;
    virtual std::string translate(const std::string& text, const std::string& sourceLang,
                                  const std::string& targetLang, Deadline deadline) = 0;
    virtual std::string speakEdit(const std::string& selectedText, const std::string& instruction,
                                  Deadline deadline) = 0;
};

/// Says plainly that it simulates recognition and how long the audio was.
class MockRecognizer final : public SpeechRecognizer {
public:
    [[nodiscard]] std::string name() const override { return "mock"; }
    [[nodiscard]] bool remote() const override { return false; }
    [[nodiscard]] bool simulated() const override { return true; }
    std::string transcribe(const AudioClip& clip, Deadline) override;
};

/// Offline: polishing and summaries by rules; translation and rewriting need a
/// language model and answer 503.
class RulesLanguageProvider final : public LanguageProvider {
public:
    [[nodiscard]] std::string name() const override { return "rules"; }
    [[nodiscard]] bool remote() const override { return false; }
    PolishOutcome polish(const std::string& text, const Glossary& glossary, Deadline) override;
    std::string summarize(const std::string& transcript, Deadline) override;
    std::string translate(const std::string& text, const std::string& sourceLang,
                          const std::string& targetLang, Deadline) override;
    std::string speakEdit(const std::string& selectedText, const std::string& instruction, Deadline) override;
};

/// An OpenAI-compatible endpoint: base URL (e.g. "https://host/v1"), key
/// (may be empty for local servers) and model name.
struct EndpointConfig {
    std::string url;
    std::string key;
    std::string model;
};

/// Reads `<prefix>_URL`, `<prefix>_KEY` and `<prefix>_MODEL` from the environment.
/// No URL: nullopt. A URL without a model, or a URL that is not http(s), throws
/// std::runtime_error naming the variable.
std::optional<EndpointConfig> endpointFromEnvironment(const std::string& prefix);

namespace local_asr {
class LocalEngine;
}
class SpeechPipeline;

/// The providers in use, chosen from the environment: PELKORA_ASR_* for
/// recognition, PELKORA_LLM_* for text work; the offline ones otherwise (the
/// local engine's model when one is installed, else the simulation).
struct Providers {
    Providers();
    Providers(Providers&&) noexcept;
    ~Providers();

    /// First, so that they outlive the providers that use them.
    std::unique_ptr<ProviderCalls> calls;
    std::unique_ptr<local_asr::LocalEngine> engine;
    std::unique_ptr<SpeechRecognizer> recognizer;
    std::unique_ptr<LanguageProvider> language;
    std::optional<EndpointConfig> asrEndpoint;
    std::optional<EndpointConfig> llmEndpoint;
    /// Every recognition goes through it: voice detection, the recogniser,
    /// Chinese script.
    std::unique_ptr<SpeechPipeline> speech;

    /// `engine` is the local engine (its model loads in the background once
    /// started); `voiceModel` the voice detector's model file.
    static Providers fromEnvironment(std::unique_ptr<local_asr::LocalEngine> engine,
                                     const std::string& voiceModel, local_asr::ChineseScript chineseScript);
};
