/*
 * Wraps a QVariantList as a one-role list model for QML, with each row's value under the role
 * named "entry". setEntries decides between a full reset and per-row dataChanged signals by
 * comparing lengths, and rowCount and data read the same m_entries.
 */
#include "features/local_models/entry_list_model.h"

namespace {

// The single role that data() answers and roleNames() exposes; any other role gets an empty
// QVariant.
constexpr int kEntryRole = Qt::UserRole + 1;

} // namespace

void EntryListModel::setEntries(QVariantList entries) {
    // A different length resets the whole model, so a view drops and recreates every item, even
    // rows that did not change.
    if (entries.size() != m_entries.size()) {
        beginResetModel();
        m_entries = std::move(entries);
        endResetModel();
        return;
    }
    // With the same length, rows are compared one by one: old [a, b, c] and new [a, x, c] emit
    // dataChanged for row 1 only, and equal lists emit nothing.
    for (qsizetype row = 0; row < entries.size(); ++row) {
        if (entries[row] != m_entries[row]) {
            m_entries[row] = entries[row];
            Q_EMIT dataChanged(index(int(row)), index(int(row)), {kEntryRole});
        }
    }
}

int EntryListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invalid root index has children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const {
    // Rows past the end and every role other than kEntryRole yield an invalid QVariant.
    if (!index.isValid() || index.row() >= m_entries.size() || role != kEntryRole) {
        return {};
    }
    return m_entries[index.row()];
}

QHash<int, QByteArray> EntryListModel::roleNames() const {
    return {{kEntryRole, "entry"}};
}
