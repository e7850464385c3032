/*
 * Implements the shared run and copy of the text-tool screens. run asks the subclass for a job and
 * either shows its invalid-input text or hands the job to the _run coroutine; the busy flag keeps
 * runs to one at a time.
 */
#include "features/text_tool/text_tool_state.h"

#include "app/service_registry.h"
#include "services/api_client.h"
#include "services/api_errors.h"
#include "services/history_provider.h"
#include "services/ime_channel.h"
#include "services/local_store.h"

#include <QPointer>

TextToolState::TextToolState(QObject* parent)
    : PageState(parent) {}

void TextToolState::run() {
    // A run requested while one is in flight is dropped, not queued.
    if (_busy) {
        return;
    }
    std::optional<Job> job = prepare();
    if (!job) {
        _error = invalidInputMessage();
        _result.clear();
        Q_EMIT changed();
        return;
    }
    _run(std::move(*job));
}

QCoro::Task<> TextToolState::_run(Job job) {
    QPointer<TextToolState> self(this);
    _busy = true;
    _error.clear();
    _result.clear();
    Q_EMIT changed();

    try {
        ServiceRegistry& services = registry();
        QCoro::Task<QString> fetching = job.fetch(services.apiClientProvider());
        const QString result = co_await std::move(fetching);
        // A page destroyed while waiting returns at once: nothing is shown, saved or reset.
        if (!self) {
            co_return;
        }
        _result = result;
        Q_EMIT changed();
        // An empty result is shown but not saved to the history.
        if (!result.isEmpty()) {
            LocalStore& store = services.localStoreProvider();
            // Named first: the compiler mishandles temporaries inside a co_await.
            HistoryItem item = store.createLocalHistory(job.mode, job.rawText, result);
            co_await store.saveHistoryItem(std::move(item));
            if (!self) {
                co_return;
            }
            // Lets the history list reload so that it includes the new item.
            services.historyProvider().invalidate();
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        _error = describeApiError(std::current_exception());
        _result.clear();
    }
    _busy = false;
    Q_EMIT changed();
}

void TextToolState::copy() {
    _copy(_result);
}

QCoro::Task<> TextToolState::_copy(QString text) {
    QPointer<TextToolState> self(this);
    // The result goes out through the input-method channel; copied() is emitted only if the page
    // still exists.
    co_await registry().imeChannelProvider().commitText(text);
    if (self) {
        Q_EMIT self->copied();
    }
}
