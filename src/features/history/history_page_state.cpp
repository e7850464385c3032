#include "features/history/history_page_state.h"

#include "app/service_registry.h"
#include "services/api_errors.h"
#include "services/history_provider.h"
#include "services/local_store.h"

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>

namespace {
/// How long a deleted card can be brought back.
constexpr int kUndoMs = 5000;
} // namespace

HistoryPageState::HistoryPageState(QObject* parent)
    : PageState(parent) {
    m_undoTimer.setSingleShot(true);
    m_undoTimer.setInterval(kUndoMs);
    connect(&m_undoTimer, &QTimer::timeout, this, [this] {
        m_undoable.reset();
        Q_EMIT changed();
    });
}

void HistoryPageState::componentComplete() {
    m_provider = &registry().historyProvider();
    connect(m_provider, &HistoryProvider::itemsChanged, this, &HistoryPageState::showItemsOfProvider);
    connect(m_provider, &HistoryProvider::changed, this, &HistoryPageState::changed);
    // A list cached from an earlier visit (or read ahead) shows at once, even
    // while it is being recomputed.
    showItemsOfProvider();
    m_provider->load();
    Q_EMIT changed();
}

HistoryPageState::Body HistoryPageState::body() const {
    if (!m_provider) {
        return Body::Progress;
    }
    if (m_provider->hasError()) {
        return Body::Failed;
    }
    if (m_model.count() > 0) {
        return Body::List;
    }
    // The spinner only while there is nothing to show yet.
    return m_provider->hasValue() && !m_provider->loading() ? Body::Empty : Body::Progress;
}

QString HistoryPageState::errorText() const {
    if (!m_provider || !m_provider->hasError()) {
        return {};
    }
    return QStringLiteral("加载失败：") + m_provider->error();
}

void HistoryPageState::showItemsOfProvider() {
    if (m_deleting.isEmpty()) {
        m_model.setItems(m_provider->items());
        return;
    }
    QList<HistoryItem> items;
    items.reserve(m_provider->items().size());
    for (const HistoryItem& item : m_provider->items()) {
        if (!m_deleting.contains(item.id())) {
            items.append(item);
        }
    }
    m_model.setItems(items);
}

void HistoryPageState::refresh() {
    registry().historyProvider().invalidate();
}

void HistoryPageState::remove(const QString& id) {
    const auto& items = m_model.items();
    const auto card =
        std::find_if(items.begin(), items.end(), [&id](const HistoryItem& item) { return item.id() == id; });
    if (card != items.end()) {
        m_undoable = *card;
        m_undoTimer.start();
    }
    m_deleting.insert(id);
    m_model.removeItem(id);
    Q_EMIT changed();
    _remove(id);
}

void HistoryPageState::undoRemove() {
    if (!m_undoable) {
        return;
    }
    HistoryItem item = *std::exchange(m_undoable, std::nullopt);
    m_undoTimer.stop();
    m_deleting.remove(item.id());
    Q_EMIT changed();
    _restore(std::move(item));
}

QCoro::Task<> HistoryPageState::_restore(HistoryItem item) {
    QPointer<HistoryPageState> self(this);
    // Queued behind the deletion on the store's worker: it lands after it.
    try {
        co_await registry().localStoreProvider().saveHistoryItem(std::move(item));
    } catch (const std::exception&) {
        if (self) {
            Q_EMIT message(describeApiError(std::current_exception()));
        }
        co_return;
    }
    if (self) {
        registry().historyProvider().invalidate();
    }
}

QCoro::Task<> HistoryPageState::_remove(QString id) {
    QPointer<HistoryPageState> self(this);
    bool deleted = false;
    try {
        co_await registry().localStoreProvider().deleteHistoryItem(id);
        deleted = true;
    } catch (const std::exception&) {
        // No message and no reload: the card stays away until the next reload.
    }
    if (!self) {
        co_return;
    }
    m_deleting.remove(id);
    // The reload starts now, so every list published from here on was computed
    // after the deletion.
    if (deleted) {
        registry().historyProvider().invalidate();
    }
}

void HistoryPageState::copy(const QString& label, const QString& text) {
    if (text.trimmed().isEmpty()) {
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    Q_EMIT copied(QStringLiteral("已复制") + label);
}

void HistoryPageState::clear() {
    _clear();
}

QCoro::Task<> HistoryPageState::_clear() {
    QPointer<HistoryPageState> self(this);
    try {
        co_await registry().localStoreProvider().clearHistory();
    } catch (const std::exception&) {
        co_return; // no message and no reload
    }
    if (self) {
        registry().historyProvider().invalidate();
    }
}
