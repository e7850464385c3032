#include "platform/sound_server.h"

#include "platform/audio_recorder.h"

#include <QDeadlineTimer>
#include <memory>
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

} // namespace

QByteArray soundServerDefaultInput() {
    const QDeadlineTimer deadline(1000);
    const std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
    const std::unique_ptr<pa_context, ContextDeleter> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "pelkora"));
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return {};
    }
    const auto settled = [&] {
        return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get())) ||
               pa_context_get_state(context.get()) == PA_CONTEXT_READY;
    };
    if (!iterateUntil(loop.get(), deadline, settled) ||
        pa_context_get_state(context.get()) != PA_CONTEXT_READY) {
        qCWarning(lcAudio) << "sound server not reachable; using Qt's default input";
        return {};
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
    pa_operation* operation = pa_context_get_server_info(context.get(), onServerInfo, &answer);
    if (!operation) {
        return {};
    }
    const bool answered = iterateUntil(loop.get(), deadline, [&] { return answer.done; });
    pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return answered ? answer.source : QByteArray();
}

} // namespace Platform
