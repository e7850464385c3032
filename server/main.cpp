// pelkora-server: the local reference backend. Speaks the app's backend protocol
// over HTTP on loopback; see `pelkora-server --help` and its /admin page.
#include "backend_api.h"
#include "http_server.h"
#include "local_asr/local_engine.h"
#include "local_asr/model_check.h"
#include "local_asr/model_manifest.h"
#include "local_models_api.h"
#include "models_command.h"
#include "request_addressing.h"
#include "server_options.h"
#include "task_pool.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Work that may wait on a remote provider takes turns on these threads, so that
// at most this many provider calls for requests run at once.
constexpr int kProviderThreads = 4;
// Everything else that is more than a lookup: JSON, audio decoding, rules.
constexpr int kLocalThreads = 2;
// What is left running when a stop signal arrives gets this long to end.
constexpr auto kStopPatience = std::chrono::milliseconds(1500);

nlohmann::ordered_json loadHistoryFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the history file " + path);
    auto items = nlohmann::ordered_json::parse(in, nullptr, false);
    if (items.is_discarded())
        throw std::runtime_error("the history file " + path + " is not valid JSON");
    try {
        checkHistory(items);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("the history file " + path + ": " + e.what());
    }
    return items;
}

// The catalogue named on the command line, else the one beside the program.
ModelCatalogue loadCatalogue(const ServerOptions& options) {
    std::filesystem::path file = options.modelCatalogue;
    if (file.empty())
        file = findCatalogueFile(std::filesystem::read_symlink("/proc/self/exe").parent_path());
    if (file.empty()) {
        std::fprintf(stderr, "pelkora-server: no model catalogue found; no offline models are offered\n");
        return {};
    }
    return ModelCatalogue::load(file);
}

// The offline engine as the options and this machine set it up.
std::unique_ptr<local_asr::LocalEngine> localEngine(const ServerOptions& options,
                                                    const std::filesystem::path& modelRoot,
                                                    const ModelCatalogue& catalogue) {
    local_asr::LocalEngine::Settings settings;
    settings.libraryDir = options.sherpaOnnxDir;
    settings.modelRoot = modelRoot;
    for (const auto& model : catalogue.models)
        settings.preferredOrder.push_back(model.name);
    std::error_code error;
    settings.checkProgram = std::filesystem::read_symlink("/proc/self/exe", error);
    // One recognition uses the cores it can: requests that run side by side
    // share them (at most kLocalThreads at once).
    settings.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    return std::make_unique<local_asr::LocalEngine>(std::move(settings));
}

// The model manager's view of the engine: it tries a model before installing
// it, and the engine takes up every change of the installed models at once.
ModelEngineHooks engineHooks(const Providers& providers) {
    local_asr::LocalEngine& engine = *providers.engine;
    ModelEngineHooks hooks;
    hooks.testLoad = [&engine](const std::filesystem::path& folder,
                               const local_asr::ModelManifest& manifest) {
        if (const auto refused = engine.testLoad(folder, manifest))
            throw std::runtime_error(*refused);
    };
    hooks.changed = [&engine] {
        engine.reload();
    };
    hooks.inUse = [&providers] {
        return providers.recognizer->name() == "local" ? providers.engine->modelInUse() : std::string();
    };
    hooks.recognizer = [&providers] {
        return providers.recognizer->name();
    };
    return hooks;
}

std::chrono::milliseconds until(Clock::time_point end) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()),
                    std::chrono::milliseconds(0));
}

int serve(const ServerOptions& options, const sigset_t& stopSignals) {
    const std::filesystem::path modelRoot =
        options.modelDir.empty() ? local_asr::defaultModelRoot() : std::filesystem::path(options.modelDir);
    ModelCatalogue catalogue = loadCatalogue(options);
    Providers providers = Providers::fromEnvironment(
        localEngine(options, modelRoot, catalogue), options.sherpaOnnxDir + "/share/silero_vad.onnx",
        *local_asr::chineseScriptFromName(options.chineseScript));
    // Loads in the background: /health answers at once, recognitions wait for it.
    providers.engine->reload();
    ServerDatabase database(options.database);
    if (const int interrupted = database.failUnfinishedSessions("服务重启，处理已中断，请重新上传。"))
        std::fprintf(
            stderr, "pelkora-server: %d recording session(s) left unfinished by the last run marked failed\n",
            interrupted);
    database.replaceHistory(options.historyFile.empty() ? nlohmann::ordered_json::array()
                                                        : loadHistoryFile(options.historyFile));
    RecordingWorker worker(database, *providers.speech, *providers.language);
    BackendApi api(database, providers, worker, std::chrono::seconds(options.providerTimeoutSeconds));
    TaskPool providerWork(kProviderThreads);
    TaskPool localWork(kLocalThreads);

    ModelManager models(std::move(catalogue), modelRoot, engineHooks(providers));
    LocalModelsApi modelsApi(models);

    const auto screen = [&options](const RequestHead& head) -> std::optional<HttpReply> {
        // Installing and removing models is for this machine's user alone,
        // whatever address the server listens on.
        if (LocalModelsApi::handles(head.path) && !head.fromLoopback)
            return BackendApi::detail(403, "模型管理只接受本机的请求。");
        return refuseMisaddressed(head.host, head.origin, options.host);
    };
    const auto dispatch = [&](HttpRequest request, std::function<void(HttpReply)> done) {
        const RequestHead& head = request.head;
        if (LocalModelsApi::handles(head.path)) {
            // The list is a lookup; an action may wait for a download to stop.
            if (head.method != "POST")
                return done(modelsApi.handle(head.method, head.path, request.body));
            return localWork.submit([&modelsApi, request = std::move(request), done = std::move(done)] {
                done(modelsApi.handle(request.head.method, request.head.path, request.body));
            });
        }
        // Lookups (health, a session, the admin page, refusals) are answered at once.
        if (head.method != "POST" && head.path != "/v1/history")
            return done(api.handle(head.method, head.path, std::move(request.body), request.receivedAt));
        TaskPool& pool = api.mayCallProvider(head.path) ? providerWork : localWork;
        pool.submit([&api, request = std::move(request), done = std::move(done)]() mutable {
            done(api.handle(request.head.method, request.head.path, std::move(request.body),
                            request.receivedAt));
        });
    };
    HttpServer server(screen, dispatch);
    const int port = server.bind(options.host, options.port);
    if (port < 0) {
        std::fprintf(stderr,
                     "pelkora-server: cannot listen on %s port %d (in use, or not an address of this host)\n",
                     options.host.c_str(), options.port);
        return 1;
    }
    if (!isLoopbackHost(options.host))
        std::fprintf(
            stderr,
            "pelkora-server: WARNING: listening on %s, which is not a loopback address. This server has "
            "no authentication: anyone who can reach it can use it, and the providers configured for it.\n",
            options.host.c_str());
    const bool ipv6 = options.host.find(':') != std::string::npos && options.host.front() != '[';
    std::printf("pelkora-server listening on http://%s%s%s:%d (asr: %s, llm: %s)\n", ipv6 ? "[" : "",
                options.host.c_str(), ipv6 ? "]" : "", port, providers.recognizer->name().c_str(),
                providers.language->name().c_str());
    std::fflush(stdout);

    std::thread watcher([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        providers.calls->abortAll();
        server.stop();
    });
    server.run();
    // Wakes the watcher if the server ended on its own.
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();

    // Provider calls were cut off with the signal; what else runs gets a moment.
    const auto end = Clock::now() + kStopPatience;
    const bool providersEnded = providerWork.stop(until(end));
    const bool localEnded = localWork.stop(until(end));
    const bool workerEnded = worker.stop(until(end));
    database.failUnfinishedSessions("服务已停止，处理已中断，请重新上传。");
    if (!(providersEnded && localEnded && workerEnded)) {
        // Threads still at work use everything below: leave without unwinding.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "models")
        return runModelsCommand(argc - 1, argv + 1, portOfUrl(PELKORA_API_BASE_URL));
    ServerOptions options;
    try {
        options = parseServerOptions(argc, argv, portOfUrl(PELKORA_API_BASE_URL));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "pelkora-server: %s\n\n%s", e.what(), kServerUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kServerUsage, stdout);
        return 0;
    }
    if (!options.checkModel.empty())
        return local_asr::runModelCheck(std::filesystem::path(options.sherpaOnnxDir) / "lib",
                                        options.checkModel, options.checkManifest);

    // SIGINT and SIGTERM stop the server: blocked in every thread, and awaited
    // by one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        return serve(options, stopSignals);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelkora-server: %s\n", e.what());
        return 1;
    }
}
