#include "platform/widgets/GridProxy.h"

#include <QDateTime>

namespace quellit {
namespace {

bool asNumber(const QString& text, double* value) {
    bool ok = false;
    *value = text.trimmed().toDouble(&ok);
    return ok && !text.trimmed().isEmpty();
}

// The server writes times as yyyy-MM-dd hh:mm:ss, dates as yyyy-MM-dd.
bool asTime(const QString& text, QDateTime* value) {
    if (text.size() == 19)
        *value = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    else if (text.size() == 10)
        *value = QDateTime(QDate::fromString(text, QStringLiteral("yyyy-MM-dd")), QTime(0, 0));
    else
        return false;
    return value->isValid();
}

} // namespace

GridProxy::GridProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setSortLocaleAware(true);
    setDynamicSortFilter(true);
}

void GridProxy::setFilterText(const QString& text) {
    if (text == m_filter)
        return;
    m_filter = text;
    invalidateRowsFilter();
}

void GridProxy::setFilterColumnIndex(int column) {
    m_filterColumn = column;
    invalidateRowsFilter();
}

int GridProxy::compareTexts(const QString& a, const QString& b) {
    // An empty cell is no value: after every value.
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty() ? 0 : (a.isEmpty() ? 1 : -1);
    double x = 0;
    double y = 0;
    if (asNumber(a, &x) && asNumber(b, &y))
        return x < y ? -1 : (y < x ? 1 : 0);
    QDateTime s;
    QDateTime t;
    if (asTime(a, &s) && asTime(b, &t))
        return s < t ? -1 : (t < s ? 1 : 0);
    const int c = QString::localeAwareCompare(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool GridProxy::pinned(int sourceRow) const {
    const QAbstractItemModel* model = sourceModel();
    return model && model->index(sourceRow, 0).data(PinnedRole).toBool();
}

bool GridProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // The proxy turns the answer round for a descending order; pinned rows stay last either way.
    const bool leftPinned = pinned(left.row());
    const bool rightPinned = pinned(right.row());
    if (leftPinned || rightPinned) {
        if (leftPinned == rightPinned)
            return sortOrder() == Qt::AscendingOrder ? left.row() < right.row()
                                                     : left.row() > right.row();
        return rightPinned == (sortOrder() == Qt::AscendingOrder);
    }
    const QString l = left.data(Qt::DisplayRole).toString();
    const QString r = right.data(Qt::DisplayRole).toString();
    // Cells without a value go last in either order.
    if (l.isEmpty() != r.isEmpty())
        return r.isEmpty() == (sortOrder() == Qt::AscendingOrder);
    const int c = compareTexts(l, r);
    if (c != 0)
        return c < 0;
    // Equal values keep the server's order among them.
    return sortOrder() == Qt::AscendingOrder ? left.row() < right.row() : left.row() > right.row();
}

bool GridProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (m_filter.isEmpty() || pinned(sourceRow))
        return true;
    const QModelIndex cell = sourceModel()->index(sourceRow, m_filterColumn, sourceParent);
    return cell.data(Qt::DisplayRole).toString().contains(m_filter, Qt::CaseInsensitive);
}

} // namespace quellit
