#include "services/history_provider.h"

#include "services/api_client.h"
#include "services/local_store.h"

#include <QPointer>
#include <QThreadPool>
#include <utility>

namespace {

/// Frees a long list on the thread pool: freeing ten thousand items' texts
/// takes milliseconds the UI loop would miss a frame for.
void releaseOffTheUiLoop(QList<HistoryItem> items) {
    if (items.size() > 100) {
        QThreadPool::globalInstance()->start([dropped = std::move(items)] {});
    }
}

} // namespace

HistoryProvider::HistoryProvider(LocalStore& store, std::function<ApiClient&()> api, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_api(std::move(api)) {}

void HistoryProvider::load() {
    if (!m_needed) {
        m_needed = true;
        start();
    }
}

void HistoryProvider::invalidate() {
    if (m_needed) {
        start();
    }
}

void HistoryProvider::start() {
    if (!m_loading) {
        m_loading = true;
        Q_EMIT changed();
    }
    compute(++m_generation);
}

void HistoryProvider::prefetch() {
    if (!m_needed && !m_hasValue && !m_prefetching) {
        runPrefetch();
    }
}

QCoro::Task<> HistoryProvider::runPrefetch() {
    QPointer<HistoryProvider> self(this);
    m_prefetching = true;
    QList<HistoryItem> items;
    try {
        items = co_await m_store.loadHistoryAsync();
    } catch (const std::exception&) {
        // The first real computation reports it.
    }
    if (!self) {
        co_return;
    }
    m_prefetching = false;
    // A computation that has begun since publishes a fresher list itself.
    if (m_needed || m_hasValue) {
        co_return;
    }
    m_items = std::move(items);
    m_hasValue = true;
    Q_EMIT itemsChanged();
    Q_EMIT changed();
}

QCoro::Task<> HistoryProvider::compute(quint64 generation) {
    QPointer<HistoryProvider> self(this);
    ApiClient& api = m_api();
    // The device's items first, whatever the backend does.
    if (!co_await publishLocal(generation, false)) {
        co_return;
    }
    try {
        QList<HistoryItem> remote = co_await api.history();
        if (!self || generation != m_generation) {
            co_return; // superseded: the newer computation merges a newer answer
        }
        co_await m_store.mergeHistoryFromRemote(std::move(remote));
    } catch (const std::exception&) {
        // The backend's history is a bonus: without it the local items show.
    }
    if (!self || generation != m_generation) {
        co_return;
    }
    co_await publishLocal(generation, true);
}

QCoro::Task<bool> HistoryProvider::publishLocal(quint64 generation, bool last) {
    QPointer<HistoryProvider> self(this);
    std::optional<QList<HistoryItem>> items;
    QString error;
    try {
        items = co_await m_store.loadHistoryAsync();
    } catch (const std::exception& failure) {
        error = QString::fromUtf8(failure.what());
    }
    if (!self || generation != m_generation) {
        co_return false;
    }
    m_loading = !last; // so that a list published as the last is seen as such
    // The same list again (the backend brought nothing new, or did not
    // answer) is not published: a screen would compare every row with it.
    if (items && m_hasValue && !m_hasError && *items == m_items) {
        releaseOffTheUiLoop(std::move(*items));
    } else if (items) {
        releaseOffTheUiLoop(std::exchange(m_items, std::move(*items)));
        m_hasValue = true;
        m_hasError = false;
        m_error.clear();
        Q_EMIT itemsChanged();
    } else {
        m_hasError = true;
        m_error = error;
    }
    Q_EMIT changed();
    co_return true;
}
