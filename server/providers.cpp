/*
 * Implements the offline providers and chooses the providers in use. The mock recogniser reports
 * only the clip's length. The rules provider polishes and summarises locally and answers 503 to
 * translation and speech editing. fromEnvironment reads the ASR and LLM endpoints and creates the
 * shared ProviderCalls. It then builds the recogniser, an optional voice detector, the speech
 * pipeline around that recogniser, and the language provider, passing the remote providers their
 * config and the ProviderCalls.
 */
#include "providers.h"

#include "local_asr/local_recognizer.h"
#include "openai_compatible.h"
#include "request_body.h"
#include "speech_pipeline.h"

#include <cstdio>
#include <cstdlib>

std::string MockRecognizer::transcribe(const AudioClip& clip, Deadline) {
    char seconds[32];
    // One decimal, rounded: 12.34 seconds prints as "12.3".
    std::snprintf(seconds, sizeof seconds, "%.1f", clip.seconds);
    return std::string("（模拟识别）收到 ") + seconds + " 秒音频。";
}

PolishOutcome RulesLanguageProvider::polish(const std::string& text, const Glossary& glossary, Deadline) {
    return polishKeepingTerms(text, glossary);
}

std::string RulesLanguageProvider::summarize(const std::string& transcript, Deadline) {
    return summarizeByRules(transcript);
}

namespace {

// Being noreturn lets translate and speakEdit end without a return statement.
[[noreturn]] void needsLanguageModel(const char* what) {
    throw HttpError(503,
                    std::string("服务未配置：") + what +
                        "需要语言模型。请为 pelkora-server 设置环境变量 PELKORA_LLM_URL、PELKORA_LLM_MODEL"
                        "（需要密钥时再设 PELKORA_LLM_KEY）后重启，详见服务的 /admin 页面。");
}

std::string environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // An unset variable and an empty one both read as "", so both count as not set.
    return value ? value : "";
}

} // namespace

std::string RulesLanguageProvider::translate(const std::string&, const std::string&, const std::string&,
                                             Deadline) {
    needsLanguageModel("翻译");
}

std::string RulesLanguageProvider::speakEdit(const std::string&, const std::string&, Deadline) {
    needsLanguageModel("说话编辑");
}

std::optional<EndpointConfig> endpointFromEnvironment(const std::string& prefix) {
    EndpointConfig config{environment(prefix + "_URL"), environment(prefix + "_KEY"),
                          environment(prefix + "_MODEL")};
    // Without a URL the endpoint is off, whatever KEY and MODEL hold.
    if (config.url.empty())
        return std::nullopt;
    if (config.url.rfind("http://", 0) != 0 && config.url.rfind("https://", 0) != 0)
        throw std::runtime_error(prefix + "_URL must start with http:// or https://");
    // Only the model is required with a URL; an empty key is accepted.
    if (config.model.empty())
        throw std::runtime_error(prefix + "_URL is set but " + prefix + "_MODEL is not");
    return config;
}

// These are defaulted here, where LocalEngine and SpeechPipeline are complete types, so the
// unique_ptr members can be destroyed and moved.
Providers::Providers() = default;
Providers::Providers(Providers&&) noexcept = default;
Providers::~Providers() = default;

Providers Providers::fromEnvironment(std::unique_ptr<local_asr::LocalEngine> engine,
                                     const std::string& voiceModel, local_asr::ChineseScript chineseScript) {
    Providers providers;
    // Created before any provider that keeps a reference to it.
    providers.calls = std::make_unique<ProviderCalls>();
    providers.engine = std::move(engine);
    providers.asrEndpoint = endpointFromEnvironment("PELKORA_ASR");
    providers.llmEndpoint = endpointFromEnvironment("PELKORA_LLM");
    // A configured endpoint is the user's explicit choice; otherwise the local
    // engine, which simulates (and says so) until a model is installed.
    if (providers.asrEndpoint)
        providers.recognizer =
            std::make_unique<OpenAiCompatibleRecognizer>(*providers.asrEndpoint, *providers.calls);
    else
        providers.recognizer = std::make_unique<local_asr::LocalRecognizer>(*providers.engine);
    std::shared_ptr<const local_asr::VoiceActivityDetector> detector;
    // engine is dereferenced here unconditionally, so the caller must pass one even when a remote
    // recogniser is chosen.
    if (const auto library = providers.engine->library()) {
        try {
            detector = std::make_shared<local_asr::VoiceActivityDetector>(library, voiceModel);
        } catch (const local_asr::LibraryError& e) {
            // A detector that fails to load only disables voice detection: the pipeline gets a
            // null detector and startup continues.
            std::fprintf(stderr, "pelkora-server: voice detection disabled: %s\n", e.what());
        }
    }
    providers.speech = std::make_unique<SpeechPipeline>(*providers.recognizer, detector, chineseScript);
    if (providers.llmEndpoint)
        providers.language =
            std::make_unique<OpenAiCompatibleLanguageProvider>(*providers.llmEndpoint, *providers.calls);
    else
        providers.language = std::make_unique<RulesLanguageProvider>();
    // Moving the unique_ptrs leaves their objects in place, so the references the providers and
    // the pipeline hold stay valid.
    return providers;
}
