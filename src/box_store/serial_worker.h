#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

/// The calling thread's own receiver for queued resumptions: a coroutine that
/// awaited work elsewhere continues on the thread (and loop) it came from.
QObject& threadResumeContext();

/// Runs jobs one at a time, in the order they were posted, on its own thread.
/// Each box has one: its file work stays in call order and off the UI loop.
class SerialWorker {
public:
    SerialWorker();
    /// Runs whatever is still queued, then stops the thread.
    ~SerialWorker();

    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    /// Awaitable: runs @p job on the worker after everything posted before it;
    /// the awaiting coroutine resumes on its own thread's event loop with the
    /// job's result, or with the job's exception rethrown.
    template <typename Job>
    auto run(Job job);

private:
    template <typename T, typename Job>
    class Call;

    void post(std::function<void()> job);
    void loop();

    /// How long an idle worker keeps looking for the next job before it sleeps.
    static constexpr std::chrono::microseconds kLinger{100};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    /// m_jobs.size(), readable without the mutex.
    std::atomic<size_t> m_queued{0};
    bool m_stopping = false;
    std::thread m_thread;
};

template <typename T, typename Job>
class SerialWorker::Call {
public:
    Call(SerialWorker& worker, Job job)
        : m_worker(worker)
        , m_job(std::move(job)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> caller) {
        QObject* home = &threadResumeContext();
        m_worker.post([this, caller, home] {
            try {
                if constexpr (std::is_void_v<T>) {
                    m_job();
                } else {
                    m_result.emplace(m_job());
                }
            } catch (...) {
                m_error = std::current_exception();
            }
            QMetaObject::invokeMethod(
                home, [caller] { caller.resume(); }, Qt::QueuedConnection);
        });
    }

    T await_resume() {
        if (m_error) {
            std::rethrow_exception(m_error);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*m_result);
        }
    }

private:
    SerialWorker& m_worker;
    Job m_job;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> m_result{};
    std::exception_ptr m_error;
};

template <typename Job>
auto SerialWorker::run(Job job) {
    return Call<std::invoke_result_t<Job&>, Job>(*this, std::move(job));
}
