/*
 * Bounds blocking provider exchanges by their deadlines. run adds each call to a shared list under
 * the mutex, wakes the watcher thread, then runs the call on the caller's own thread. The watcher
 * sleeps until the earliest deadline. It then calls stop on each overdue entry, or on every entry
 * after abortAll, and repeats every 50 ms while a stopped call has not yet returned. run removes
 * its entry afterwards and reports how the call ended.
 */
#include "provider_calls.h"

namespace {

constexpr auto kRestopInterval = std::chrono::milliseconds(50);

} // namespace

ProviderCalls::ProviderCalls()
    : m_watcher([this] { watch(); }) {}

ProviderCalls::~ProviderCalls() {
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_all();
    m_watcher.join();
}

ProviderCalls::End ProviderCalls::run(Deadline deadline, const std::function<void()>& call,
                                      const std::function<void()>& stop) {
    std::list<Call>::iterator entry;
    {
        std::lock_guard lock(m_mutex);
        if (m_aborted)
            return End::Aborted;
        if (std::chrono::steady_clock::now() >= deadline)
            return End::TimedOut;
        // A list node stays put while other entries come and go, so this iterator stays valid
        // until this thread erases it. The entry points at the caller's stop, which outlives it
        // because run erases the entry before returning.
        entry = m_calls.insert(m_calls.end(), Call{deadline, &stop});
    }
    m_wake.notify_all();
    call();
    std::lock_guard lock(m_mutex);
    const bool stopped = entry->stopped;
    m_calls.erase(entry);
    if (!stopped)
        return End::Finished;
    // When both apply, abortAll wins over the deadline.
    return m_aborted ? End::Aborted : End::TimedOut;
}

void ProviderCalls::abortAll() {
    {
        std::lock_guard lock(m_mutex);
        m_aborted = true;
    }
    m_wake.notify_all();
}

void ProviderCalls::watch() {
    std::unique_lock lock(m_mutex);
    while (!m_closing) {
        const auto now = std::chrono::steady_clock::now();
        auto wakeAt = Deadline::max();
        for (Call& call : m_calls) {
            if (m_aborted || now >= call.deadline) {
                // Stopping only shuts the client's socket down: cheap, and safe under the lock.
                (*call.stop)();
                call.stopped = true;
            }
            wakeAt = std::min(wakeAt, call.stopped ? now + kRestopInterval : call.deadline);
        }
        if (wakeAt == Deadline::max())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, wakeAt);
    }
}
