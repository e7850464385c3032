#pragma once

#include "local_asr/model_manifest.h"
#include "model_catalogue.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

/// A request the manager cannot follow, with the HTTP status that says why.
class ModelRequestError : public std::runtime_error {
public:
    ModelRequestError(int status, const std::string& message)
        : std::runtime_error(message)
        , m_status(status) {}
    [[nodiscard]] int status() const { return m_status; }

private:
    int m_status;
};

/// What the manager needs of the recognition engine.
struct ModelEngineHooks {
    /// Loads a freshly unpacked model folder, described by the manifest it is
    /// about to get, as the engine would, and throws std::runtime_error (with
    /// a message for the user) when it cannot.
    std::function<void(const std::filesystem::path& folder, const local_asr::ModelManifest& manifest)>
        testLoad;
    /// The installed models or the choice among them changed: the engine
    /// takes up the model to use now (or none) without a restart.
    std::function<void()> changed;
    /// The model the engine recognises with now; "" when it simulates.
    std::function<std::string()> inUse;
    /// The recogniser's name as /health gives it ("local", "mock", …).
    std::function<std::string()> recognizer;
};

/// Installs, removes and chooses offline recognition models under one model
/// root. Downloads run on threads of their own, one per model: a second
/// install of a model joins the download under way. What was downloaded
/// survives pauses, cut connections and restarts (`.downloads/` below the
/// root) and continues from where it stopped. A model folder appears only
/// whole: unpacked and checked next to its place, test-loaded, given its
/// manifest and then renamed into place.
class ModelManager {
public:
    ModelManager(ModelCatalogue catalogue, std::filesystem::path root, ModelEngineHooks hooks);
    /// Stops every download (keeping what arrived) and waits for it.
    ~ModelManager();
    ModelManager(const ModelManager&) = delete;
    ModelManager& operator=(const ModelManager&) = delete;

    /// Every catalogue model with its state, the mirrors and the choice among
    /// them, and what recognises now.
    [[nodiscard]] nlohmann::ordered_json list() const;

    /// Starts or joins the download of `name`. `mirror`: an id, "auto", or
    /// nullopt for the persisted choice. Throws ModelRequestError (404 unknown,
    /// 400 unknown mirror, 507 too little disk space).
    void install(const std::string& name, const std::optional<std::string>& mirror = std::nullopt);
    /// Stops the download of `name`, keeping what arrived. 409 if none runs.
    void pause(const std::string& name);
    /// Stops the download of `name` and removes what arrived.
    void cancel(const std::string& name);
    /// Removes the installed model (or a paused download) of `name`; if the
    /// engine used it, it takes up another one or simulates. 409 while a
    /// download of it runs.
    void remove(const std::string& name);
    /// Makes the installed model `name` the one recognised with. 409 if it
    /// is not installed.
    void use(const std::string& name);

    /// The mirror choice ("auto" or an id), kept in `<root>/mirror`.
    [[nodiscard]] std::string mirror() const;
    void setMirror(const std::string& mirror);

    /// Waits until no download of `name` runs (tests and the shutdown).
    void waitForIdle(const std::string& name);

private:
    struct Job;
    struct Failure {
        std::string kind;
        std::string message;
    };

    void run(std::shared_ptr<Job> job);
    void fetch(Job& job, const CatalogueModel& model);
    void installUnpacked(Job& job, const CatalogueModel& model);
    std::vector<std::string> sourcesFor(const CatalogueModel& model, const std::string& mirror) const;
    void prepareRoot() const;
    void checkDiskFor(int64_t total, int64_t have) const;
    std::shared_ptr<Job> runningJob(const std::string& name) const;
    void reapFinished();
    [[nodiscard]] std::filesystem::path partFile(const std::string& name) const;
    [[nodiscard]] std::filesystem::path partInfoFile(const std::string& name) const;
    void removePartial(const std::string& name) const;
    const CatalogueModel& known(const std::string& name) const;

    const ModelCatalogue m_catalogue;
    const std::filesystem::path m_root;
    const ModelEngineHooks m_hooks;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Job>> m_jobs;
    std::map<std::string, Failure> m_failures;
    /// Serialises the changes of installed folders and the active choice.
    std::mutex m_folders;
};

/// "1.2 GB", "230 MB", "512 KB": a size as the app and the command line show it.
std::string readableSize(int64_t bytes);
