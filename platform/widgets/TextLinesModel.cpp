/*
 * Keeps each line as a QStringList in a vector and reports clears, appends and cell edits with the
 * model's row and dataChanged signals, so views and proxies update without a reset.
 */
#include "platform/widgets/TextLinesModel.h"

namespace quellit {

TextLinesModel::TextLinesModel(QObject* parent) : TableModel(parent) {}

void TextLinesModel::clear() {
    if (m_lines.empty())
        return;
    beginRemoveRows({}, 0, int(m_lines.size()) - 1);
    m_lines.clear();
    endRemoveRows();
}

void TextLinesModel::appendLine(const QStringList& cells) {
    // In front of the trailing empty row, which stays last.
    const int row = int(m_lines.size());
    beginInsertRows({}, row, row);
    m_lines.push_back(cells);
    endInsertRows();
}

void TextLinesModel::setCell(qsizetype line, int column, const QString& text) {
    // at() throws std::out_of_range for a line that was never appended.
    QStringList& cells = m_lines.at(size_t(line));
    while (cells.size() <= column)
        cells.append(QString());
    cells[column] = text;
    // Cells beyond the captions are stored but not signalled, since no column of the view shows
    // them.
    if (column < columnCount()) {
        const QModelIndex changed = index(int(line), column);
        emit dataChanged(changed, changed);
    }
}

QString TextLinesModel::cellText(qsizetype line, int column) const {
    // value() gives an empty text for a column the line's list never reached.
    return m_lines[size_t(line)].value(column);
}

} // namespace quellit
