#pragma once

#include "glossary.h"
#include "provider_calls.h"
#include "rules_polisher.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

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
    std::string bytes;
    std::string mimeType;
    std::string language; // as the app sends it, e.g. "zh-CN"
    Glossary glossary;    // terms to expect, for recognisers that take a hint
    double seconds = 0;
};

/// Speech recognition. `transcribe` throws ProviderError (ProviderTimeout once
/// `deadline` has passed).
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    [[nodiscard]] virtual std::string name() const = 0;
    /// Whether the work leaves this process (and so may wait on someone else).
    [[nodiscard]] virtual bool remote() const = 0;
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

/// The providers in use, chosen from the environment: PELKORA_ASR_* for
/// recognition, PELKORA_LLM_* for text work; the offline ones otherwise.
struct Providers {
    /// First, so that it outlives the providers that use it.
    std::unique_ptr<ProviderCalls> calls;
    std::unique_ptr<SpeechRecognizer> recognizer;
    std::unique_ptr<LanguageProvider> language;
    std::optional<EndpointConfig> asrEndpoint;
    std::optional<EndpointConfig> llmEndpoint;

    static Providers fromEnvironment();
};
