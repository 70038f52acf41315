/*
 * Implements the base of the grid models. The column count comes from the captions and the row
 * count from the subclass's lineCount, plus one when the trailing empty row is on. data answers
 * the display, tooltip, sort, pinned, colour and font roles by asking the subclass's cellText,
 * kind, pinned and marked. The protected helpers turn a changed column or a span of changed lines
 * into dataChanged signals.
 */
#include "platform/widgets/TableModel.h"

#include <QColor>
#include <QDateTime>
#include <QFont>

namespace quellit {

TableModel::TableModel(QObject* parent) : QAbstractTableModel(parent) {}

void TableModel::setCaptions(const QStringList& captions) {
    // With the same count only the header texts change, so a headerDataChanged keeps the views'
    // selection and scroll position; a different count changes the set of columns and needs a
    // reset.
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

void TableModel::setTrailingEmptyRow(bool on) {
    // Setting the value it already has does nothing and so causes no reset.
    if (on == m_trailingEmpty)
        return;
    beginResetModel();
    m_trailingEmpty = on;
    endResetModel();
}

TableModel::Kind TableModel::kind(int /*column*/) const {
    return Kind::Text;
}

QString TableModel::text(qsizetype line, int column) const {
    // cellText is only asked inside the lines and columns, so this guard returns an empty text for
    // everything outside them.
    if (line < 0 || line >= lineCount() || column < 0 || column >= m_captions.size())
        return {};
    return cellText(line, column);
}

QVariant TableModel::typedValue(Kind kind, QStringView text) {
    // An empty cell gives an invalid QVariant for every kind.
    if (text.isEmpty())
        return {};
    switch (kind) {
    case Kind::Number: {
        bool ok = false;
        const double value = text.toDouble(&ok);
        // Text that does not read as a number, e.g. "12a", gives an invalid QVariant, the same as
        // an empty cell.
        return ok ? QVariant(value) : QVariant();
    }
    case Kind::Time: {
        const QDateTime time =
            QDateTime::fromString(text.toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        return time.isValid() ? QVariant(time) : QVariant();
    }
    case Kind::Text:
        break;
    }
    return text.toString();
}

QVariant TableModel::sortValue(qsizetype line, int column) const {
    return typedValue(kind(column), cellText(line, column));
}

void TableModel::columnChanged(int column) {
    // With no lines nothing is signalled, since index(0, column) would not be valid.
    if (lineCount() > 0)
        emit dataChanged(index(0, column), index(int(lineCount()) - 1, column));
}

void TableModel::linesChanged(qsizetype first, qsizetype last) {
    // A reversed or out-of-range span, or a model without columns, signals nothing.
    if (first <= last && first >= 0 && last < lineCount() && columnCount() > 0)
        emit dataChanged(index(int(first), 0), index(int(last), columnCount() - 1));
}

int TableModel::rowCount(const QModelIndex& parent) const {
    // E.g. 5 lines with the trailing empty row on give 6 rows.
    return parent.isValid() ? 0 : int(lineCount()) + (m_trailingEmpty ? 1 : 0);
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_captions.size());
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    if (role == PinnedRole)
        return index.row() >= lineCount() || pinned(index.row());
    if (index.row() >= lineCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), index.column());
    case Qt::ToolTipRole: {
        // The whole text where a narrow column cuts it.
        const QString value = cellText(index.row(), index.column());
        return value.isEmpty() ? QVariant() : QVariant(value);
    }
    case SortRole:
        return sortValue(index.row(), index.column());
    case Qt::ForegroundRole:
        // A marked line is drawn in orange (255, 170, 0), and the FontRole below makes it bold.
        return marked(index.row()) ? QVariant(QColor(255, 170, 0)) : QVariant();
    case Qt::FontRole: {
        if (!marked(index.row()))
            return {};
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    default:
        return {};
    }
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
