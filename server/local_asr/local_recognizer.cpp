/*
 * Hands each recognition to the engine's model when there is one, and otherwise to the mock; a
 * model still loading past the deadline is reported as a timeout.
 */
#include "local_recognizer.h"

namespace local_asr {

std::string LocalRecognizer::name() const {
    const auto state = m_engine.status().state;
    // model({}) passes a deadline already past, so it asks without waiting whether a previous
    // model still answers after a failed load.
    const bool real = state == EngineStatus::State::Ready || state == EngineStatus::State::Loading ||
                      (state == EngineStatus::State::Failed && m_engine.model({}));
    return real ? "local" : m_simulation.name();
}

std::string LocalRecognizer::transcribe(const AudioClip& clip, Deadline deadline) {
    const auto model = m_engine.model(deadline);
    if (model)
        return model->recognize(clip.samples);
    if (m_engine.status().state == EngineStatus::State::Loading)
        throw ProviderTimeout("本地识别模型仍在加载，请稍后再试。");
    return m_simulation.transcribe(clip, deadline);
}

} // namespace local_asr
