/*
 * Tries a model in a child copy of the server, so that a library abort ends only the child. The
 * parent spawns the program with the check arguments and collects its merged output through a pipe
 * within a time limit. It then reaps the child and turns its exit status and last output line into
 * a reason. runModelCheck is what the child runs.
 */
#include "model_check.h"

#include "offline_model.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace local_asr {

namespace {

// What the child says about a failure: the library's log lines and ours.
constexpr std::size_t kMaxReport = 4096;

// The last non-empty line of the child's report: the reason it gave.
std::string lastLine(const std::string& report) {
    // Trailing line ends are dropped first, so "x\ny\n\n" gives "y".
    std::string text = report;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const auto start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

} // namespace

std::optional<std::string> checkModelLoads(const ModelCheckTools& tools, const std::filesystem::path& dir,
                                           const ModelManifest& manifest, std::chrono::seconds patience) {
    int pipeEnds[2];
    // O_CLOEXEC keeps both ends out of any other spawned program; the dup2 copies made for the
    // child do not carry the flag.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::string("cannot start the model check: no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, and standard output and standard error both go to the
    // pipe's write end.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    // The server blocks its stop signals in every thread; the child must not
    // inherit that, or a stop could not end it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    // These strings must outlive the spawn, since argv points into them.
    const std::string program = tools.program.string();
    const std::string libraryDir = tools.libraryPrefix.string();
    const std::string modelDir = dir.string();
    const std::string json = manifestJson(manifest);
    std::vector<const char*> argv = {
        program.c_str(),  "--sherpa-onnx-dir", libraryDir.c_str(), "--check-model",
        modelDir.c_str(), "--check-manifest",  json.c_str(),       nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes,
                                    const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return "cannot start the model check " + program;
    }

    std::string report;
    const auto end = std::chrono::steady_clock::now() + patience;
    bool timedOut = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd wait{pipeEnds[0], POLLIN, 0};
        // Waits at most a second at a time, so the deadline is checked at least once a second even
        // while the child is silent.
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char chunk[1024];
        const ssize_t n = ::read(pipeEnds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the child closed its output: it is ending
        report.append(chunk, static_cast<std::size_t>(n));
        // Only the last kMaxReport bytes are kept: with 4096 held and 1024 more read, the oldest
        // 1024 are erased.
        if (report.size() > kMaxReport)
            report.erase(0, report.size() - kMaxReport);
    }
    ::close(pipeEnds[0]);
    // A child past the time limit is killed. In every case it is waited for, retrying on EINTR, so
    // no zombie remains.
    if (timedOut)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut)
        return "loading the model took longer than " + std::to_string(patience.count()) + " s";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return std::nullopt;
    const std::string reason = lastLine(report);
    if (WIFSIGNALED(status))
        return "the model check crashed (signal " + std::to_string(WTERMSIG(status)) + ")" +
               (reason.empty() ? "" : ": " + reason);
    return reason.empty() ? std::string("the model does not load") : reason;
}

int runModelCheck(const std::filesystem::path& libraryDir, const std::filesystem::path& dir,
                  const std::string& manifestJson) {
    try {
        const auto library = SherpaOnnxLibrary::load(libraryDir);
        const auto model = OfflineModel::load(library, dir, parseManifest(manifestJson), 1);
        // kSampleRate zero samples make one second of silence. The text is discarded; only a
        // thrown error or a crash counts as failure.
        const std::vector<float> silence(kSampleRate, 0.0f);
        (void)model->recognize(silence);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

} // namespace local_asr
