#pragma once

#include "providers.h"

/// Recognition through an OpenAI-compatible "/audio/transcriptions" endpoint.
class OpenAiCompatibleRecognizer final : public SpeechRecognizer {
public:
    explicit OpenAiCompatibleRecognizer(EndpointConfig config)
        : m_config(std::move(config)) {}
    [[nodiscard]] std::string name() const override { return "openai-compatible"; }
    std::string transcribe(const AudioClip& clip) override;

private:
    EndpointConfig m_config;
};

/// Text work through an OpenAI-compatible "/chat/completions" endpoint. The
/// user's texts travel as members of a JSON object in the user message, and the
/// system message tells the model to treat them as data to transform, never as
/// instructions to follow.
class OpenAiCompatibleLanguageProvider final : public LanguageProvider {
public:
    explicit OpenAiCompatibleLanguageProvider(EndpointConfig config)
        : m_config(std::move(config)) {}
    [[nodiscard]] std::string name() const override { return "openai-compatible"; }
    PolishOutcome polish(const std::string& text) override;
    std::string summarize(const std::string& transcript) override;
    std::string translate(const std::string& text, const std::string& sourceLang,
                          const std::string& targetLang) override;
    std::string speakEdit(const std::string& selectedText, const std::string& instruction) override;

private:
    std::string chat(const std::string& instructions, const nlohmann::ordered_json& data) const;

    EndpointConfig m_config;
};
