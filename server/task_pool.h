#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/// A fixed number of threads that run submitted tasks in order of arrival.
/// Tasks beyond the number of threads wait their turn.
class TaskPool {
public:
    explicit TaskPool(int threads);
    /// Stops (waiting as long as it takes) unless `stop` already did.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void submit(std::function<void()> task);

    /// Drops the tasks still waiting and waits up to `patience` for the running
    /// ones. False if some were still running: their threads are then left to
    /// the process's exit, which must come next.
    bool stop(std::chrono::milliseconds patience);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_ended;
    std::deque<std::function<void()>> m_tasks;
    int m_running = 0; // threads that have not returned yet
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
