#include "bus_peer.h"

#include "ime_contract.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace pelkora::ime {

namespace {

/// At most this many refused senders are remembered; past it the log may
/// name one again rather than let a flood of connections grow the set.
constexpr std::size_t kRememberedRefusals = 1024;

std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string procExe(uint32_t pid) {
    return "/proc/" + std::to_string(pid) + "/exe";
}

/// The path of process @p pid's executable as that process sees it; empty
/// when it cannot be read (gone, another user's, no such pid).
std::string linkTarget(uint32_t pid) {
    if (pid == 0) {
        return {};
    }
    char target[PATH_MAX];
    const ssize_t length = readlink(procExe(pid).c_str(), target, sizeof target);
    return length > 0 && std::size_t(length) < sizeof target ? std::string(target, std::size_t(length))
                                                             : std::string();
}

std::optional<struct stat> statOf(const std::string& path) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Whether process @p pid runs the file at @p path (the file itself, not one
/// that only has its name in another mount namespace).
bool runsFile(uint32_t pid, const std::string& path) {
    const std::optional<struct stat> running = pid ? statOf(procExe(pid)) : std::nullopt;
    const std::optional<struct stat> expected = statOf(path);
    return running && expected && sameFile(*running, *expected);
}

bool runsFcitx5(uint32_t pid) {
    const std::string path = linkTarget(pid);
    const std::optional<struct stat> running = pid ? statOf(procExe(pid)) : std::nullopt;
    return running && path.ends_with("/fcitx5") && running->st_uid == 0 &&
           (running->st_mode & (S_IWGRP | S_IWOTH)) == 0 && runsFile(pid, path);
}

} // namespace

BusPeers::BusPeers(const std::string& self) {
    const std::string buildTree = canonical(PELKORA_BUILD_TREE);
    if (!buildTree.empty() && canonical(self).starts_with(buildTree + '/')) {
        m_buildTree = buildTree;
    }
}

bool BusPeers::runsBuildTreeProgram(uint32_t pid) const {
    const std::string path = linkTarget(pid);
    return path.starts_with(m_buildTree + '/') && runsFile(pid, path);
}

bool BusPeers::isApp(uint32_t pid) const {
    return m_buildTree.empty() ? runsFile(pid, PELKORA_INSTALLED_APP) : runsBuildTreeProgram(pid);
}

bool BusPeers::isNativeSide(uint32_t pid) const {
    if (runsFcitx5(pid)) {
        return true;
    }
    return m_buildTree.empty() ? runsFile(pid, PELKORA_INSTALLED_IBUS_ENGINE) : runsBuildTreeProgram(pid);
}

std::string BusPeers::executableOf(uint32_t pid) {
    const std::string path = linkTarget(pid);
    return path.empty() ? std::string("?") : path;
}

std::string BusPeers::ownFile() {
    Dl_info info{};
    // For the main program the loader may give argv[0], which need not be a path.
    if (dladdr(reinterpret_cast<const void*>(&BusPeers::ownFile), &info) && info.dli_fname &&
        info.dli_fname[0] == '/') {
        return canonical(info.dli_fname);
    }
    return canonical("/proc/self/exe");
}

bool AppCallers::admits(std::string_view member, const std::string& sender, const std::string& appOwner,
                        uint32_t pid, std::string& logLine) {
    logLine.clear();
    if (!onlyForApp(member) || (!sender.empty() && sender == appOwner && m_peers.isApp(pid))) {
        return true;
    }
    if (m_refused.size() >= kRememberedRefusals) {
        m_refused.clear();
    }
    if (m_refused.insert(sender).second) {
        logLine = "refused " + std::string(member) + " from " + sender + " (process " + std::to_string(pid) +
                  ", " + BusPeers::executableOf(pid) +
                  "): " + (sender == appOwner ? "not the app" : std::string("does not own ") + kAppService);
    }
    return false;
}

} // namespace pelkora::ime
