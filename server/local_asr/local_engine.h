#pragma once

#include "model_check.h"
#include "offline_model.h"
#include "task_pool.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace local_asr {

/// What the engine can do right now, for /health, /admin and the logs.
struct EngineStatus {
    enum class State {
        Unavailable, // no usable library: recognition is simulated
        NoModel,     // the library is there, no model installed: simulated
        Loading,     // a model is being loaded (the previous one, if any, still answers)
        Ready,
        Failed, // the chosen model does not load (the previous one, if any, still answers)
    };
    State state = State::Unavailable;
    std::string model;   // the model loading, loaded or failed
    std::string message; // why unavailable or failed
};

/// The offline recogniser: the library, and the active model loaded once in
/// the background and kept warm. A model is first tried in a child process
/// (see checkModelLoads), so that a damaged one costs a message, not the
/// server. Switching models needs no restart: requests hold the model they
/// started with.
class LocalEngine {
public:
    struct Settings {
        std::filesystem::path libraryDir; // empty: built without the library
        std::filesystem::path modelRoot;
        std::filesystem::path checkProgram; // pelkora-server, for checkModelLoads
        int threads = 1;                    // per recognition
        /// The catalogue's model names: with no choice made, the first
        /// installed of them is used (see chooseActiveModel).
        std::vector<std::string> preferredOrder;
    };

    /// Loads the library (and checks its version) at once; the model comes
    /// with reload().
    explicit LocalEngine(Settings settings);
    LocalEngine(const LocalEngine&) = delete;
    LocalEngine& operator=(const LocalEngine&) = delete;

    /// Loads, in the background, the model that should be active now (see
    /// chooseActiveModel), unless it is the one loaded; with none installed,
    /// lets go of the loaded one at once. For start-up and after an install,
    /// a removal or another choice of model. Recognitions under way keep the
    /// model they started with.
    void reload();

    /// Tries a model folder as reload() would, in a child process; blocks.
    /// Nullopt when it works, else why not. For installing a model.
    [[nodiscard]] std::optional<std::string> testLoad(const std::filesystem::path& dir,
                                                      const ModelManifest& manifest) const;

    [[nodiscard]] EngineStatus status() const;

    /// The model recognitions use from now on: the one loading or loaded, or
    /// when the chosen one failed, the one still answering. "" for none.
    [[nodiscard]] std::string modelInUse() const;

    /// The model a recognition should use: the loaded one; while a first
    /// model is loading, waits for it until `deadline`. Null when there is none.
    [[nodiscard]] std::shared_ptr<const OfflineModel>
    model(std::chrono::steady_clock::time_point deadline) const;

    /// Null when the library is unusable (see status()).
    [[nodiscard]] std::shared_ptr<const SherpaOnnxLibrary> library() const { return m_library; }
    [[nodiscard]] const std::filesystem::path& modelRoot() const { return m_settings.modelRoot; }

private:
    void loadChosen();
    void publish(EngineStatus status, std::shared_ptr<const OfflineModel> model, bool replaceModel);

    Settings m_settings;
    std::shared_ptr<const SherpaOnnxLibrary> m_library;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    EngineStatus m_status;
    std::shared_ptr<const OfflineModel> m_model;
    std::string m_loadedStamp; // name and install time of m_model

    TaskPool m_loader{1}; // last: it ends before the members its tasks use
};

} // namespace local_asr
