#pragma once

#include "app/page_state.h"
#include "features/history/history_list_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>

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

    /// Reloads the list; the current rows stay until the new list is there.
    Q_INVOKABLE void refresh();
    /// The card of @p id was swiped away: its row goes at once, then the item
    /// is deleted from the store and the list reloaded.
    Q_INVOKABLE void remove(const QString& id);
    /// Deletes every stored item, then reloads the list.
    Q_INVOKABLE void clear();
    /// A card's menu: puts @p text on the clipboard as it is and confirms
    /// with copied() ("已复制" and @p label). Blank text does nothing.
    Q_INVOKABLE void copy(const QString& label, const QString& text);

    void componentComplete() override;

Q_SIGNALS:
    void changed();
    void copied(const QString& message);

private:
    void showItemsOfProvider();
    QCoro::Task<> _remove(QString id);
    QCoro::Task<> _clear();

    HistoryListModel m_model;
    QPointer<HistoryProvider> m_provider;
    /// Swiped-away ids whose deletion has not finished yet: kept off the rows
    /// even when a list computed before the deletion arrives meanwhile.
    QSet<QString> m_deleting;
};
