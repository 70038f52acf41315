/*
 * Keeps one answer's dataset with a row cursor; appendDataset replaces the data and resets the
 * cursor, and close drops everything. Every read goes through value, which checks the column
 * position, while field and fieldByName read the cursor's row.
 */
#include "platform/core/MemTable.h"

#include "platform/core/Error.h"

#include <QCoreApplication>

#include <utility>

namespace quellit {

void MemTable::close() {
    m_data.clear();
    m_row = 0;
    m_open = false;
}

protocol::Dataset MemTable::takeData() {
    // The rows are moved out before close runs, so close only clears an already empty dataset and
    // the caller keeps them.
    protocol::Dataset data = std::exchange(m_data, {});
    close();
    return data;
}

void MemTable::appendDataset(protocol::Dataset&& data) {
    m_data = std::move(data);
    m_row = 0;
}

void MemTable::open() {
    m_open = true;
    m_row = 0;
}

int MemTable::columnIndex(const QString& name) const {
    const QStringList& columns = m_data.columns();
    for (int i = 0; i < columns.size(); ++i) {
        // When two columns differ only by case, the first one wins.
        if (columns[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString MemTable::value(qsizetype row, int position) const {
    // Only the column is checked here; the row goes to the dataset unchecked.
    if (position < 0 || position >= m_data.columnCount())
        throw Error(QCoreApplication::translate("MemTable", "列序号 %1 超出范围").arg(position));
    return m_data.value(row, position);
}

QString MemTable::field(int position) const {
    return value(m_row, position);
}

QString MemTable::fieldByName(const QString& name) const {
    const int i = columnIndex(name);
    if (i < 0)
        throw Error(QCoreApplication::translate("MemTable", "找不到字段“%1”").arg(name));
    return value(m_row, i);
}

} // namespace quellit
