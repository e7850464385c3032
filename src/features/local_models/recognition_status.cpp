/*
 * Reads the speech-recognition members of a /health answer into a RecognitionSummary. Wrong-typed
 * members are ignored, and each string is cut to kMaxTextChars.
 */
#include "features/local_models/recognition_status.h"

namespace {

// The backend's own texts are shown as they are, but no more of them than this.
constexpr qsizetype kMaxTextChars = 300;

// A missing key or a non-string gives an empty string.
QString stringMember(const Json::Value& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string()
               ? QString::fromStdString(it->get<std::string>()).left(kMaxTextChars)
               : QString();
}

} // namespace

RecognitionSummary RecognitionSummary::of(const Json::Value& health) {
    RecognitionSummary summary;
    // An answer that is not an object gives the defaults: not simulated, no model and no notice.
    if (!health.is_object())
        return summary;
    const auto simulated = health.find("asr_simulated");
    // A boolean asr_simulated decides on its own; only without one does the provider name count.
    summary.simulated = simulated != health.end() && simulated->is_boolean()
                            ? simulated->get<bool>()
                            : stringMember(health, "asr_provider") == QLatin1String("mock");
    summary.model = stringMember(health, "asr_model");
    summary.notice = stringMember(health, "asr_notice");
    return summary;
}
