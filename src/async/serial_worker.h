#pragma once

#include "async/resume_context.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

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
    /// the awaiting coroutine resumes on its own thread with the job's result,
    /// or with the job's exception rethrown. Coroutines resume in the order
    /// their jobs were posted.
    template <typename Job>
    auto run(Job job);

    /// How long a caller waits for its job before it returns to its event
    /// loop (see kCallerWait); zero sends every resumption through the loop.
    static void setCallerWait(std::chrono::microseconds wait);
    static constexpr std::chrono::microseconds kCallerWait{40};

private:
    /// A job waiting in the queue; it lives in the awaiting coroutine's frame,
    /// so posting one allocates nothing.
    class Pending {
    public:
        virtual void execute() noexcept = 0;

    protected:
        ~Pending() = default;
    };

    template <typename T, typename Job>
    class Call;

    /// Whether a caller may wait for its job and go on at once: not when its
    /// thread has gone on that way for a while without a pass of its event
    /// loop, which then gets its turn (a loop of awaited writes must not hold
    /// up everything else on the UI).
    static bool mayResumeWithoutLoop();

    void post(Pending* job);
    void loop();

    /// How long an idle worker keeps looking for the next job before it sleeps.
    static constexpr std::chrono::microseconds kLinger{100};
    /// How long a thread may go on without its event loop.
    static constexpr std::chrono::milliseconds kMaxLoopless{2};
    /// The caller's wait, by default kCallerWait: a write of a few hundred
    /// bytes is done well within it, and the caller then goes on without the
    /// round trip through its event loop (two thread wake-ups). Far below
    /// anything a person would notice on the UI. Tests set it to zero to keep
    /// calls under way together.
    static std::atomic<std::chrono::microseconds::rep> s_callerWait;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Pending*> m_jobs;
    /// m_jobs.size(), readable without the mutex.
    std::atomic<size_t> m_queued{0};
    /// Calls whose coroutine has not resumed yet. Only a call that finds none
    /// before it may resume its coroutine at once: the others resume through
    /// the event loop, in order, and it must not overtake them.
    std::atomic<int> m_unresumed{0};
    bool m_stopping = false;
    std::thread m_thread;
};

template <typename T, typename Job>
class SerialWorker::Call final : private SerialWorker::Pending {
public:
    Call(SerialWorker& worker, Job job)
        : m_worker(worker)
        , m_job(std::move(job)) {}
    /// Only before it is awaited: the state of a waiting call stays put.
    Call(Call&& other) noexcept(std::is_nothrow_move_constructible_v<Job>)
        : m_worker(other.m_worker)
        , m_job(std::move(other.m_job)) {}
    Call& operator=(Call&&) = delete;

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> caller) {
        m_caller = caller;
        m_home = &threadResumeContext();
        const bool alone = m_worker.m_unresumed.fetch_add(1, std::memory_order_acq_rel) == 0;
        const bool waits =
            alone && s_callerWait.load(std::memory_order_relaxed) > 0 && mayResumeWithoutLoop();
        if (!waits) {
            m_state.store(kAbandoned, std::memory_order_relaxed);
        }
        m_worker.post(this);
        if (!waits) {
            return true;
        }
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::microseconds(s_callerWait.load(std::memory_order_relaxed));
        while (m_state.load(std::memory_order_acquire) == kWaiting) {
            if (std::chrono::steady_clock::now() >= until) {
                int waiting = kWaiting;
                if (m_state.compare_exchange_strong(waiting, kAbandoned, std::memory_order_acq_rel)) {
                    return true; // the worker resumes the coroutine through the event loop
                }
                break;
            }
            // Yielding, not spinning: on a busy machine the worker may need this core.
            std::this_thread::yield();
        }
        m_worker.m_unresumed.fetch_sub(1, std::memory_order_acq_rel);
        return false;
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
    enum : int { kWaiting, kDone, kAbandoned };

    void execute() noexcept override {
        try {
            if constexpr (std::is_void_v<T>) {
                m_job();
            } else {
                m_result.emplace(m_job());
            }
        } catch (...) {
            m_error = std::current_exception();
        }
        int waiting = kWaiting;
        if (m_state.compare_exchange_strong(waiting, kDone, std::memory_order_acq_rel)) {
            return; // the caller is still waiting, and may be gone at once: touch nothing more
        }
        QMetaObject::invokeMethod(
            m_home,
            [caller = m_caller, &unresumed = m_worker.m_unresumed] {
                unresumed.fetch_sub(1, std::memory_order_acq_rel);
                caller.resume();
            },
            Qt::QueuedConnection);
    }

    SerialWorker& m_worker;
    Job m_job;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> m_result{};
    std::exception_ptr m_error;
    std::coroutine_handle<> m_caller;
    QObject* m_home = nullptr;
    std::atomic<int> m_state{kWaiting};
};

template <typename Job>
auto SerialWorker::run(Job job) {
    return Call<std::invoke_result_t<Job&>, Job>(*this, std::move(job));
}
