// Installing an offline model: a generated archive (a tiny loadable model plus
// incompressible padding, 200 MB by default) from a mirror on this machine,
// through a real pelkora-server, started from the models screen.
//   1. the server's download throughput, as a ratio of curl fetching the same
//      file from the same mirror in the same run (goal: at least 0.8);
//   2. the server's /health latency while it downloads, and while it unpacks
//      and checks the archive (goal: p99 at most 20 ms);
//   3. the app's longest UI-loop stall from 下载 until the card says 使用中,
//      while the progress bar runs (goal: at most 16 ms).
// The mirror serves from memory on a thread of its own. Frames are made on
// the UI thread (QSG_RENDER_LOOP=basic unless set), so the stalls include
// drawing.
//
// Usage: bench_models [MEGABYTES]   (run with a display, e.g. an Xvfb, or offscreen)

#include "app/app_entry.h"
#include "app/service_registry.h"
#include "features/local_models/local_models_page_state.h"
#include "loopback_file_server.h"
#include "measure.h"
#include "server_process.h"
#include "services/api_client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

constexpr int kRuns = 3;
const std::string kName = "bench-sensevoice";
const std::string kFolder = "bench-sensevoice-2026";

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(share * double(values.size()))));
}

std::string readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll().toStdString();
}

/// The archive a mirror would publish: the tiny model's files in their folder,
/// and padding that makes it @p megabytes large.
std::string makeArchive(const QString& modelDir, int megabytes) {
    return makeTarBz2({
        {kFolder, {}, ArchiveEntry::Type::Folder},
        {kFolder + "/model.int8.onnx", readFile(modelDir + "/model.int8.onnx")},
        {kFolder + "/tokens.txt", readFile(modelDir + "/tokens.txt")},
        {kFolder + "/padding.bin", incompressibleBytes(size_t(megabytes) << 20, 11)},
    });
}

bool writeCatalogue(const QString& path, const std::string& url, size_t archiveBytes) {
    const nlohmann::json catalogue = {
        {"version", 1},
        {"mirrors", {{{"id", "local"}, {"label", "本机"}}}},
        {"models",
         {{{"name", kName},
           {"family", "sensevoice"},
           {"title", "Bench SenseVoice"},
           {"languages", {"zh"}},
           {"archive", {{"size", archiveBytes}, {"folder", kFolder}}},
           {"files", {"model.int8.onnx", "tokens.txt"}},
           {"urls", {{"local", url}}}}}},
    };
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray::fromStdString(catalogue.dump())) > 0;
}

/// curl's whole time for fetching @p url into nowhere, in seconds; -1 on failure.
double curlSeconds(const std::string& url) {
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                QStringLiteral("-w"), QStringLiteral("%{time_total}"), QString::fromStdString(url)});
    if (!curl.waitForFinished(120000) || curl.exitCode() != 0) {
        return -1;
    }
    return curl.readAllStandardOutput().trimmed().toDouble();
}

/// Watches the server from threads of its own while an install runs: the
/// model's state every 5 ms (when its download ends), and /health every 20 ms
/// (its latency, by phase).
class ServerWatch {
public:
    explicit ServerWatch(int port)
        : m_port(port) {
        m_clock.start();
        m_stateThread = std::thread([this] { watchState(); });
        m_healthThread = std::thread([this] { watchHealth(); });
    }
    ~ServerWatch() {
        m_stop = true;
        m_stateThread.join();
        m_healthThread.join();
    }

    /// Seconds from the watch's start until the last byte arrived; -1 if not yet.
    [[nodiscard]] double downloadSeconds() const { return m_downloadedAtNs.load() / 1e9; }
    [[nodiscard]] bool installed() const { return m_installed; }
    std::vector<double> healthMs(bool downloading) const {
        std::lock_guard lock(m_mutex);
        return downloading ? m_healthDownloading : m_healthChecking;
    }

private:
    void watchState() {
        httplib::Client client("127.0.0.1", m_port);
        while (!m_stop && !m_installed) {
            if (const auto answer = client.Get("/v1/local/models"); answer && answer->status == 200) {
                const auto model = nlohmann::json::parse(answer->body, nullptr, false)["models"][0];
                const std::string state = model.value("state", "");
                const bool received =
                    state == "verifying" || state == "active" || state == "installed" ||
                    (model.value("totalBytes", int64_t{-1}) > 0 &&
                     model.value("doneBytes", int64_t{0}) == model.value("totalBytes", int64_t{-1}));
                if (received && m_downloadedAtNs < 0) {
                    m_downloadedAtNs = m_clock.nsecsElapsed();
                }
                m_installed = state == "active" || state == "installed";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void watchHealth() {
        httplib::Client client("127.0.0.1", m_port);
        client.set_keep_alive(true);
        while (!m_stop && !m_installed) {
            QElapsedTimer request;
            request.start();
            const auto answer = client.Get("/health");
            const double ms = request.nsecsElapsed() / 1e6;
            if (answer && answer->status == 200) {
                std::lock_guard lock(m_mutex);
                (m_downloadedAtNs < 0 ? m_healthDownloading : m_healthChecking).push_back(ms);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    int m_port;
    QElapsedTimer m_clock;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_installed{false};
    std::atomic<qint64> m_downloadedAtNs{-1};
    mutable std::mutex m_mutex;
    std::vector<double> m_healthDownloading;
    std::vector<double> m_healthChecking;
    std::thread m_stateThread;
    std::thread m_healthThread;
};

void report(const char* what, const std::vector<double>& values, const char* unit, const char* goal) {
    std::printf("  %-44s median %7.2f, p99 %7.2f, max %7.2f %s (%s; %zu samples)\n", what,
                percentile(values, 0.5), percentile(values, 0.99),
                values.empty() ? 0 : *std::max_element(values.begin(), values.end()), unit, goal,
                values.size());
}

} // namespace

int main(int argc, char** argv) {
    const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    QTemporaryDir home;
    // Settings and data of this run only.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP")) {
        qputenv("QSG_RENDER_LOOP", "basic");
    }
    QGuiApplication app(argc, argv);

    const QString modelDir = home.filePath(QStringLiteral("tiny"));
    if (QProcess::execute(QStringLiteral(PELKORA_PYTHON3),
                          {QStringLiteral(PELKORA_TINY_MODEL_SCRIPT), modelDir}) != 0) {
        std::fprintf(stderr, "the tiny model could not be generated (python3-onnx missing?)\n");
        return 1;
    }
    QElapsedTimer packing;
    packing.start();
    const std::string archive = makeArchive(modelDir, megabytes);
    std::printf("archive: %.1f MB, packed in %.1f s\n", double(archive.size()) / 1e6,
                packing.elapsed() / 1e3);
    LoopbackFileServer mirror({archive});
    const std::string url = mirror.url("model.tar.bz2");
    const QString catalogue = home.filePath(QStringLiteral("catalogue.json"));
    if (!writeCatalogue(catalogue, url, archive.size())) {
        std::fprintf(stderr, "the catalogue could not be written\n");
        return 1;
    }
    ServerProcess server({QStringLiteral("--model-catalogue"), catalogue, QStringLiteral("--model-dir"),
                          home.filePath(QStringLiteral("models"))});
    if (!server.waitUntilListening()) {
        std::fprintf(stderr, "pelkora-server did not start:\n%s\n", qPrintable(server.output()));
        return 1;
    }
    const QString baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(server.port());

    std::vector<double> ratios;
    std::vector<double> serverRates;
    std::vector<double> curlRates;
    std::vector<double> healthDownloading;
    std::vector<double> healthChecking;
    std::vector<double> stalls;
    std::vector<double> busy;
    std::vector<double> installs;
    for (int run = 0; run < kRuns; ++run) {
        const double curlBefore = curlSeconds(url);

        ServiceRegistry::Overrides overrides;
        overrides.apiClient = [baseUrl] {
            return std::make_unique<ApiClient>(baseUrl);
        };
        ServiceRegistry registry(std::move(overrides));
        QQuickView view;
        AppEntry::prepareEngine(*view.engine(), registry);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(430, 880);
        view.setSource(QUrl(QStringLiteral("qrc:/Pelkora/features/local_models/LocalModelsPage.qml")));
        view.show();
        auto* state = view.rootObject()->property("pageState").value<LocalModelsPageState*>();
        if (!state ||
            !Bench::spinUntil([state] { return !state->loading() && !state->models().isEmpty(); }, 10000)) {
            std::fprintf(stderr, "the models screen never listed the catalogue\n");
            return 1;
        }
        const auto cardState = [state] {
            return state->models().value(0).toMap().value(QStringLiteral("state")).toString();
        };
        Bench::spinUntil([] { return false; }, 500); // the first frames are not the download's

        Bench::LoopProbe probe;
        QElapsedTimer install;
        probe.start();
        install.start();
        std::optional<ServerWatch> watch(std::in_place, server.port());
        state->download(QString::fromStdString(kName));
        const bool done = Bench::spinUntil([&] { return cardState() == QStringLiteral("active"); }, 300000);
        probe.stop();
        const double installSeconds = install.elapsed() / 1e3;
        const double serverSeconds = watch->downloadSeconds();
        const auto downloading = watch->healthMs(true);
        const auto checking = watch->healthMs(false);
        watch.reset();
        if (!done || serverSeconds <= 0) {
            std::fprintf(stderr, "the install did not finish (card: %s)\n%s\n", qPrintable(cardState()),
                         qPrintable(server.output()));
            return 1;
        }
        const double curlAfter = curlSeconds(url);
        if (curlBefore <= 0 || curlAfter <= 0) {
            std::fprintf(stderr, "curl could not fetch the archive\n");
            return 1;
        }
        const double curlMean = (curlBefore + curlAfter) / 2;
        const double mb = double(archive.size()) / 1e6;
        std::printf("run %d: server %.2f s (%.0f MB/s), curl %.2f / %.2f s, whole install %.1f s, "
                    "UI-loop stall max %lld ms (CPU %.1f ms)\n",
                    run + 1, serverSeconds, mb / serverSeconds, curlBefore, curlAfter, installSeconds,
                    probe.maxGapMs(), probe.maxBusyMs());
        ratios.push_back(curlMean / serverSeconds);
        serverRates.push_back(mb / serverSeconds);
        curlRates.push_back(mb / curlMean);
        healthDownloading.insert(healthDownloading.end(), downloading.begin(), downloading.end());
        healthChecking.insert(healthChecking.end(), checking.begin(), checking.end());
        stalls.push_back(double(probe.maxGapMs()));
        busy.push_back(probe.maxBusyMs());
        installs.push_back(installSeconds);

        // The next run installs again.
        if (!server.post("/v1/local/models/" + kName + "/remove", "{}")) {
            std::fprintf(stderr, "the model could not be removed\n");
            return 1;
        }
    }

    std::printf("\n%d installs of a %d MB archive (tiny model + padding), platform %s:\n", kRuns, megabytes,
                qPrintable(app.platformName()));
    report("download throughput, server / curl:", ratios, "x", "goal >= 0.8");
    report("  server:", serverRates, "MB/s", "");
    report("  curl:", curlRates, "MB/s", "");
    report("/health latency while downloading:", healthDownloading, "ms", "goal p99 <= 20");
    report("/health latency while unpacking and checking:", healthChecking, "ms", "goal p99 <= 20");
    report("UI-loop longest stall, 下载 to 使用中:", stalls, "ms", "goal <= 16");
    // The same stall without the time a busy machine gave other processes.
    report("  of it the UI thread's CPU time:", busy, "ms", "");
    report("whole install (download, unpack, check, load):", installs, "s", "");
    return 0;
}
