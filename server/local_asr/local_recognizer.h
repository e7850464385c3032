#pragma once

#include "local_engine.h"
#include "providers.h"

namespace local_asr {

/// Recognition on this machine with the engine's active model. Until a model
/// is installed (or when none loads) it is the simulation, and says so: its
/// name is then "mock" and its text says that nothing was recognised.
class LocalRecognizer final : public SpeechRecognizer {
public:
    explicit LocalRecognizer(LocalEngine& engine)
        : m_engine(engine) {}
    /// "local" while a model is loaded or loading, else "mock".
    [[nodiscard]] std::string name() const override;
    [[nodiscard]] bool remote() const override { return false; }
    [[nodiscard]] bool simulated() const override { return name() == m_simulation.name(); }
    std::string transcribe(const AudioClip& clip, Deadline deadline) override;

private:
    LocalEngine& m_engine;
    MockRecognizer m_simulation;
};

} // namespace local_asr
