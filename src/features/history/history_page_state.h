#pragma once

#include "app/page_state.h"
#include "features/history/history_export.h"
#include "features/history/history_list_model.h"
#include "features/history/history_search.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class HistoryProvider;

/// The history screen's state: follows the registry's history list, holds the
/// rows the screen shows, and runs refresh, swipe-delete and clear.
///
/// The rows follow each list the history list publishes: the device's items
/// as soon as they are read, the merged list when the backend has answered.
/// A reload keeps the current rows on screen until a new list is there.
///
/// A search (a query, a mode, a period) narrows the rows to the items it
/// finds. The list's texts are normalized once per list and every search runs
/// on the thread pool, so a keystroke costs the UI loop only the new rows;
/// a result overtaken by a newer search is dropped.
class HistoryPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(HistoryListModel* model READ model CONSTANT)
    /// What the body shows.
    Q_PROPERTY(Body body READ body NOTIFY changed)
    /// "加载失败：" and the error, when the body shows a failure.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    /// A card was deleted within the last five seconds: 撤销 brings it back.
    Q_PROPERTY(bool undoOffered READ undoOffered NOTIFY changed)
    /// The text searched for in the raw and result texts.
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    /// The mode shown: "dictation", "translate", "speak_edit", "recording";
    /// empty for all.
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY changed)
    /// The period shown.
    Q_PROPERTY(Period period READ period WRITE setPeriod NOTIFY changed)
    /// Whether a query, a mode or a period narrows the rows.
    Q_PROPERTY(bool searching READ searching NOTIFY changed)
    /// "找到 N 条" while searching, once the rows show the search's result.
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    /// An export is being written.
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportChanged)
    /// The share of the export's items written, 0 to 1.
    Q_PROPERTY(double exportProgress READ exportProgress NOTIFY exportChanged)
    /// Why the last export failed; empty when it did not.
    Q_PROPERTY(QString exportError READ exportError NOTIFY exportChanged)

public:
    enum class Body {
        Progress, ///< nothing to show yet while a computation is under way
        Failed,   ///< the latest computation failed
        Empty,    ///< no items
        List,     ///< the rows
        NoMatch,  ///< items, but the search finds none of them
    };
    Q_ENUM(Body)

    enum class Period {
        All = int(HistorySearch::Period::All),
        Today = int(HistorySearch::Period::Today),
        Week = int(HistorySearch::Period::Week),
        Month = int(HistorySearch::Period::Month),
    };
    Q_ENUM(Period)

    explicit HistoryPageState(QObject* parent = nullptr);

    [[nodiscard]] HistoryListModel* model() { return &m_model; }
    [[nodiscard]] Body body() const;
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] bool undoOffered() const { return m_undoable.has_value(); }
    [[nodiscard]] const QString& query() const { return m_query; }
    [[nodiscard]] const QString& mode() const { return m_mode; }
    [[nodiscard]] Period period() const { return m_period; }
    [[nodiscard]] bool searching() const { return filter().isActive(); }
    [[nodiscard]] QString countText() const;
    /// The search as it stands, its period counted back from now.
    [[nodiscard]] HistoryFilter filter() const;

    [[nodiscard]] bool exporting() const { return m_exportTotal > 0; }
    [[nodiscard]] double exportProgress() const;
    [[nodiscard]] const QString& exportError() const { return m_exportError; }

    void setQuery(const QString& query);
    void setMode(const QString& mode);
    void setPeriod(Period period);

    /// Reloads the list; the current rows stay until the new list is there.
    Q_INVOKABLE void refresh();
    /// The card of @p id was swiped away: its row goes at once, then the item
    /// is deleted from the store and the list reloaded.
    Q_INVOKABLE void remove(const QString& id);
    /// Brings back the card deleted last, while undoOffered: it is stored
    /// again and the list reloaded.
    Q_INVOKABLE void undoRemove();
    /// How long a deleted card can be brought back (five seconds unless a
    /// test passes a shorter time); applies from the next deletion on.
    void setUndoWindow(std::chrono::milliseconds window) { m_undoTimer.setInterval(window); }
    /// Deletes every stored item, then reloads the list.
    Q_INVOKABLE void clear();
    /// A card's menu: puts @p text on the clipboard as it is and confirms
    /// with copied() ("已复制" and @p label). Blank text does nothing.
    Q_INVOKABLE void copy(const QString& label, const QString& text);

    /// "导出…": asks where to save, then writes the rows shown (what the
    /// search finds, or every item) in the format named @p formatName ("md",
    /// "txt", "csv", "json") off the UI loop, confirming with exported().
    Q_INVOKABLE void exportAs(const QString& formatName);

    void componentComplete() override;

Q_SIGNALS:
    void changed();
    void copied(const QString& message);
    /// A failure to tell in the screen's transient message.
    void message(const QString& text);
    /// The rows are about to show a search's result in place of every item.
    void searchStarting();
    /// The rows show every item again after a search: the view goes back to
    /// where it was before the search began.
    void searchEnded();
    void exportChanged();
    /// An export was written; @p message is the confirmation to show.
    void exported(const QString& message);

private:
    void showItemsOfProvider();
    /// Shows the provider's current list again, less the cards being deleted
    /// (through the search when there is one).
    void showVisibleItems();
    /// The provider's items, less those being deleted.
    [[nodiscard]] QList<HistoryItem> visibleItems() const;
    /// Shows what the current search finds (all items when none).
    QCoro::Task<> applySearch();
    QCoro::Task<> _export(HistoryExport::Format format);
    QCoro::Task<> _remove(QString id);
    QCoro::Task<> _clear();
    QCoro::Task<> _restore(HistoryItem item);

    HistoryListModel m_model;
    QPointer<HistoryProvider> m_provider;
    /// Swiped-away ids whose deletion has not finished yet: kept off the rows
    /// even when a list computed before the deletion arrives meanwhile.
    QSet<QString> m_deleting;
    /// The card deleted last, while it can still be brought back.
    std::optional<HistoryItem> m_undoable;
    QTimer m_undoTimer;

    QString m_query;
    QString m_mode;
    Period m_period = Period::All;
    /// The normalized texts of the provider's current list; made by the
    /// first search over it.
    std::shared_ptr<const HistorySearch::Index> m_index;
    /// Counts searches started, so that only the latest one shows.
    quint64 m_searchTicket = 0;
    /// The search whose result the rows show; none: all items.
    std::optional<HistoryFilter> m_shown;

    /// Items in the export being written; 0 when none is.
    qsizetype m_exportTotal = 0;
    /// Items written so far, counted by the writing thread.
    std::shared_ptr<std::atomic<qsizetype>> m_exportDone;
    QTimer m_exportTick;
    QString m_exportError;
};
