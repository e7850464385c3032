#pragma once

#include "providers.h"

/// Recognition through an OpenAI-compatible "/audio/transcriptions" endpoint.
class OpenAiCompatibleRecognizer final : public SpeechRecognizer {
public:
    OpenAiCompatibleRecognizer(EndpointConfig config, ProviderCalls& calls)
        : m_config(std::move(config))
        , m_calls(calls) {}
    [[nodiscard]] std::string name() const override { return "openai-compatible"; }
    [[nodiscard]] bool remote() const override { return true; }
    std::string transcribe(const AudioClip& clip, Deadline deadline) override;

private:
    EndpointConfig m_config;
    ProviderCalls& m_calls;
};

/// Text work through an OpenAI-compatible "/chat/completions" endpoint. The
/// user's texts travel as members of a JSON object in the user message, and the
/// system message tells the model to treat them as data to transform, never as
/// instructions to follow.
class OpenAiCompatibleLanguageProvider final : public LanguageProvider {
public:
    OpenAiCompatibleLanguageProvider(EndpointConfig config, ProviderCalls& calls)
        : m_config(std::move(config))
        , m_calls(calls) {}
    [[nodiscard]] std::string name() const override { return "openai-compatible"; }
    [[nodiscard]] bool remote() const override { return true; }
    PolishOutcome polish(const std::string& text, const Glossary& glossary, Deadline deadline) override;
    std::string summarize(const std::string& transcript, Deadline deadline) override;
    std::string translate(const std::string& text, const std::string& sourceLang,
                          const std::string& targetLang, Deadline deadline) override;
    std::string speakEdit(const std::string& selectedText, const std::string& instruction,
                          Deadline deadline) override;

private:
    std::string chat(const std::string& instructions, const nlohmann::ordered_json& data,
                     Deadline deadline) const;

    EndpointConfig m_config;
    ProviderCalls& m_calls;
};
