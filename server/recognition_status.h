#pragma once

#include "providers.h"

#include <nlohmann/json.hpp>

/// What recognition really does right now, for /health and /admin: whether it
/// is simulated, which local model answers (and its state), why none does and
/// how to install one, whether voice detection runs, which Chinese script comes out.
///
/// Members: "asr_simulated" (bool), "asr_model" (name or null), "asr_model_state"
/// ("ready", "loading", "failed", "no_model", "unavailable"; "remote" with an
/// endpoint), "asr_notice" (a sentence for the user; absent when all is well),
/// "voice_detection" (bool), "chinese_script".
nlohmann::ordered_json recognitionStatus(const Providers& providers);

/// How to install a model, in the user's words.
inline constexpr const char* kInstallModelHint =
    "请在应用的「设置 → 离线识别模型」中下载模型，或运行 pelkora-server models install sensevoice-small-int8。";
