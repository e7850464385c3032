#include "services/history_provider.h"

#include "app/service_registry.h"
#include "services/api_client.h"
#include "services/local_store.h"

#include <QPointer>

HistoryProvider::HistoryProvider(ServiceRegistry& registry, QObject* parent)
    : QObject(parent)
    , m_registry(registry) {}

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

QCoro::Task<> HistoryProvider::compute(quint64 generation) {
    QPointer<HistoryProvider> self(this);
    LocalStore& store = m_registry.localStoreProvider();
    ApiClient& api = m_registry.apiClientProvider();
    try {
        QList<HistoryItem> remote = co_await api.history();
        if (!self || generation != m_generation) {
            co_return; // superseded: the newer computation merges a newer answer
        }
        co_await store.mergeHistoryFromRemote(std::move(remote));
    } catch (const std::exception&) {
        // The backend's history is a bonus: without it the local items show.
    }
    if (!self || generation != m_generation) {
        co_return;
    }
    try {
        m_items = store.loadHistory();
        m_hasValue = true;
        m_hasError = false;
        m_error.clear();
    } catch (const std::exception& error) {
        m_hasError = true;
        m_error = QString::fromUtf8(error.what());
    }
    m_loading = false;
    Q_EMIT changed();
}
