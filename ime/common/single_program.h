#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace pelkora::ime {

/// A program the native side starts at the app's request (the input-method
/// settings), at most one at a time: asking again while the one started last
/// still runs starts no other, however often the request comes.
class SingleProgram {
public:
    SingleProgram() = default;
    SingleProgram(const SingleProgram&) = delete;
    SingleProgram& operator=(const SingleProgram&) = delete;

    /// Starts @p argv (the first an absolute path) unless the program started
    /// last still runs. True when it runs now, false when it could not start.
    bool start(const std::vector<std::string>& argv);

private:
    /// Whether the program started last still runs (reaping it once it ended).
    bool running();

    pid_t m_pid = 0;
};

} // namespace pelkora::ime
