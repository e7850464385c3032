/*
 * Drives the history screen: it takes each list the registry's history provider publishes, drops
 * the ids whose deletion is still running, and hands the rest to the row model, either directly or
 * through a search run on the thread pool. Each search carries a ticket, so a result overtaken by
 * a newer search or list is thrown away. m_index caches the normalized texts of the current list
 * and is dropped whenever the provider publishes. A swiped card leaves the rows at once and stays
 * undoable until the single-shot timer fires. An export copies the rows and asks for a path, then
 * writes off the UI thread while a timer re-emits the progress.
 */
#include "features/history/history_page_state.h"

#include "app/service_registry.h"
#include "platform/save_file_dialog.h"
#include "services/api_errors.h"
#include "services/export_file.h"
#include "services/history_provider.h"
#include "services/local_store.h"

#include <QClipboard>
#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QGuiApplication>
#include <QtConcurrent>
#include <algorithm>

namespace {
/// How long a deleted card can be brought back.
constexpr std::chrono::milliseconds kUndoWindow{5000};

/// How often the export's progress is shown again.
constexpr int kExportTickMs = 100;

// The file-type label shown in the save dialog; a value outside the four formats gets an empty
// label.
QString formatLabel(HistoryExport::Format format) {
    switch (format) {
    case HistoryExport::Format::Markdown:
        return QStringLiteral("Markdown 文档");
    case HistoryExport::Format::PlainText:
        return QStringLiteral("纯文本");
    case HistoryExport::Format::Csv:
        return QStringLiteral("CSV 表格");
    case HistoryExport::Format::Json:
        return QStringLiteral("JSON");
    }
    return {};
}

} // namespace

HistoryPageState::HistoryPageState(QObject* parent)
    : PageState(parent) {
    // One shot per deletion: on timeout the card can no longer be brought back, so undoOffered
    // turns false.
    m_undoTimer.setSingleShot(true);
    m_undoTimer.setInterval(kUndoWindow);
    connect(&m_undoTimer, &QTimer::timeout, this, [this] {
        m_undoable.reset();
        Q_EMIT changed();
    });
    // The tick only re-emits exportChanged, so QML reads exportProgress again from the counter the
    // writing thread updates.
    m_exportTick.setInterval(kExportTickMs);
    connect(&m_exportTick, &QTimer::timeout, this, &HistoryPageState::exportChanged);
}

// Setters called before this point find no provider and skip the search, so the search is first
// applied by the showItemsOfProvider call here.
void HistoryPageState::componentComplete() {
    m_provider = &registry().historyProvider();
    connect(m_provider, &HistoryProvider::itemsChanged, this, &HistoryPageState::showItemsOfProvider);
    connect(m_provider, &HistoryProvider::changed, this, &HistoryPageState::changed);
    // A list cached from an earlier visit (or read ahead) shows at once, even
    // while it is being recomputed.
    showItemsOfProvider();
    // The load starts only after the cached list is on screen.
    m_provider->load();
    Q_EMIT changed();
}

// Checks go in order: an error wins even over rows already shown, then rows, then NoMatch. For
// example, with provider items, an active search and zero results, the body is NoMatch.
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
    if (m_shown && !m_provider->items().isEmpty()) {
        return Body::NoMatch;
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

// Stays empty while a search is set but its first result has not arrived, because m_shown is only
// set when a result is applied.
QString HistoryPageState::countText() const {
    return m_shown ? QStringLiteral("找到 %1 条").arg(m_model.count()) : QString();
}

// The period is turned into an instant on every call. Today and the longer periods start at a
// local midnight, so two calls on the same day compare equal.
HistoryFilter HistoryPageState::filter() const {
    return HistoryFilter{
        m_query, m_mode,
        HistorySearch::sinceMicros(HistorySearch::Period(m_period), QDateTime::currentDateTime())};
}

// An equal value does nothing. Any other value emits changed first and then starts a new search;
// the same holds for the mode and the period setters.
void HistoryPageState::setQuery(const QString& query) {
    if (query == m_query) {
        return;
    }
    m_query = query;
    Q_EMIT changed();
    applySearch();
}

void HistoryPageState::setMode(const QString& mode) {
    if (mode == m_mode) {
        return;
    }
    m_mode = mode;
    Q_EMIT changed();
    applySearch();
}

void HistoryPageState::setPeriod(Period period) {
    if (period == m_period) {
        return;
    }
    m_period = period;
    Q_EMIT changed();
    applySearch();
}

// Expects m_provider to be set. With nothing being deleted, the provider's list is returned as it
// is.
QList<HistoryItem> HistoryPageState::visibleItems() const {
    if (m_deleting.isEmpty()) {
        return m_provider->items();
    }
    QList<HistoryItem> items;
    items.reserve(m_provider->items().size());
    for (const HistoryItem& item : m_provider->items()) {
        if (!m_deleting.contains(item.id())) {
            items.append(item);
        }
    }
    return items;
}

void HistoryPageState::showItemsOfProvider() {
    // The cached index was built over the previous list, so it must not serve the new one.
    m_index.reset();
    showVisibleItems();
}

void HistoryPageState::showVisibleItems() {
    if (!searching()) {
        // No search: the rows follow the list with the fewest changes.
        m_model.setItems(visibleItems());
        return;
    }
    applySearch();
}

QCoro::Task<> HistoryPageState::applySearch() {
    if (!m_provider) {
        co_return; // not shown yet: the first list applies the search
    }
    // The ticket is bumped before any early return, so clearing the search also cancels a search
    // still running.
    const quint64 ticket = ++m_searchTicket;
    const HistoryFilter filter = this->filter();
    if (!filter.isActive()) {
        // Only when a search result was on screen: the rows go back to every item, with no marks.
        if (m_shown) {
            m_shown.reset();
            m_model.resetItems(visibleItems());
            Q_EMIT changed();
            Q_EMIT searchEnded();
        }
        co_return;
    }
    QPointer<HistoryPageState> self(this);
    std::shared_ptr<const HistorySearch::Index> index = m_index;
    // With a cached index the worker needs no items; otherwise it gets a copy of the provider's
    // list and builds the index itself.
    QList<HistoryItem> source = index ? QList<HistoryItem>() : m_provider->items();
    auto found = QtConcurrent::run([index, source = std::move(source), filter]() mutable {
        if (!index) {
            index = std::make_shared<const HistorySearch::Index>(std::move(source));
        }
        // The index is handed back with the result so that the UI thread can cache it for the next
        // keystroke.
        return std::make_pair(index, index->select(filter));
    });
    auto [built, selected] = co_await found;
    if (!self || ticket != m_searchTicket) {
        co_return; // a newer search or list overtook this one
    }
    m_index = std::move(built);
    // The index may hold items whose deletion began after it was built, so those are filtered out
    // here.
    if (!m_deleting.isEmpty()) {
        selected.removeIf([this](const HistoryItem& item) { return m_deleting.contains(item.id()); });
    }
    // For example, a reload during an unchanged query goes through setItems, which keeps the
    // scroll position. A different filter resets the rows with new marks, and searchStarting is
    // emitted only when going from every item to a search.
    if (m_shown == filter) {
        // The same search over a reloaded list: the view keeps its place.
        m_model.setItems(selected);
    } else {
        if (!m_shown) {
            Q_EMIT searchStarting();
        }
        m_model.resetItems(selected, HistorySearch::normalizedQuery(filter.query));
        m_shown = filter;
    }
    Q_EMIT changed();
}

double HistoryPageState::exportProgress() const {
    if (m_exportTotal <= 0 || !m_exportDone) {
        return 0;
    }
    // For example, 250 of 1000 written gives 0.25. The clamp keeps the value at 1 if the counter
    // runs past the total.
    return std::min(1.0, double(m_exportDone->load()) / double(m_exportTotal));
}

void HistoryPageState::exportAs(const QString& formatName) {
    const std::optional<HistoryExport::Format> format = HistoryExport::formatNamed(formatName);
    // An unknown format name, or a request made while an export is still running, is ignored.
    if (format && !exporting()) {
        _export(*format);
    }
}

QCoro::Task<> HistoryPageState::_export(HistoryExport::Format format) {
    QPointer<HistoryPageState> self(this);
    // What the rows show now, whatever the list does while the dialog is open.
    const QList<HistoryItem> items = m_model.items();
    const SaveRequest request{QStringLiteral("导出历史记录"),
                              HistoryExport::suggestedFileName(format, QDate::currentDate()),
                              formatLabel(format), HistoryExport::extension(format)};
    std::optional<QString> path;
    try {
        // The dialog can throw. The error is stored only if this object still exists.
        path = co_await registry().saveFileDialogProvider().chooseSavePath(this, request);
    } catch (const std::exception& error) {
        if (self) {
            m_exportError = QStringLiteral("无法打开保存对话框：") + QString::fromUtf8(error.what());
            Q_EMIT exportChanged();
        }
        co_return;
    }
    // A cancelled dialog changes nothing, so exporting stays false.
    if (!self || !path) {
        co_return;
    }
    m_exportError.clear();
    // At least 1, so that exporting() is true even while zero rows are written.
    m_exportTotal = std::max<qsizetype>(1, items.size());
    // Each export gets its own counter. It is shared with the worker, so it outlives a destroyed
    // page.
    m_exportDone = std::make_shared<std::atomic<qsizetype>>(0);
    m_exportTick.start();
    Q_EMIT exportChanged();

    auto done = m_exportDone;
    const QString target = *path;
    std::function<QByteArray()> render = [items, format, done] {
        // The progress callback refers to the copy of done held by the outer lambda, which lives
        // as long as render runs.
        return HistoryExport::render(items, format, [&done](qsizetype written) { done->store(written); });
    };
    // An empty error string means the file was written.
    const QString error = co_await ExportFile::writeOffThread(target, std::move(render));
    if (!self) {
        co_return;
    }
    m_exportTick.stop();
    // A total of 0 ends exporting().
    m_exportTotal = 0;
    m_exportError = error;
    Q_EMIT exportChanged();
    if (error.isEmpty()) {
        Q_EMIT exported(
            QStringLiteral("已导出 %1 条到 %2").arg(items.size()).arg(QFileInfo(target).fileName()));
    }
}

void HistoryPageState::refresh() {
    // Only invalidates the provider. The new list arrives through itemsChanged, and the current
    // rows stay until then.
    registry().historyProvider().invalidate();
}

void HistoryPageState::remove(const QString& id) {
    const auto& items = m_model.items();
    const auto card =
        std::find_if(items.begin(), items.end(), [&id](const HistoryItem& item) { return item.id() == id; });
    // Only a card in the current rows becomes undoable, and it replaces any earlier one and
    // restarts the window. The id is kept off the rows even when no such card is found.
    if (card != items.end()) {
        m_undoable = *card;
        m_undoTimer.start();
    }
    m_deleting.insert(id);
    m_model.removeItem(id);
    Q_EMIT changed();
    // Started without waiting for it: the row is already gone.
    _remove(id);
}

void HistoryPageState::undoRemove() {
    if (!m_undoable) {
        return;
    }
    HistoryItem item = *std::exchange(m_undoable, std::nullopt);
    m_undoTimer.stop();
    // With the id no longer excluded, the card reappears if the provider's list still holds it;
    // otherwise it comes back with the reload that follows the restore.
    m_deleting.remove(item.id());
    // The card comes back from the list the provider holds now: when that list
    // was never replaced since the deletion (undone before its reload), every
    // later reload reads the same items and publishes nothing.
    showVisibleItems();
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
            // A failed restore is reported; the card then stays away until a reload brings it
            // back.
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
    // The id is released even after a failed deletion.
    m_deleting.remove(id);
    // The reload starts now, so every list published from here on was computed
    // after the deletion.
    if (deleted) {
        // Only a real deletion triggers a reload.
        registry().historyProvider().invalidate();
    }
}

void HistoryPageState::copy(const QString& label, const QString& text) {
    // The blank check trims, but the text copied is the original, untrimmed one.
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
        // A failure is ignored, and the rows stay as they are.
        co_await registry().localStoreProvider().clearHistory();
    } catch (const std::exception&) {
        co_return; // no message and no reload
    }
    if (self) {
        registry().historyProvider().invalidate();
    }
}
