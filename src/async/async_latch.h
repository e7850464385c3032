#pragma once

#include "async/resume_context.h"

#include <QObject>
#include <coroutine>
#include <vector>

/// A one-shot event on one thread's event loop: coroutines that await it
/// before it is set resume (queued, in the order they came) once it is set;
/// after that, awaiting it completes at once.
class AsyncLatch {
public:
    [[nodiscard]] bool isSet() const { return m_set; }

    void set() {
        m_set = true;
        for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {})) {
            QMetaObject::invokeMethod(
                &threadResumeContext(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    auto operator co_await() {
        struct Awaiter {
            AsyncLatch& latch;
            bool await_ready() const noexcept { return latch.m_set; }
            void await_suspend(std::coroutine_handle<> waiter) { latch.m_waiters.push_back(waiter); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

private:
    bool m_set = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};
