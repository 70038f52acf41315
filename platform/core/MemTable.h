#pragma once

#include "protocol/Dataset.h"

#include <QString>

namespace quellit {

// In-memory table: the columns and rows of one answer, a cursor, values read by position or by
// column name (case-insensitive). A null reads as an empty text.
class MemTable final {
  public:
    void close();                                 // drops columns and rows
    void appendDataset(protocol::Dataset&& data); // only on a closed table
    void open();                                  // cursor on the first row
    bool isOpen() const { return m_open; }

    qsizetype recordCount() const { return m_data.rowCount(); }
    bool isEmpty() const { return recordCount() == 0; }
    bool eof() const { return m_row >= recordCount(); }
    void first() { m_row = 0; }
    void next() { ++m_row; }
    qsizetype recNo() const { return m_row; }

    // Current row. An empty table reads empty; a position or name the answer lacks throws Error.
    QString field(int position) const;
    QString fieldByName(const QString& name) const;
    QString value(qsizetype row, int position) const;
    int columnIndex(const QString& name) const; // -1 when absent

    const protocol::Dataset& data() const { return m_data; }
    // Moves the rows out (a view keeping a large answer) and leaves the table closed.
    protocol::Dataset takeData();

  private:
    protocol::Dataset m_data;
    qsizetype m_row = 0;
    bool m_open = false;
};

} // namespace quellit
