/*
 * Installs, removes and chooses models under one root, driven by a catalogue of names, sizes and
 * per-mirror addresses. install() checks its arguments, creates a Job, puts it in m_jobs and
 * starts a thread on run(). run() calls fetch(), which orders the sources through sourcesFor() and
 * resumes into `.downloads/<name>.part`, then calls installUnpacked(), which unpacks beside the
 * target, test-loads, writes the manifest and renames the folder into place. m_mutex guards
 * m_jobs, m_failures and each job's progress fields, and m_folders serialises changes to model
 * folders and to the active choice. A job's atomic stop flag is how pause, cancel and the
 * destructor reach its thread. list() reports each model's state from jobs, manifests and leftover
 * part files.
 */
#include "model_manager.h"

#include "archive_unpack.h"
#include "http_download.h"
#include "local_asr/model_manifest.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// A source announcing a size this far from the catalogue's serves something
// else (an error page, another model). Publishers repack an archive under the
// same name now and then, so the check is not to the byte: what is installed
// is held to the engine's test load and to the manifest's own sizes and sums.
constexpr int64_t kSizeSlackPercent = 10;
// Unpacked content beyond this many times the archive is a bomb.
constexpr int64_t kMaxExpansion = 6;
// How long choosing a mirror waits for the first answers.
constexpr long kProbeMs = 5000;
// The mirror choice that means "order the sources by probing them"; mirror() also returns it when
// the stored choice is empty or not in the catalogue.
const char* const kAuto = "auto";

// Set by pause(), cancel() and the destructor. It is read by the progress callback, which keeps
// downloading only while it is None, and by installUnpacked(); run() removes the part file only
// for Cancel.
enum class Stop { None, Pause, Cancel };

// UTC time to the second, as YYYY-MM-DDTHH:MM:SSZ; that is 20 characters, within the 32-byte
// buffer.
std::string isoNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void writeFileAtomically(const fs::path& file, const std::string& content) {
    const fs::path temporary = file.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        out.flush();
        // Checked after flush, so a failure to open the file and a failed write both end up here.
        if (!out)
            throw std::runtime_error("无法写入 " + file.string());
    }
    fs::rename(temporary, file);
}

// Yields "" for a missing file (the stream reads nothing) and for content over 64 KiB, so the JSON
// parses of it fall back to defaults.
std::string readSmallFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return content.size() > 65536 ? std::string() : content;
}

// A missing part file counts as 0 bytes, that is, nothing downloaded yet.
int64_t fileSize(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : static_cast<int64_t>(size);
}

// fsync on the directory makes the renames and new entries in it durable; a folder that cannot be
// opened is skipped.
void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A unique name next to `target`, on the same file system.
fs::path besideTarget(const fs::path& target, const char* purpose) {
    // The pid and the counter keep names apart across threads and processes. For target root/foo
    // and purpose "unpack" the result is root/.unpack-foo-<pid>-1; the leading dot and prefix are
    // what the constructor matches to clear leftovers.
    static std::atomic<unsigned> counter{0};
    return target.parent_path() / ("." + std::string(purpose) + "-" + target.filename().string() + "-" +
                                   std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

} // namespace

// Uses decimal units (1000) up to GB and clamps negatives to 0; below 10 of a unit above B it
// keeps one decimal. Examples: 1234567890 gives "1.2 GB", 230000000 gives "230 MB" and 999 gives
// "999 B".
std::string readableSize(int64_t bytes) {
    const char* units[] = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(std::max<int64_t>(bytes, 0));
    int unit = 0;
    while (value >= 1000 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit > 0 && value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

// One running download, shared by m_jobs and its thread through shared_ptr; stop and finished are
// atomics read without the mutex.
struct ModelManager::Job {
    std::string name;
    std::string mirror;
    std::atomic<Stop> stop{Stop::None};
    std::atomic<bool> finished{false};
    std::thread thread;
    // Under the manager's mutex:
    bool verifying = false;
    // done starts at the part file's size for a resume; total starts at the catalogue size and is
    // replaced whenever progress reports a total above zero.
    int64_t done = 0;
    int64_t total = 0;
    // A smoothed download rate, measured from the last sample point held in sampledAt and
    // sampledBytes.
    double bytesPerSecond = 0;
    Clock::time_point sampledAt = Clock::now();
    int64_t sampledBytes = 0;
};

ModelManager::ModelManager(ModelCatalogue catalogue, fs::path root, ModelEngineHooks hooks)
    : m_catalogue(std::move(catalogue))
    , m_root(std::move(root))
    , m_hooks(std::move(hooks)) {
    // Unpacking that a stop cut short leaves its temporary folders behind.
    std::error_code missing;
    // With an error_code, a root that does not exist yet gives an empty loop instead of throwing.
    for (const auto& entry : fs::directory_iterator(m_root, missing)) {
        const auto name = entry.path().filename().string();
        // rfind(prefix, 0) == 0 is a prefix test; it matches the names besideTarget() gives for
        // "unpack" and "removing".
        if (entry.is_directory() && (name.rfind(".unpack-", 0) == 0 || name.rfind(".removing-", 0) == 0)) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

ModelManager::~ModelManager() {
    // The map is copied under the lock and the joins happen outside it, because run() and its
    // progress callback take m_mutex; joining while holding it would block those threads.
    std::map<std::string, std::shared_ptr<Job>> jobs;
    {
        std::lock_guard lock(m_mutex);
        jobs = m_jobs;
    }
    for (auto& [name, job] : jobs) {
        Stop none = Stop::None;
        // A compare-exchange, so a Cancel already set is not turned into a Pause.
        job->stop.compare_exchange_strong(none, Stop::Pause);
    }
    for (auto& [name, job] : jobs)
        if (job->thread.joinable())
            job->thread.join();
}

void ModelManager::prepareRoot() const {
    // Made on first use, so that a server that never installs anything leaves
    // no trace; private to the user like everything the app keeps.
    fs::create_directories(m_root / ".downloads");
    // Replaces the mode with owner-only rwx on every call, even when the folders already existed.
    fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(m_root / ".downloads", fs::perms::owner_all, fs::perm_options::replace);
}

// install, pause, cancel, remove and use call this first, so the names they use to build paths
// under the root are catalogue names.
const CatalogueModel& ModelManager::known(const std::string& name) const {
    const auto* model = m_catalogue.find(name);
    if (!model)
        throw ModelRequestError(404, "没有名为 " + name + " 的模型。");
    return *model;
}

// For example, root/.downloads/foo.part; the info file beside it holds the source's url, validator
// and total.
fs::path ModelManager::partFile(const std::string& name) const {
    return m_root / ".downloads" / (name + ".part");
}

fs::path ModelManager::partInfoFile(const std::string& name) const {
    return m_root / ".downloads" / (name + ".json");
}

void ModelManager::removePartial(const std::string& name) const {
    std::error_code ignored;
    fs::remove(partFile(name), ignored);
    fs::remove(partInfoFile(name), ignored);
}

std::string ModelManager::mirror() const {
    std::string chosen = readSmallFile(m_root / "mirror");
    // setMirror() writes "id\n", so the trailing newline and any spaces are trimmed before the
    // lookup.
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == ' '))
        chosen.pop_back();
    return m_catalogue.hasMirror(chosen) ? chosen : kAuto;
}

void ModelManager::setMirror(const std::string& mirror) {
    if (mirror != kAuto && !m_catalogue.hasMirror(mirror))
        throw ModelRequestError(400, "没有名为 " + mirror + " 的镜像。");
    prepareRoot();
    writeFileAtomically(m_root / "mirror", mirror + "\n");
}

// Must be called with m_mutex held. A job whose thread has finished still sits in m_jobs until
// reaped, but it does not count as running.
std::shared_ptr<ModelManager::Job> ModelManager::runningJob(const std::string& name) const {
    const auto it = m_jobs.find(name);
    return it == m_jobs.end() || it->second->finished ? nullptr : it->second;
}

void ModelManager::reapFinished() {
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (it->second->finished) {
            // run() sets finished as its very last step, so this join returns at once.
            it->second->thread.join();
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
}

void ModelManager::checkDiskFor(int64_t total, int64_t have) const {
    // The archive, and beside it what it unpacks to.
    const int64_t needed = total * 2 - have;
    struct statvfs info {};
    if (::statvfs(m_root.c_str(), &info) != 0)
        return;
    // f_bavail counts the blocks an unprivileged process may use, in units of f_frsize.
    const int64_t free = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
    if (free < needed)
        throw ModelRequestError(507, "磁盘空间不足：还需要 " + readableSize(needed - free) + "（共需 " +
                                         readableSize(needed) + "）。");
}

void ModelManager::install(const std::string& name, const std::optional<std::string>& mirror) {
    const auto& model = known(name);
    const std::string chosen = mirror.value_or(this->mirror());
    // "auto" skips this check; sourcesFor() then uses whatever addresses the model has.
    if (chosen != kAuto && !model.urls.count(chosen))
        throw ModelRequestError(400, "镜像 " + chosen + " 不提供这个模型。");
    std::lock_guard lock(m_mutex);
    reapFinished();
    // A repeated install returns without error even if it names another mirror; the running job
    // keeps its own mirror.
    if (runningJob(name))
        return; // joins the download under way
    try {
        // Success means a complete installed model; a ManifestError means it is missing or
        // incomplete, so the download goes ahead.
        local_asr::readInstalledModel(m_root / name);
        return; // already there
    } catch (const local_asr::ManifestError&) {
    }
    prepareRoot();
    // The bytes already in the part file lower the space needed for a resume.
    checkDiskFor(model.archiveBytes, fileSize(partFile(name)));
    // An earlier failure is cleared, so list() does not show it while the retry runs.
    m_failures.erase(name);
    auto job = std::make_shared<Job>();
    job->name = name;
    job->mirror = chosen;
    job->done = fileSize(partFile(name));
    job->total = model.archiveBytes;
    m_jobs[name] = job;
    // Started last, under the lock and after the job is in m_jobs; the thread's first progress
    // update waits for that lock.
    job->thread = std::thread([this, job] { run(job); });
}

void ModelManager::pause(const std::string& name) {
    known(name);
    std::lock_guard lock(m_mutex);
    const auto job = runningJob(name);
    if (!job)
        throw ModelRequestError(409, "这个模型没有在下载。");
    Stop none = Stop::None;
    // Only a running download can be paused, and a Cancel already requested is kept.
    job->stop.compare_exchange_strong(none, Stop::Pause);
}

void ModelManager::cancel(const std::string& name) {
    known(name);
    std::shared_ptr<Job> job;
    {
        std::lock_guard lock(m_mutex);
        job = runningJob(name);
        m_failures.erase(name);
        if (job)
            job->stop = Stop::Cancel;
    }
    if (job)
        waitForIdle(name);
    else
        removePartial(name);
}

void ModelManager::remove(const std::string& name) {
    known(name);
    {
        std::lock_guard lock(m_mutex);
        if (runningJob(name))
            throw ModelRequestError(409, "这个模型正在下载，请先取消下载。");
        m_failures.erase(name);
    }
    // Also drops a paused download's part files, so remove() works for those as well.
    removePartial(name);
    const fs::path folder = m_root / name;
    if (!fs::exists(folder))
        return;
    {
        // Out of the engine's sight at once; the files go after it let go.
        std::lock_guard folders(m_folders);
        // Renaming first hides the folder from the engine before changed() runs; the active choice
        // is cleared if it named this model.
        const fs::path doomed = besideTarget(folder, "removing");
        fs::rename(folder, doomed);
        if (local_asr::readActiveModelName(m_root) == name)
            fs::remove(m_root / "active");
        if (m_hooks.changed)
            m_hooks.changed();
        std::error_code ignored;
        // A failed delete leaves a ".removing-" folder, which the constructor clears on the next
        // start.
        fs::remove_all(doomed, ignored);
    }
}

void ModelManager::use(const std::string& name) {
    known(name);
    // Holding m_folders keeps a concurrent remove() from renaming the folder away between the
    // check and writing the active name.
    std::lock_guard folders(m_folders);
    try {
        local_asr::readInstalledModel(m_root / name);
    } catch (const local_asr::ManifestError&) {
        throw ModelRequestError(409, "这个模型还没有安装。");
    }
    local_asr::writeActiveModelName(m_root, name);
    if (m_hooks.changed)
        m_hooks.changed();
}

// Polls every 10 ms until the job's thread has set finished; a name with no entry in m_jobs
// returns at once. It does not reap the job.
void ModelManager::waitForIdle(const std::string& name) {
    std::shared_ptr<Job> job;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_jobs.find(name);
        if (it == m_jobs.end())
            return;
        job = it->second;
    }
    while (!job->finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::vector<std::string> ModelManager::sourcesFor(const CatalogueModel& model,
                                                  const std::string& mirror) const {
    if (mirror != kAuto)
        return {model.urls.at(mirror)};
    // A single address needs no probing.
    if (model.urls.size() == 1)
        return {model.urls.begin()->second};
    // The part file's own source first: it alone can continue it.
    std::string resumeUrl;
    // Parsing without exceptions gives a discarded value for "" or bad JSON, so is_object() is
    // false and no resume address is used.
    const auto info = nlohmann::json::parse(readSmallFile(partInfoFile(model.name)), nullptr, false);
    if (info.is_object())
        resumeUrl = info.value("url", std::string());
    // Every mirror is asked for a byte at once; the quickest to answer leads.
    std::vector<std::pair<std::string, std::future<bool>>> probes;
    const auto started = Clock::now();
    std::vector<std::pair<Clock::duration, std::string>> answered;
    std::vector<std::string> unanswered;
    // The probes run in parallel, each limited to kProbeMs.
    for (const auto& [id, url] : model.urls)
        probes.emplace_back(url, std::async(std::launch::async, [url = url] {
                                try {
                                    probeSource(url, kProbeMs);
                                    return true;
                                } catch (const DownloadError&) {
                                    return false;
                                }
                            }));
    for (auto& [url, probe] : probes) {
        const bool ok = probe.get();
        if (ok)
            answered.emplace_back(Clock::now() - started, url);
        else
            unanswered.push_back(url);
    }
    // Pairs sort by elapsed time first, then by address.
    std::sort(answered.begin(), answered.end());
    std::vector<std::string> order;
    for (const auto& [elapsed, url] : answered)
        order.push_back(url);
    // Those that did not answer the probe are still worth a try at the end.
    order.insert(order.end(), unanswered.begin(), unanswered.end());
    // rotate() moves the resume address to the front and keeps the others in order: [a, b, c] with
    // resume c becomes [c, a, b]. An empty or unknown resumeUrl leaves the order as it is.
    const auto resume = std::find(order.begin(), order.end(), resumeUrl);
    if (resume != order.end())
        std::rotate(order.begin(), resume, resume + 1);
    return order;
}

void ModelManager::run(std::shared_ptr<Job> job) {
    // install() only starts jobs for catalogue names, so find() is not null here.
    const auto& model = *m_catalogue.find(job->name);
    try {
        fetch(*job, model);
        {
            std::lock_guard lock(m_mutex);
            // Lets list() report "verifying" while the archive is unpacked and test-loaded.
            job->verifying = true;
        }
        installUnpacked(*job, model);
    } catch (const DownloadError& e) {
        std::lock_guard lock(m_mutex);
        // A stop raised by a pause keeps the part file for a later resume; only a cancel removes
        // it.
        if (e.kind() == DownloadError::Kind::Stopped) {
            if (job->stop == Stop::Cancel)
                removePartial(job->name);
        } else {
            static const std::map<DownloadError::Kind, std::string> kinds = {
                {DownloadError::Kind::Network, "network"}, {DownloadError::Kind::Refused, "mirror"},
                {DownloadError::Kind::WrongSize, "size"},  {DownloadError::Kind::DiskFull, "disk"},
                {DownloadError::Kind::Address, "mirror"},
            };
            static const std::map<std::string, std::string> advice = {
                {"network", "网络中断，已下载的部分已保留，可继续下载。"},
                {"mirror", "镜像拒绝了下载，请换一个镜像再试。"},
                {"size", "镜像提供的文件与目录中的不符，请换一个镜像再试。"},
                {"disk", "磁盘已满，下载无法写入。"},
            };
            const std::string kind = kinds.at(e.kind());
            // Stores the advice for the kind followed by the downloader's own message in
            // full-width parentheses.
            m_failures[job->name] = {kind, advice.at(kind) + "（" + e.what() + "）"};
        }
    } catch (const ModelRequestError& e) {
        std::lock_guard lock(m_mutex);
        m_failures[job->name] = {"disk", e.what()};
    } catch (const ArchiveRefused& e) {
        // A hostile or damaged archive is worth nothing: fetched anew next time.
        removePartial(job->name);
        std::lock_guard lock(m_mutex);
        m_failures[job->name] = {"archive", std::string("下载的压缩包无法使用，已删除：") + e.what()};
    } catch (const std::exception& e) {
        // Running out of space is recognised by the system's ENOSPC text inside the message, for
        // example a filesystem_error raised while unpacking or renaming.
        const bool full = std::strstr(e.what(), std::strerror(ENOSPC)) != nullptr;
        // An archive the engine cannot load is fetched anew next time; one
        // that did not fit is kept for when there is room.
        if (!full)
            removePartial(job->name);
        std::lock_guard lock(m_mutex);
        m_failures[job->name] = {full ? "disk" : "load",
                                 full ? std::string("磁盘已满，模型无法解开：") + e.what()
                                      : std::string("模型无法加载：") + e.what()};
    }
    // Set last and outside the lock; after this, reapFinished() may join the thread and
    // waitForIdle() returns.
    job->finished = true;
}

void ModelManager::fetch(Job& job, const CatalogueModel& model) {
    const auto sources = sourcesFor(model, job.mirror);
    const auto accept = [&model](int64_t total) {
        // Example: with archiveBytes at 500,000,000 the slack is 50,000,000, so totals from
        // 450,000,000 to 550,000,000 pass.
        const int64_t slack = model.archiveBytes * kSizeSlackPercent / 100;
        if (total < model.archiveBytes - slack || total > model.archiveBytes + slack)
            throw DownloadError(DownloadError::Kind::WrongSize, "镜像告知的大小是 " + readableSize(total) +
                                                                    "，目录中是 " +
                                                                    readableSize(model.archiveBytes));
    };
    for (size_t i = 0; i < sources.size(); ++i) {
        const auto& url = sources[i];
        // Read again on each attempt, because an earlier source may have rewritten or removed it.
        const auto info = nlohmann::json::parse(readSmallFile(partInfoFile(model.name)), nullptr, false);
        const bool sameSource = info.is_object() && info.value("url", std::string()) == url;
        // A part file from another address cannot be continued, since its validator belongs to
        // that source.
        if (!sameSource)
            removePartial(model.name);
        DownloadRequest request;
        request.url = url;
        request.partFile = partFile(model.name);
        request.validator = sameSource ? info.value("validator", std::string()) : std::string();
        request.knownTotal = sameSource ? info.value("total", int64_t{0}) : 0;
        // Given to the download for checking a source's total: first against the catalogue size,
        // then against free disk space, counting the bytes already in the part file.
        request.checkTotal = [&](int64_t total) {
            accept(total);
            checkDiskFor(total, fileSize(request.partFile));
        };
        request.progress = [this, &job](int64_t done, int64_t total) {
            std::lock_guard lock(m_mutex);
            const auto now = Clock::now();
            const double seconds = std::chrono::duration<double>(now - job.sampledAt).count();
            // The rate is resampled at most every half second. The first sample is taken as it is;
            // later ones blend 0.7 of the old rate with 0.3 of the new, so 1,000,000 and 2,000,000
            // B/s give 1,300,000.
            if (seconds >= 0.5) {
                const double rate = static_cast<double>(done - job.sampledBytes) / seconds;
                job.bytesPerSecond = job.bytesPerSecond <= 0 ? rate : 0.7 * job.bytesPerSecond + 0.3 * rate;
                job.sampledAt = now;
                job.sampledBytes = done;
            }
            job.done = done;
            if (total > 0)
                job.total = total;
            // Returning false asks the download to stop; any Pause or Cancel does that.
            return job.stop == Stop::None;
        };
        {
            std::lock_guard lock(m_mutex);
            // The sample base starts at the bytes already on disk, so resumed bytes do not count
            // as speed.
            job.sampledBytes = fileSize(request.partFile);
            job.sampledAt = Clock::now();
        }
        // The source is recorded before downloading, so a restart partway through knows which
        // address the part file belongs to.
        writeFileAtomically(
            partInfoFile(model.name),
            ordered_json{{"url", url}, {"validator", request.validator}, {"total", request.knownTotal}}
                .dump());
        try {
            // The source's validator and size are kept as soon as they are known,
            // for a resume after a restart.
            const auto outcome = downloadToPartFile(request);
            writeFileAtomically(
                partInfoFile(model.name),
                ordered_json{{"url", url}, {"validator", outcome.validator}, {"total", outcome.total}}
                    .dump());
            return;
        } catch (const DownloadError& e) {
            // Refusals, wrong sizes and bad addresses move on to the next source; network, stop
            // and disk-full errors end the fetch with the part file kept for a resume.
            const bool another = e.kind() == DownloadError::Kind::Refused ||
                                 e.kind() == DownloadError::Kind::WrongSize ||
                                 e.kind() == DownloadError::Kind::Address;
            if (e.kind() == DownloadError::Kind::WrongSize)
                removePartial(model.name);
            if (!another || i + 1 == sources.size())
                throw;
        }
    }
    // Reached only when there is no source at all; otherwise the last attempt returns or rethrows.
    throw DownloadError(DownloadError::Kind::Refused, "没有可用的镜像。");
}

void ModelManager::installUnpacked(Job& job, const CatalogueModel& model) {
    const fs::path target = m_root / model.name;
    const fs::path unpacked = besideTarget(target, "unpack");
    UnpackPlan plan{model.archiveFolder, model.files,
                    std::max(model.archiveBytes, fileSize(partFile(model.name))) * kMaxExpansion};
    const auto files = unpackArchive(partFile(model.name), unpacked, plan);
    try {
        // Unpacking can take long, so a pause or cancel made meanwhile is honoured here; the catch
        // below discards the unpacked folder.
        if (job.stop != Stop::None)
            throw DownloadError(DownloadError::Kind::Stopped, "下载已停止。");
        local_asr::ModelManifest manifest;
        manifest.name = model.name;
        manifest.family = model.family;
        manifest.installedAt = isoNow();
        for (const auto& file : files)
            manifest.files.push_back({file.path, static_cast<std::uint64_t>(file.size), file.sha256});
        // The test load comes before the manifest is written, so a model that fails it never gets
        // a manifest.
        if (m_hooks.testLoad)
            m_hooks.testLoad(unpacked, manifest);
        local_asr::writeManifest(unpacked, manifest);
        // The manifest and folder entries reach the disk before the rename, so the folder that
        // appears at the target is whole.
        syncFolder(unpacked);
        std::lock_guard folders(m_folders);
        // A folder in the way is no installed model (install() checked): an
        // older attempt's remains.
        std::error_code ignored;
        fs::remove_all(target, ignored);
        // The unpacked folder sits beside the target on the same file system, so this is a single
        // rename.
        fs::rename(unpacked, target);
        syncFolder(m_root);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(unpacked, ignored);
        throw;
    }
    // The part files go only after the rename succeeded; on an earlier failure run() decides
    // whether to keep them.
    removePartial(model.name);
    if (m_hooks.changed)
        m_hooks.changed();
}

ordered_json ModelManager::list() const {
    std::map<std::string, local_asr::ModelManifest> installed;
    // Manifests are read and inUse is asked before m_mutex is taken, keeping file and engine calls
    // out of the locked section.
    for (auto& manifest : local_asr::listInstalledModels(m_root))
        installed.emplace(manifest.name, std::move(manifest));
    const std::string inUse = m_hooks.inUse ? m_hooks.inUse() : std::string();

    ordered_json models = ordered_json::array();
    std::lock_guard lock(m_mutex);
    for (const auto& model : m_catalogue.models) {
        ordered_json item = {{"name", model.name},
                             {"title", model.title},
                             {"family", model.family},
                             {"languages", model.languages},
                             {"downloadBytes", model.archiveBytes}};
        const auto job = runningJob(model.name);
        const auto found = installed.find(model.name);
        int64_t disk = 0;
        std::string state = "not_installed";
        // A running job comes first, then an installed manifest, then a leftover part file; none
        // of these means not installed.
        if (job) {
            state = job->verifying ? "verifying" : "downloading";
            const int64_t left = std::max<int64_t>(job->total - job->done, 0);
            item["doneBytes"] = job->done;
            item["totalBytes"] = job->total;
            item["bytesPerSecond"] = static_cast<int64_t>(job->bytesPerSecond);
            // left divided by the smoothed rate, for example 300 MB left at 2 MB/s gives 150; null
            // until a rate has been sampled.
            item["secondsLeft"] = job->bytesPerSecond > 0
                                      ? ordered_json(static_cast<int64_t>(left / job->bytesPerSecond))
                                      : ordered_json(nullptr);
            disk = job->done;
        } else if (found != installed.end()) {
            state = model.name == inUse ? "active" : "installed";
            for (const auto& file : found->second.files)
                disk += static_cast<int64_t>(file.size);
        } else if (const int64_t partial = fileSize(partFile(model.name)); partial > 0) {
            state = "paused";
            item["doneBytes"] = partial;
            const auto info = nlohmann::json::parse(readSmallFile(partInfoFile(model.name)), nullptr, false);
            const int64_t total = info.is_object() ? info.value("total", int64_t{0}) : 0;
            // The source's total from the info file when one was recorded, else the catalogue
            // size.
            item["totalBytes"] = total > 0 ? total : model.archiveBytes;
            disk = partial;
        }
        item["state"] = state;
        item["diskBytes"] = disk;
        const auto failure = m_failures.find(model.name);
        item["error"] = failure == m_failures.end() ? ordered_json(nullptr)
                                                    : ordered_json{{"kind", failure->second.kind},
                                                                   {"message", failure->second.message}};
        models.push_back(std::move(item));
    }
    // "auto" is listed first, ahead of the catalogue's mirrors in their order.
    ordered_json mirrors = ordered_json::array({{{"id", kAuto}, {"label", "自动"}}});
    for (const auto& mirror : m_catalogue.mirrors)
        mirrors.push_back({{"id", mirror.id}, {"label", mirror.label}});
    // "mock" is reported when no recognizer hook is set, and activeModel is null when the engine
    // uses no model.
    return {{"recognizer", m_hooks.recognizer ? m_hooks.recognizer() : std::string("mock")},
            {"activeModel", inUse.empty() ? ordered_json(nullptr) : ordered_json(inUse)},
            {"mirror", mirror()},
            {"mirrors", std::move(mirrors)},
            {"models", std::move(models)}};
}
