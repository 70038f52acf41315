/*
 * Sorts and filters a TableModel's rows for a grid. lessThan puts pinned rows at the end in either
 * direction, then cells without a value, compares the rest with compareValues and breaks ties by
 * source row. filterAcceptsRow matches the filter text case-insensitively in one column and always
 * keeps pinned rows. Changing the filter text or column re-runs only the row filter, not the sort.
 */
#include "platform/widgets/GridProxy.h"

#include "platform/widgets/TableModel.h"

#include <QDateTime>

namespace quellit {

GridProxy::GridProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(TableModel::SortRole);
    // Rows that are added or changed later are sorted and filtered into place without a new sort
    // call.
    setDynamicSortFilter(true);
}

void GridProxy::setFilterText(const QString& text) {
    // An unchanged text would only cost a full re-filter.
    if (text == m_filter)
        return;
    m_filter = text;
    invalidateRowsFilter();
}

void GridProxy::setFilterColumnIndex(int column) {
    m_filterColumn = column;
    invalidateRowsFilter();
}

int GridProxy::compareValues(const QVariant& a, const QVariant& b) {
    const bool aNull = !a.isValid();
    const bool bNull = !b.isValid();
    if (aNull || bNull)
        return aNull == bNull ? 0 : (aNull ? 1 : -1);
    if (a.typeId() == QMetaType::Double && b.typeId() == QMetaType::Double) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime) {
        const QDateTime s = a.toDateTime();
        const QDateTime t = b.toDateTime();
        return s < t ? -1 : (t < s ? 1 : 0);
    }
    // Mixed types, such as a Double against a string, fall back to comparing their text by the
    // locale.
    const int c = QString::localeAwareCompare(a.toString(), b.toString());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool GridProxy::pinned(int sourceRow) const {
    const QAbstractItemModel* model = sourceModel();
    return model && model->index(sourceRow, 0).data(TableModel::PinnedRole).toBool();
}

bool GridProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // The proxy turns the answer round for a descending order, so whatever must stay last in
    // either order answers by the order.
    const bool ascending = sortOrder() == Qt::AscendingOrder;
    const bool leftPinned = pinned(left.row());
    const bool rightPinned = pinned(right.row());
    if (leftPinned || rightPinned) {
        if (leftPinned == rightPinned)
            return ascending ? left.row() < right.row() : left.row() > right.row();
        // Example, ascending with only the left row pinned: rightPinned (false) == ascending
        // (true) is false, so the left row is not less and goes after. Descending, the same pair
        // returns true, the proxy reverses it, and the left row still ends up last.
        return rightPinned == ascending;
    }
    const QVariant l = left.data(sortRole());
    const QVariant r = right.data(sortRole());
    // Cells without a value go last in either order.
    if (l.isValid() != r.isValid())
        return !r.isValid() == ascending;
    const int c = compareValues(l, r);
    if (c != 0)
        return c < 0;
    // Equal values keep the server's order among them.
    return ascending ? left.row() < right.row() : left.row() > right.row();
}

bool GridProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (m_filter.isEmpty() || pinned(sourceRow))
        return true;
    // The column comes from setFilterColumnIndex and is 0 until that is called.
    const QModelIndex cell = sourceModel()->index(sourceRow, m_filterColumn, sourceParent);
    return cell.data(Qt::DisplayRole).toString().contains(m_filter, Qt::CaseInsensitive);
}

} // namespace quellit
