/*
 * Stores an answer table as one UTF-8 byte buffer plus one cumulative end offset per cell, filled
 * row by row through appendCell and appendNull. A null cell records the current end with the high
 * bit set, so it takes no bytes and the next cell still starts where the previous one ended.
 * Readers turn (row, column) into a flat index through cellIndex, and isNull and rawValue treat an
 * out-of-range position as null.
 */
#include "protocol/Dataset.h"

#include <cstring>
#include <stdexcept>

namespace quellit::protocol {

qsizetype Dataset::rowCount() const {
    // Integer division leaves out a trailing partial row: 7 cells over 3 columns gives 2 rows.
    // With no columns the answer is 0, so there is no division by zero.
    return m_columns.isEmpty() ? 0 : cellCount() / columnCount();
}

void Dataset::appendCell(QByteArrayView utf8) {
    const qsizetype old = m_text.size();
    // An end that reached the null bit could not be told from a null marker; for example, an end
    // of exactly 2^31 would read back as a null at offset 0.
    if (old + utf8.size() >= qsizetype(NullBit))
        throw std::length_error("answer larger than 2 GiB");
    // resize() grows geometrically and skips the general insert path of append().
    m_text.resize(old + utf8.size());
    // An empty cell copies nothing, and its end equals the previous end, which gives a zero-length
    // view.
    if (!utf8.isEmpty())
        std::memcpy(m_text.data() + old, utf8.data(), size_t(utf8.size()));
    m_ends.push_back(static_cast<std::uint32_t>(m_text.size()));
}

void Dataset::appendNull() {
    // Keeping the current end lets the next cell find its begin in this entry once the bit is
    // masked off.
    m_ends.push_back(static_cast<std::uint32_t>(m_text.size()) | NullBit);
}

void Dataset::reserve(qsizetype rows, qsizetype bytes) {
    // Reserves rows times columns ends, so nothing is reserved while there are no columns.
    m_ends.reserve(static_cast<size_t>(rows * columnCount()));
    m_text.reserve(bytes);
}

qsizetype Dataset::cellIndex(qsizetype row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return -1;
    // Row-major: in 3 columns, row 2 column 1 is cell 7.
    return row * columnCount() + column;
}

bool Dataset::isNull(qsizetype row, int column) const {
    const qsizetype i = cellIndex(row, column);
    // An out-of-range position reports true, the same as a null cell.
    return i < 0 || (m_ends[size_t(i)] & NullBit) != 0;
}

QByteArrayView Dataset::rawValue(qsizetype row, int column) const {
    const qsizetype i = cellIndex(row, column);
    if (i < 0 || (m_ends[size_t(i)] & NullBit))
        return {};
    // The previous end is masked because the previous cell may be null: with ends [3, 3|NullBit,
    // 8], cell 2 spans bytes 3 to 8.
    const qsizetype begin = i == 0 ? 0 : qsizetype(m_ends[size_t(i - 1)] & ~NullBit);
    // There is no mask here, because a null cell has already returned above.
    const qsizetype end = qsizetype(m_ends[size_t(i)]);
    return QByteArrayView(m_text.constData() + begin, end - begin);
}

QString Dataset::value(qsizetype row, int column) const {
    return QString::fromUtf8(rawValue(row, column));
}

void Dataset::clear() {
    m_columns.clear();
    m_text.clear();
    m_ends.clear();
}

} // namespace quellit::protocol
