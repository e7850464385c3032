#include "async/serial_worker.h"

std::atomic<std::chrono::microseconds::rep> SerialWorker::s_callerWait{kCallerWait.count()};

void SerialWorker::setCallerWait(std::chrono::microseconds wait) {
    s_callerWait.store(wait.count(), std::memory_order_relaxed);
}

bool SerialWorker::mayResumeWithoutLoop() {
    // Since when the thread has gone on without its event loop; none while a
    // marker posted to the loop is still undelivered.
    thread_local std::optional<std::chrono::steady_clock::time_point> since;
    const auto now = std::chrono::steady_clock::now();
    if (!since) {
        since = now;
        QMetaObject::invokeMethod(
            &threadResumeContext(), [] { since.reset(); }, Qt::QueuedConnection);
        return true;
    }
    return now - *since < kMaxLoopless;
}

SerialWorker::SerialWorker()
    : m_thread([this] { loop(); }) {}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialWorker::post(Pending* job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(job);
        m_queued.store(m_jobs.size(), std::memory_order_release);
    }
    m_wake.notify_one();
}

void SerialWorker::loop() {
    for (;;) {
        // A caller that awaits one write before making the next posts it a few
        // microseconds after the last one completed: looking for it a little
        // while saves two thread wake-ups per write.
        const auto until = std::chrono::steady_clock::now() + kLinger;
        while (m_queued.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        Pending* job = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) {
                return;
            }
            job = m_jobs.front();
            m_jobs.pop_front();
            m_queued.store(m_jobs.size(), std::memory_order_release);
        }
        job->execute();
    }
}
