#include "platform/sound_server.h"

#include "platform/audio_recorder.h"

#include <QDeadlineTimer>
#include <memory>
#include <mutex>
#include <optional>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

namespace Platform {

namespace {

struct MainloopDeleter {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextDeleter {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

/// Runs @p loop until @p done holds, or false when the deadline passes first.
template <typename Done>
bool iterateUntil(pa_mainloop* loop, const QDeadlineTimer& deadline, Done done) {
    while (!done()) {
        if (deadline.hasExpired() || pa_mainloop_prepare(loop, int(deadline.remainingTime() * 1000)) < 0 ||
            pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
            return false;
        }
    }
    return true;
}

/// One connection to the sound server, kept for every later question: a new
/// connection costs a handshake (5–20 ms on a busy machine) in front of every
/// recording, a question on an open one a single round trip. Reconnects when
/// the server went away. Callers hold m_mutex.
class Connection {
public:
    /// The default source's name; empty when the server cannot be asked by @p deadline.
    QByteArray defaultInput(const QDeadlineTimer& deadline) {
        // A connection the server has closed since is only found out by asking: ask again anew.
        const bool reused = m_context && pa_context_get_state(m_context.get()) == PA_CONTEXT_READY;
        if (std::optional<QByteArray> answer = ask(deadline)) {
            return *answer;
        }
        return reused ? ask(deadline).value_or(QByteArray()) : QByteArray();
    }

    std::mutex m_mutex;

private:
    std::optional<QByteArray> ask(const QDeadlineTimer& deadline) {
        if (!m_context || pa_context_get_state(m_context.get()) != PA_CONTEXT_READY) {
            if (!connect(deadline)) {
                return std::nullopt;
            }
        }
        struct Answer {
            QByteArray source;
            bool done = false;
        } answer;
        const auto onServerInfo = [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* out = static_cast<Answer*>(userdata);
            if (info && info->default_source_name) {
                out->source = info->default_source_name;
            }
            out->done = true;
        };
        pa_operation* operation = pa_context_get_server_info(m_context.get(), onServerInfo, &answer);
        if (!operation) {
            m_context.reset();
            return std::nullopt;
        }
        const bool answered = iterateUntil(m_loop.get(), deadline, [&] {
            return answer.done || pa_context_get_state(m_context.get()) != PA_CONTEXT_READY;
        });
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
        if (!answered || !answer.done) {
            m_context.reset();
            return std::nullopt;
        }
        return answer.source;
    }

    bool connect(const QDeadlineTimer& deadline) {
        m_context.reset();
        if (!m_loop) {
            m_loop.reset(pa_mainloop_new());
        }
        m_context.reset(pa_context_new(pa_mainloop_get_api(m_loop.get()), "pelkora"));
        if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            m_context.reset();
            return false;
        }
        const auto settled = [&] {
            return !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context.get())) ||
                   pa_context_get_state(m_context.get()) == PA_CONTEXT_READY;
        };
        if (!iterateUntil(m_loop.get(), deadline, settled) ||
            pa_context_get_state(m_context.get()) != PA_CONTEXT_READY) {
            qCWarning(lcAudio) << "sound server not reachable; using Qt's default input";
            m_context.reset();
            return false;
        }
        return true;
    }

    // Declared first, destroyed last: the context is disconnected before its loop goes.
    std::unique_ptr<pa_mainloop, MainloopDeleter> m_loop;
    std::unique_ptr<pa_context, ContextDeleter> m_context;
};

Connection& connection() {
    static Connection shared;
    return shared;
}

} // namespace

QByteArray soundServerDefaultInput() {
    const QDeadlineTimer deadline(1000);
    Connection& server = connection();
    const std::lock_guard lock(server.m_mutex);
    return server.defaultInput(deadline);
}

void connectToSoundServer() {
    (void)soundServerDefaultInput();
}

} // namespace Platform
