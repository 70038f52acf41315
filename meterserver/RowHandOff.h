#pragma once

#include <QtGlobal>

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quellit::protocol {
class AnswerWriter;
}

namespace quellit::meterserver {

// The cells of some rows as the database gave them, before they become text: copying them out
// is all the database's thread has to do for a row.
class RowBatch final {
  public:
    enum Kind : std::uint8_t { Null, Integer, Real, Text };

    // A batch is handed on once it holds this many cells or text bytes: big enough that handing
    // on costs nothing per row, small enough to stay in the cache of the core that reads it.
    static constexpr qsizetype FullCells = 16 * 1024;
    static constexpr qsizetype FullTextBytes = 256 * 1024;

    void clear() {
        m_cells = 0;
        m_textSize = 0;
        m_rows = 0;
    }
    // Makes room for a row of `columns` cells: the add calls of the row then write unchecked.
    void beginRow(int columns) {
        if (m_cells + columns > m_capacity)
            grow(columns);
    }
    void addNull() { put(Null, 0); }
    void addInteger(std::int64_t value) { put(Integer, std::bit_cast<std::uint64_t>(value)); }
    void addReal(double value) { put(Real, std::bit_cast<std::uint64_t>(value)); }
    void addText(const char* utf8, qsizetype size);
    void endRow() { ++m_rows; }

    bool full() const { return m_cells >= FullCells || m_textSize >= FullTextBytes; }

    // Writes the rows, `columns` cells each, as the answer's rows.
    void writeTo(protocol::AnswerWriter& out, int columns) const;

  private:
    void put(Kind kind, std::uint64_t value) {
        m_kinds[m_cells] = kind;
        m_values[m_cells] = value;
        ++m_cells;
    }
    void grow(int columns);

    std::unique_ptr<Kind[]> m_kinds;
    // The integer, the real's bits, or the text's offset << 32 | size.
    std::unique_ptr<std::uint64_t[]> m_values;
    qsizetype m_capacity = 0;
    qsizetype m_cells = 0;
    std::unique_ptr<char[]> m_text;
    qsizetype m_textCapacity = 0;
    qsizetype m_textSize = 0;
    int m_rows = 0;
};

// Batches filled ahead of the writer at most: the helper waits once this many are ready.
inline constexpr int HandOffBatches = 4;

// Steps a long result on a helper thread while the calling thread writes the answer, so the
// database and the answer's text each get a core. `fill` runs on the helper: it adds rows to the
// batch it is given until the batch is full() and returns false once the result has no more
// rows; it is the only one to touch the database meanwhile. The batches reach the caller in
// order through a small queue. Returns once every row is written. What `fill` throws is thrown
// here after the rows before it; if writing throws (the client left), the helper is stopped and
// waited for before that error goes on, so no result is stepped for a client that is gone and
// the database connection is free again.
void handOffRows(const std::function<bool(RowBatch&)>& fill, int columns,
                 protocol::AnswerWriter& out);

} // namespace quellit::meterserver
