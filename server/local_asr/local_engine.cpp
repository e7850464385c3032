/*
 * Keeps the offline recogniser's state: the library, loaded at construction, and the active model,
 * loaded on one background thread and swapped in under a mutex. reload marks the change at once
 * and queues loadChosen, which chooses the model again, tries it in a child process, loads it and
 * publishes the result. publish is the only place m_model changes, and it wakes the threads
 * waiting in model(). Requests receive shared pointers, so a replaced model lives on until the
 * last request using it ends.
 */
#include "local_engine.h"

#include <cstdio>
#include <utility>

namespace local_asr {

namespace {

// Identifies one installation: the same name installed again gets a new installation time and so a
// different stamp, which makes reload load it again.
std::string stampOf(const ModelManifest& manifest) {
    return manifest.name + "\n" + manifest.installedAt;
}

} // namespace

LocalEngine::LocalEngine(Settings settings)
    : m_settings(std::move(settings)) {
    if (m_settings.libraryDir.empty()) {
        m_status = {EngineStatus::State::Unavailable,
                    {},
                    "pelkora-server was built without the offline recognition library"};
        return;
    }
    try {
        // The shared objects are looked for in the lib folder under libraryDir. A LibraryError
        // leaves m_library null, which reload and testLoad check first.
        m_library = SherpaOnnxLibrary::load(m_settings.libraryDir / "lib");
        m_status = {EngineStatus::State::NoModel, {}, {}};
    } catch (const LibraryError& e) {
        m_status = {EngineStatus::State::Unavailable, {}, e.what()};
        std::fprintf(stderr, "pelkora-server: offline recognition disabled: %s\n", e.what());
    }
}

void LocalEngine::reload() {
    if (!m_library)
        return;
    // Said at once, so that a recognition that comes before the load starts
    // waits for it rather than being simulated, and one that comes after a
    // removal does not use the removed model.
    if (const auto chosen = chooseActiveModel(m_settings.modelRoot, m_settings.preferredOrder)) {
        std::lock_guard lock(m_mutex);
        // Only a different installation is marked as loading; when the chosen one is already
        // loaded, the status is left as it is.
        if (m_loadedStamp != stampOf(*chosen))
            m_status = {EngineStatus::State::Loading, chosen->name, {}};
    } else {
        // With nothing installed, the loaded model is let go of at once, before the queued task
        // runs.
        publish({EngineStatus::State::NoModel, {}, {}}, nullptr, true);
    }
    m_loader.submit([this] { loadChosen(); });
}

std::optional<std::string> LocalEngine::testLoad(const std::filesystem::path& dir,
                                                 const ModelManifest& manifest) const {
    if (!m_library)
        return m_status.message;
    return checkModelLoads({m_settings.checkProgram, m_settings.libraryDir}, dir, manifest);
}

EngineStatus LocalEngine::status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::string LocalEngine::modelInUse() const {
    std::lock_guard lock(m_mutex);
    if (m_status.state == EngineStatus::State::Loading || m_status.state == EngineStatus::State::Ready)
        return m_status.model;
    return m_model ? m_model->manifest().name : std::string();
}

std::shared_ptr<const OfflineModel> LocalEngine::model(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(m_mutex);
    // Returns once a model exists or nothing is loading any more, or at the deadline. A deadline
    // already past checks once without waiting.
    m_changed.wait_until(lock, deadline,
                         [this] { return m_model || m_status.state != EngineStatus::State::Loading; });
    return m_model;
}

void LocalEngine::publish(EngineStatus status, std::shared_ptr<const OfflineModel> model, bool replaceModel) {
    std::shared_ptr<const OfflineModel> previous;
    {
        std::lock_guard lock(m_mutex);
        m_status = std::move(status);
        if (replaceModel) {
            previous = std::exchange(m_model, std::move(model));
            m_loadedStamp = m_model ? stampOf(m_model->manifest()) : std::string();
        }
    }
    m_changed.notify_all();
    // `previous` goes here, outside the lock, unless a request still holds it.
}

void LocalEngine::loadChosen() {
    const auto chosen = chooseActiveModel(m_settings.modelRoot, m_settings.preferredOrder);
    if (!chosen) {
        publish({EngineStatus::State::NoModel, {}, {}}, nullptr, true);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // Work is skipped only when this exact installation is loaded and Ready; in any other
        // state the load is repeated.
        if (m_model && m_loadedStamp == stampOf(*chosen) && m_status.state == EngineStatus::State::Ready)
            return;
    }
    // replaceModel is false here, so the previous model keeps answering while the new one loads.
    publish({EngineStatus::State::Loading, chosen->name, {}}, nullptr, false);
    const std::filesystem::path dir = m_settings.modelRoot / chosen->name;
    std::string failure;
    // The child-process check comes first, so a model that would end the whole process fails here
    // instead.
    if (const auto refused = testLoad(dir, *chosen)) {
        failure = *refused;
    } else {
        try {
            auto model = OfflineModel::load(m_library, dir, *chosen, m_settings.threads);
            std::fprintf(stderr, "pelkora-server: offline recognition model %s (%s) loaded\n",
                         chosen->name.c_str(), chosen->family.c_str());
            publish({EngineStatus::State::Ready, chosen->name, {}}, std::move(model), true);
            return;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    std::fprintf(stderr, "pelkora-server: the offline recognition model %s does not load: %s\n",
                 chosen->name.c_str(), failure.c_str());
    // The previous model, if any, is kept and still serves; only the status reports the failure.
    publish({EngineStatus::State::Failed, chosen->name, failure}, nullptr, false);
}

} // namespace local_asr
