#include "platform/widgets/TableModel.h"

#include "platform/widgets/GridProxy.h"

#include <QColor>
#include <QFont>

namespace quellit {

TableModel::TableModel(QObject* parent) : QAbstractTableModel(parent) {}

void TableModel::setCaptions(const QStringList& captions) {
    if (captions.size() == m_captions.size()) {
        m_captions = captions;
        if (!captions.isEmpty())
            emit headerDataChanged(Qt::Horizontal, 0, int(captions.size()) - 1);
        return;
    }
    beginResetModel();
    m_captions = captions;
    endResetModel();
}

void TableModel::setCellText(CellText cell) {
    beginResetModel();
    m_cell = std::move(cell);
    endResetModel();
}

void TableModel::setTrailingEmptyRow(bool on) {
    if (on == m_trailingEmpty)
        return;
    beginResetModel();
    m_trailingEmpty = on;
    endResetModel();
}

void TableModel::setLineCount(qsizetype lines) {
    if (lines == m_lines)
        return;
    // The trailing empty row stays last: lines are inserted or removed in front of it.
    if (lines > m_lines) {
        beginInsertRows({}, int(m_lines), int(lines) - 1);
        m_lines = lines;
        endInsertRows();
    } else {
        beginRemoveRows({}, int(lines), int(m_lines) - 1);
        m_lines = lines;
        endRemoveRows();
    }
}

void TableModel::linesChanged(qsizetype first, qsizetype last) {
    if (m_captions.isEmpty())
        return;
    emit dataChanged(index(int(first), 0), index(int(last), int(m_captions.size()) - 1));
}

void TableModel::resetLines(qsizetype lines) {
    beginResetModel();
    m_lines = lines;
    endResetModel();
}

QString TableModel::text(qsizetype row, int column) const {
    if (row < 0 || row >= m_lines || column < 0 || column >= m_captions.size() || !m_cell)
        return {};
    return m_cell(row, column);
}

int TableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_lines) + (m_trailingEmpty ? 1 : 0);
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_captions.size());
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (index.isValid() && role == GridProxy::PinnedRole)
        return index.row() >= m_lines || (m_pinned && m_pinned(index.row()));
    if (index.isValid() && index.row() < m_lines && m_marked &&
        (role == Qt::FontRole || role == Qt::ForegroundRole) && m_marked(index.row())) {
        if (role == Qt::ForegroundRole)
            return QColor(255, 170, 0);
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const QString value = text(index.row(), index.column());
    if (role == Qt::ToolTipRole && value.isEmpty())
        return {};
    return value;
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The tooltip carries the whole caption where a narrow column cuts it.
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::ToolTipRole) &&
        section >= 0 && section < m_captions.size())
        return m_captions.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace quellit
