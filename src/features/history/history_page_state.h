#pragma once

#include "app/page_state.h"
#include "features/history/history_list_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <optional>

class HistoryProvider;

/// The history screen's state: follows the registry's history list, holds the
/// rows the screen shows, and runs refresh, swipe-delete and clear.
///
/// The rows follow each list the history list publishes: the device's items
/// as soon as they are read, the merged list when the backend has answered.
/// A reload keeps the current rows on screen until a new list is there.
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

public:
    enum class Body {
        Progress, ///< nothing to show yet while a computation is under way
        Failed,   ///< the latest computation failed
        Empty,    ///< no items
        List,     ///< the rows
    };
    Q_ENUM(Body)

    explicit HistoryPageState(QObject* parent = nullptr);

    [[nodiscard]] HistoryListModel* model() { return &m_model; }
    [[nodiscard]] Body body() const;
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] bool undoOffered() const { return m_undoable.has_value(); }

    /// Reloads the list; the current rows stay until the new list is there.
    Q_INVOKABLE void refresh();
    /// The card of @p id was swiped away: its row goes at once, then the item
    /// is deleted from the store and the list reloaded.
    Q_INVOKABLE void remove(const QString& id);
    /// Brings back the card deleted last, while undoOffered: it is stored
    /// again and the list reloaded.
    Q_INVOKABLE void undoRemove();
    /// Deletes every stored item, then reloads the list.
    Q_INVOKABLE void clear();
    /// A card's menu: puts @p text on the clipboard as it is and confirms
    /// with copied() ("已复制" and @p label). Blank text does nothing.
    Q_INVOKABLE void copy(const QString& label, const QString& text);

    void componentComplete() override;

Q_SIGNALS:
    void changed();
    void copied(const QString& message);
    /// A failure to tell in the screen's transient message.
    void message(const QString& text);

private:
    void showItemsOfProvider();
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
};
