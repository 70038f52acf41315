/*
 * Collects cross-tab values in compact storage: every row value and cell text is appended to one
 * buffer and kept as an offset-and-length span. addValue finds or creates the line for a tuple of
 * row values through a hash multimap, then finds or creates the column by its value, then
 * overwrites the cell span. Each column vector holds one span per line, so adding a line grows
 * every column.
 */
#include "platform/report/CrossTabData.h"

#include "platform/core/Error.h"

#include <QCoreApplication>
#include <QHash>

#include <limits>

namespace quellit::report {

CrossTabData::CrossTabData(int rowLevels) : m_rowLevels(rowLevels) {}

void CrossTabData::reserve(qsizetype lines, qsizetype characters) {
    m_text.reserve(characters);
    m_lineStart.reserve(static_cast<std::size_t>(lines));
    m_rowSpans.reserve(static_cast<std::size_t>(lines * m_rowLevels));
}

CrossTabData::Span CrossTabData::store(QStringView text) {
    // Spans hold 32-bit offsets, so the buffer must stay within that limit; the check runs before
    // anything is appended, which leaves the data unchanged on failure.
    if (m_text.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
        throw Error(QCoreApplication::translate("ReportTemplate", "报表数据过多"));
    const Span s{static_cast<std::uint32_t>(m_text.size()),
                 static_cast<std::uint32_t>(text.size())};
    m_text.append(text);
    return s;
}

bool CrossTabData::sameLine(qsizetype line, std::span<const QString> rowValues) const {
    for (int level = 0; level < m_rowLevels; ++level)
        if (rowValue(line, level) != rowValues[static_cast<std::size_t>(level)])
            return false;
    return true;
}

void CrossTabData::addValue(std::span<const QString> rowValues, const QString& columnValue,
                            const QString& cellValue) {
    if (static_cast<int>(rowValues.size()) != m_rowLevels)
        throw Error(
            QCoreApplication::translate("ReportTemplate", "交叉表需要 %1 个行值，得到 %2 个")
                .arg(m_rowLevels)
                .arg(rowValues.size()));
    // The hash is only a bucket key: lines whose hashes collide share it in the multimap, and
    // sameLine tells them apart.
    std::size_t hash = 0;
    for (const QString& v : rowValues)
        hash = qHashMulti(hash, v);

    qsizetype line = -1;
    const auto [first, last] = m_lineIndex.equal_range(hash);
    for (auto it = first; it != last; ++it)
        if (sameLine(it->second, rowValues)) {
            line = it->second;
            break;
        }
    if (line < 0) {
        line = lineCount();
        m_lineStart.push_back(static_cast<std::uint32_t>(m_rowSpans.size()));
        for (const QString& v : rowValues)
            m_rowSpans.push_back(store(v));
        // Each existing column gets an empty span for the new line, and cell() shows that until a
        // value arrives.
        for (auto& column : m_cells)
            column.emplace_back();
        m_lineIndex.emplace(hash, line);
    }

    qsizetype column = m_columns.indexOf(columnValue);
    if (column < 0) {
        column = m_columns.size();
        m_columns.append(columnValue);
        // This runs after the line step, so a new column is already sized for a line just added.
        // For example, add (A) in column Q, then (B) in column R: Q gets an empty span for B, and
        // R starts with two spans.
        m_cells.emplace_back(static_cast<std::size_t>(lineCount()));
    }
    // Adding the same line and column again replaces the span; the earlier text stays in the
    // buffer and still counts towards the limit.
    m_cells[static_cast<std::size_t>(column)][static_cast<std::size_t>(line)] = store(cellValue);
}

QStringView CrossTabData::rowValue(qsizetype line, int level) const {
    return view(
        m_rowSpans[m_lineStart[static_cast<std::size_t>(line)] + static_cast<std::size_t>(level)]);
}

QStringView CrossTabData::cell(qsizetype line, int column) const {
    return view(m_cells[static_cast<std::size_t>(column)][static_cast<std::size_t>(line)]);
}

} // namespace quellit::report
