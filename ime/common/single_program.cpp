/*
 * Starts a program with posix_spawn and keeps its pid. start() then asks waitpid without blocking
 * whether that program still runs, and starts no other while it does.
 */
#include "single_program.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace pelkora::ime {

bool SingleProgram::running() {
    // WNOHANG returns 0 only while the child lives. A reaped pid, -1 or an error all fall through
    // and clear m_pid.
    if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0) {
        return true;
    }
    // Ended (now reaped), or reaped already by a host that reaps every child.
    m_pid = 0;
    return false;
}

bool SingleProgram::start(const std::vector<std::string>& argv) {
    if (running()) {
        return true;
    }
    if (argv.empty()) {
        return false;
    }
    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, arguments[0], nullptr, nullptr, arguments.data(), environ) != 0) {
        return false;
    }
    m_pid = pid;
    return true;
}

} // namespace pelkora::ime
