#include "box_store/serial_worker.h"

QObject& threadResumeContext() {
    thread_local QObject context;
    return context;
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

void SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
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
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_queued.store(m_jobs.size(), std::memory_order_release);
        }
        job();
    }
}
