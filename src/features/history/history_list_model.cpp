/*
 * A QML list model of history items, with roles exposed under the names in roleNames. setItems
 * applies a new list with the narrowest signals it can: inserts for the first list; otherwise it
 * removes gone rows and inserts new ones when ids are unique and the kept rows keep their order,
 * and falls back to a reset when they do not. resetItems serves search results, re-emitting only
 * the markup roles when the rows stay the same. m_highlight, set only by resetItems, is what data
 * marks in the markup roles, and countChanged fires only when the row count changes.
 */
#include "features/history/history_list_model.h"

#include "features/history/history_search.h"

#include <QHash>

HistoryListModel::HistoryListModel(QObject* parent)
    : QAbstractListModel(parent) {}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    // Invalid and child indexes are rejected, so the row below is in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const HistoryItem& item = m_items.at(index.row());
    switch (role) {
    case ItemIdRole:
        return item.id();
    case ModeLabelRole:
        return modeLabel(item.mode());
    case TimeTextRole:
        return timeText(item.createdAt());
    case ResultTextRole:
        return item.resultText();
    case RawTextRole:
        return item.rawText();
    case ResultMarkupRole:
        return HistorySearch::highlighted(item.resultText(), m_highlight);
    case RawMarkupRole:
        return HistorySearch::highlighted(item.rawText(), m_highlight);
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryListModel::roleNames() const {
    return {{ItemIdRole, "itemId"},         {ModeLabelRole, "modeLabel"}, {TimeTextRole, "timeText"},
            {ResultTextRole, "resultText"}, {RawTextRole, "rawText"},     {ResultMarkupRole, "resultMarkup"},
            {RawMarkupRole, "rawMarkup"}};
}

// Any other mode, empty included, is labelled 口述.
QString HistoryListModel::modeLabel(const QString& mode) {
    if (mode == QLatin1String("translate")) {
        return QStringLiteral("翻译");
    }
    if (mode == QLatin1String("speak_edit")) {
        return QStringLiteral("说话编辑");
    }
    if (mode == QLatin1String("recording")) {
        return QStringLiteral("录音");
    }
    return QStringLiteral("口述");
}

QString HistoryListModel::timeText(const QDateTime& createdAt) {
    return createdAt.toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

// Rows [a,b,c] with new items [d,a,c]: removeRowsNotIn removes b, then insertAndUpdateFrom inserts
// d at row 0 and refreshes a and c if their content differs. The highlight is left as it was.
void HistoryListModel::setItems(const QList<HistoryItem>& items) {
    const qsizetype before = m_items.size();
    if (m_items.isEmpty()) {
        // The first list: every row is new, nothing to match.
        if (!items.isEmpty()) {
            beginInsertRows({}, 0, static_cast<int>(items.size() - 1));
            m_items = items;
            endInsertRows();
        }
    } else if (removeRowsNotIn(items)) {
        insertAndUpdateFrom(items);
    } else {
        beginResetModel();
        m_items = items;
        endResetModel();
    }
    if (m_items.size() != before) {
        Q_EMIT countChanged();
    }
}

void HistoryListModel::resetItems(const QList<HistoryItem>& items, const QString& highlight) {
    if (hasSameRows(items)) {
        // A search that still finds every row shown (its first character,
        // often), or its end: only the marks change. Rebuilding every card in
        // view for that took longer than a frame with 10 000 items.
        const bool marksChange = m_highlight != highlight;
        m_items = items;
        m_highlight = highlight;
        if (marksChange && !m_items.isEmpty()) {
            Q_EMIT dataChanged(index(0), index(rowCount() - 1), {ResultMarkupRole, RawMarkupRole});
        }
        return;
    }
    const qsizetype before = m_items.size();
    beginResetModel();
    m_items = items;
    m_highlight = highlight;
    endResetModel();
    if (m_items.size() != before) {
        Q_EMIT countChanged();
    }
}

// Only id, result text and raw text are compared, the fields the markup roles are built from.
bool HistoryListModel::hasSameRows(const QList<HistoryItem>& items) const {
    if (items.size() != m_items.size()) {
        return false;
    }
    for (qsizetype row = 0; row < items.size(); ++row) {
        if (items.at(row).id() != m_items.at(row).id() ||
            items.at(row).resultText() != m_items.at(row).resultText() ||
            items.at(row).rawText() != m_items.at(row).rawText()) {
            return false;
        }
    }
    return true;
}

// A linear scan; returns -1 when no row has the id.
int HistoryListModel::rowOf(const QString& id) const {
    for (qsizetype row = 0; row < m_items.size(); ++row) {
        if (m_items.at(row).id() == id) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

// Removes only the first row with the id; returns false when none has it.
bool HistoryListModel::removeItem(const QString& id) {
    for (qsizetype row = 0; row < m_items.size(); ++row) {
        if (m_items.at(row).id() == id) {
            beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
            m_items.removeAt(row);
            endRemoveRows();
            Q_EMIT countChanged();
            return true;
        }
    }
    return false;
}

bool HistoryListModel::removeRowsNotIn(const QList<HistoryItem>& target) {
    QHash<QString, qsizetype> position;
    position.reserve(target.size());
    for (qsizetype at = 0; at < target.size(); ++at) {
        // A duplicate id cannot be matched to one row, so the caller resets; nothing has been
        // changed yet.
        if (position.contains(target.at(at).id())) {
            return false;
        }
        position.insert(target.at(at).id(), at);
    }
    // Rows kept must keep their order: a row cannot move without a reset.
    qsizetype last = -1;
    for (const HistoryItem& item : std::as_const(m_items)) {
        const qsizetype at = position.value(item.id(), -1);
        if (at < 0) {
            continue;
        }
        // Rows [a,b,c] with target [c,a] put a at 1 and then c at 0, which is out of order, so
        // false is returned and the caller resets.
        if (at <= last) {
            return false;
        }
        last = at;
    }
    // Remove runs of gone rows from the bottom up, so row numbers above stay valid.
    for (qsizetype row = m_items.size() - 1; row >= 0;) {
        if (position.contains(m_items.at(row).id())) {
            --row;
            continue;
        }
        qsizetype first = row;
        while (first > 0 && !position.contains(m_items.at(first - 1).id())) {
            --first;
        }
        beginRemoveRows({}, static_cast<int>(first), static_cast<int>(row));
        m_items.remove(first, row - first + 1);
        endRemoveRows();
        row = first - 1;
    }
    return true;
}

// Expects every row to appear in @p target in the same order, as removeRowsNotIn leaves it.
// Matched rows whose content differs are replaced with a dataChanged for all roles. Each run of
// unmatched target items is inserted before the current row: rows [a,c] with target [a,b,c,d]
// insert b at 1 and then d at 3.
void HistoryListModel::insertAndUpdateFrom(const QList<HistoryItem>& target) {
    qsizetype row = 0;
    qsizetype next = 0;
    while (next < target.size()) {
        if (row < m_items.size() && m_items.at(row).id() == target.at(next).id()) {
            if (!(m_items.at(row) == target.at(next))) {
                m_items[row] = target.at(next);
                const QModelIndex changed = index(static_cast<int>(row));
                Q_EMIT dataChanged(changed, changed);
            }
            ++row;
            ++next;
            continue;
        }
        // A run of new items up to the next row both lists share.
        qsizetype end = next;
        while (end < target.size() &&
               (row == m_items.size() || target.at(end).id() != m_items.at(row).id())) {
            ++end;
        }
        const qsizetype length = end - next;
        beginInsertRows({}, static_cast<int>(row), static_cast<int>(row + length - 1));
        m_items = m_items.first(row) + target.mid(next, length) + m_items.sliced(row);
        endInsertRows();
        row += length;
        next = end;
    }
}
