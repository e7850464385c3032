#pragma once

#include <QAbstractListModel>
#include <QVariantList>

/// A list of maps for a Repeater, each row's map under the role "entry".
/// A new list of the same length changes the rows in place, so the items a
/// Repeater made for them (and the keyboard focus in them) stay; only a
/// different length makes them anew.
class EntryListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] const QVariantList& entries() const { return m_entries; }
    void setEntries(QVariantList entries);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    QVariantList m_entries;
};
