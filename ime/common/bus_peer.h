#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

/// Who is at the other end of the contract. Any program on the session bus can
/// call a native side or claim a name, so each end trusts only what was built
/// with it, told apart by the executable file of the process behind the bus
/// connection (the bus daemon names the process; /proc names its executable):
///
/// - code running from the build tree it was built in trusts the programs of
///   that tree — the app, the IBus engine, and the tests, which stand in for
///   both — so a build is tested as it is without being installed;
/// - installed code trusts only the installed app and the installed IBus
///   engine.
///
/// Fcitx5 is a native side wherever the system installed it: an executable
/// called fcitx5 that belongs to root and that nobody else may change.
namespace pelkora::ime {

class BusPeers {
public:
    /// Checks made by code running from the file @p self: by default the
    /// library or executable this code was linked into.
    explicit BusPeers(const std::string& self = ownFile());

    /// Whether process @p pid runs the app.
    [[nodiscard]] bool isApp(uint32_t pid) const;
    /// Whether process @p pid runs a native side (Fcitx5 or the IBus engine).
    [[nodiscard]] bool isNativeSide(uint32_t pid) const;

    /// The executable of process @p pid, for log lines ("?" when unknown).
    [[nodiscard]] static std::string executableOf(uint32_t pid);
    /// The library or executable that holds this code.
    [[nodiscard]] static std::string ownFile();

private:
    /// Whether @p pid runs a program of the build tree this code runs from.
    [[nodiscard]] bool runsBuildTreeProgram(uint32_t pid) const;

    /// The build tree when this code runs from there; empty when installed.
    std::string m_buildTree;
};

/// Decides calls on a native side: the members only the app may call are
/// served only to the connection that owns kAppService and whose process
/// runs the app. Each refused sender is logged once.
class AppCallers {
public:
    explicit AppCallers(const std::string& self = BusPeers::ownFile())
        : m_peers(self) {}

    /// Whether @p sender may call @p member, given the current owner of
    /// kAppService (@p appOwner, "" for none) and the sender's process (@p pid,
    /// 0 when the bus daemon did not tell). On a sender's first refusal
    /// @p logLine says why; otherwise it is left empty.
    [[nodiscard]] bool admits(std::string_view member, const std::string& sender, const std::string& appOwner,
                              uint32_t pid, std::string& logLine);

private:
    BusPeers m_peers;
    std::unordered_set<std::string> m_refused;
};

} // namespace pelkora::ime
