#pragma once

#include "models/history_item.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

/// The history screen's rows: one per item, in the order given, with the texts
/// a card shows. A view creates delegates only for the rows it shows, so the
/// list stays cheap with thousands of items.
///
/// setItems() moves the rows to a new list with the fewest row changes it can
/// find (rows whose id went away are removed, new ids inserted, changed items
/// updated), so a view keeps its scroll position across reloads.
class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the history screen's state")

    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        ModeLabelRole,
        TimeTextRole,
        ResultTextRole,
        RawTextRole,
        /// The texts as StyledText, matches of the search marked.
        ResultMarkupRole,
        RawMarkupRole,
    };
    Q_ENUM(Role)

    explicit HistoryListModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return rowCount(); }
    [[nodiscard]] const QList<HistoryItem>& items() const { return m_items; }

    /// Makes the rows show @p items, in that order.
    void setItems(const QList<HistoryItem>& items);
    /// Makes the rows show @p items at once, without matching rows (for a
    /// new search, whose rows have little to do with the ones before), with
    /// the matches of @p highlight (HistorySearch::normalizedQuery) marked in
    /// the markup roles; empty marks nothing. When @p items are the rows
    /// shown already, only the marks change (no reset).
    void resetItems(const QList<HistoryItem>& items, const QString& highlight = {});
    /// The row of the item @p id, or -1.
    Q_INVOKABLE int rowOf(const QString& id) const;
    /// Removes the row of the item @p id; false when there is none.
    bool removeItem(const QString& id);

    /// "翻译" for "translate", "说话编辑" for "speak_edit", "录音" for a
    /// workbench "recording", "口述" for anything else.
    [[nodiscard]] static QString modeLabel(const QString& mode);
    /// The creation time in local time as "MM-dd HH:mm".
    [[nodiscard]] static QString timeText(const QDateTime& createdAt);

Q_SIGNALS:
    void countChanged();

private:
    /// Whether @p items are the rows shown, in order, with the same texts.
    [[nodiscard]] bool hasSameRows(const QList<HistoryItem>& items) const;
    /// Removes the rows whose id @p target lacks; false when ids repeat or the
    /// rows both lists share are in another order (then only a reset will do).
    bool removeRowsNotIn(const QList<HistoryItem>& target);
    /// Inserts and updates rows so that they equal @p target, whose items
    /// include every current row in the same order.
    void insertAndUpdateFrom(const QList<HistoryItem>& target);

    QList<HistoryItem> m_items;
    QString m_highlight;
};
