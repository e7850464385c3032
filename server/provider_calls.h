#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

/// The instant by which a provider must have answered.
using Deadline = std::chrono::steady_clock::time_point;

/// Holds every exchange with a provider to its deadline, and ends all of them
/// when the server stops. The exchanges block in an HTTP client whose only
/// thread-safe way out is to stop it from another thread: one watcher thread
/// does that at each deadline, and for every call in flight on `abortAll`.
class ProviderCalls {
public:
    enum class End { Finished, TimedOut, Aborted };

    ProviderCalls();
    ~ProviderCalls();
    ProviderCalls(const ProviderCalls&) = delete;
    ProviderCalls& operator=(const ProviderCalls&) = delete;

    /// Runs `call` on this thread. Once `deadline` passes or all calls are
    /// aborted, `stop` is called from the watcher, and again every 50 ms until
    /// `call` returns (a stop that comes before the exchange opened its
    /// connection would otherwise be lost). After `abortAll`, or once the
    /// deadline has passed, `call` is not run. Which of these ended the call:
    /// an exchange that was stopped fails, one that finished first has its answer.
    End run(Deadline deadline, const std::function<void()>& call, const std::function<void()>& stop);

    /// Stops every call in flight and every later one.
    void abortAll();

private:
    struct Call {
        Deadline deadline;
        const std::function<void()>* stop;
        bool stopped = false;
    };

    void watch();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::list<Call> m_calls;
    bool m_aborted = false;
    bool m_closing = false;
    std::thread m_watcher;
};
