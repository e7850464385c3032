/*
 * Builds the recognition status object from the chosen providers. With a remote ASR endpoint it
 * reports only that the model is remote. Otherwise it reads the local engine's status, maps the
 * state to a lowercase name and adds a user-facing notice for every state except Ready. Voice
 * detection and the default Chinese script come from the speech pipeline in both cases.
 */
#include "recognition_status.h"

#include "local_asr/local_engine.h"
#include "speech_pipeline.h"

using local_asr::EngineStatus;
using nlohmann::ordered_json;

namespace {

const char* stateName(EngineStatus::State state) {
    // The switch has no default, so compilers can warn about a new enumerator. Unavailable, and
    // any value outside the enum, falls through to "unavailable".
    switch (state) {
    case EngineStatus::State::Ready:
        return "ready";
    case EngineStatus::State::Loading:
        return "loading";
    case EngineStatus::State::Failed:
        return "failed";
    case EngineStatus::State::NoModel:
        return "no_model";
    case EngineStatus::State::Unavailable:
        break;
    }
    return "unavailable";
}

const char* scriptName(local_asr::ChineseScript script) {
    switch (script) {
    case local_asr::ChineseScript::Simplified:
        return "simplified";
    case local_asr::ChineseScript::Traditional:
        return "traditional";
    case local_asr::ChineseScript::Unchanged:
        break;
    }
    return "unchanged";
}

} // namespace

ordered_json recognitionStatus(const Providers& providers) {
    // asr_simulated is true exactly when the recogniser names itself "mock".
    const bool simulated = providers.recognizer->name() == "mock";
    ordered_json answer = {{"asr_simulated", simulated}};
    if (providers.asrEndpoint) {
        // In this branch the engine's status is never read, so a local model's state is not
        // reported while an endpoint is set.
        answer["asr_model"] = nullptr;
        answer["asr_model_state"] = "remote";
    } else {
        const EngineStatus status = providers.engine->status();
        // An empty model name becomes JSON null rather than "".
        answer["asr_model"] = status.model.empty() ? ordered_json(nullptr) : ordered_json(status.model);
        answer["asr_model_state"] = stateName(status.state);
        std::string notice;
        switch (status.state) {
        case EngineStatus::State::NoModel:
            notice = std::string("语音识别为模拟结果：尚未安装本地识别模型。") + kInstallModelHint;
            break;
        case EngineStatus::State::Unavailable:
            notice = "语音识别为模拟结果：本地识别库不可用（" + status.message +
                     "）。请运行 scripts/install-deps 安装后重启服务。";
            break;
        case EngineStatus::State::Failed:
            notice = "识别模型 " + status.model + " 无法加载（" + status.message + "）。" +
                     (simulated ? std::string("语音识别为模拟结果。") + kInstallModelHint
                                : std::string("仍由之前的模型识别。"));
            break;
        case EngineStatus::State::Loading:
            notice = "识别模型 " + status.model + " 正在加载。";
            break;
        case EngineStatus::State::Ready:
            break;
        }
        if (!notice.empty())
            answer["asr_notice"] = notice;
    }
    answer["voice_detection"] = providers.speech->detectsVoice();
    answer["chinese_script"] = scriptName(providers.speech->defaultScript());
    return answer;
}
