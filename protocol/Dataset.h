#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace quellit::protocol {

// One answer table: column names and rows of texts or nulls. Cells live in one UTF-8 buffer
// with an end offset per cell, so a million readings cost little more than their text.
class Dataset final {
  public:
    Dataset() = default;
    explicit Dataset(QStringList columns) : m_columns(std::move(columns)) {}

    const QStringList& columns() const { return m_columns; }
    void setColumns(QStringList columns) { m_columns = std::move(columns); }
    int columnCount() const { return static_cast<int>(m_columns.size()); }
    qsizetype rowCount() const;

    // Cells are appended row by row, left to right; a row is complete after columnCount() cells.
    void appendCell(QByteArrayView utf8);
    void appendNull();
    void reserve(qsizetype rows, qsizetype bytes);

    bool isNull(qsizetype row, int column) const;
    QByteArrayView rawValue(qsizetype row, int column) const; // empty for null
    QString value(qsizetype row, int column) const;           // empty for null
    qsizetype cellCount() const { return static_cast<qsizetype>(m_ends.size()); }
    qsizetype byteSize() const { return m_text.size(); }

    void clear();

  private:
    static constexpr std::uint32_t NullBit = 0x80000000u;
    qsizetype cellIndex(qsizetype row, int column) const;

    QStringList m_columns;
    QByteArray m_text;
    // End offset of each cell in m_text; the high bit marks a null. Offsets above 2 GiB are
    // refused rather than wrapped.
    std::vector<std::uint32_t> m_ends;
};

using DatasetList = std::vector<Dataset>;

} // namespace quellit::protocol
