/*
 * Runs submitted callables on a fixed set of threads that share one FIFO deque under m_mutex.
 * submit pushes a task and signals m_wake, and each worker waits on m_wake. A worker leaving its
 * loop decrements m_running and signals m_ended, which stop waits on.
 */
#include "task_pool.h"

TaskPool::TaskPool(int threads) {
    // Set before any thread starts, so stop can never see zero while workers are still starting.
    m_running = threads;
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { run(); });
}

TaskPool::~TaskPool() {
    stop(std::chrono::milliseconds::max());
}

void TaskPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        // A task submitted after stop is dropped without notice.
        if (m_stopping)
            return;
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

bool TaskPool::stop(std::chrono::milliseconds patience) {
    std::deque<std::function<void()>> dropped;
    bool ended = false;
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        // Pending tasks are moved out so that they are destroyed after the lock is released.
        dropped.swap(m_tasks);
        m_wake.notify_all();
        const auto allEnded = [this] {
            return m_running == 0;
        };
        // The maximum patience waits with no limit instead of going through wait_for, whose
        // deadline would overflow.
        if (patience == std::chrono::milliseconds::max())
            m_ended.wait(lock, allEnded);
        else
            m_ended.wait_for(lock, patience, allEnded);
        ended = allEnded();
    }
    for (auto& thread : m_threads) {
        if (!thread.joinable())
            continue;
        // Threads still running are detached, since destroying a joinable std::thread terminates
        // the process.
        if (ended)
            thread.join();
        else
            thread.detach();
    }
    return ended;
}

void TaskPool::run() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        if (m_stopping)
            break;
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        // Destroys the callable and its captures before the lock is taken again.
        task = nullptr;
        lock.lock();
    }
    --m_running;
    m_ended.notify_all();
}
