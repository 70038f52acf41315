#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace quellit::report {

// The values added to a cross-tab while a report is prepared. Lines are the distinct tuples of
// row values in the order they were first added; columns the distinct column values in that
// order; a cell shows the value last added for its line and column. Texts live in one buffer so
// that a hundred thousand lines stay small.
class CrossTabData final {
  public:
    explicit CrossTabData(int rowLevels);

    void addValue(std::span<const QString> rowValues, const QString& columnValue,
                  const QString& cellValue);
    void reserve(qsizetype lines, qsizetype characters);

    int rowLevels() const { return m_rowLevels; }
    qsizetype lineCount() const { return static_cast<qsizetype>(m_lineStart.size()); }
    int columnCount() const { return static_cast<int>(m_columns.size()); }
    QStringView rowValue(qsizetype line, int level) const;
    const QString& columnValue(int column) const { return m_columns.at(column); }
    QStringView cell(qsizetype line, int column) const; // empty when nothing was added

  private:
    struct Span {
        std::uint32_t start = 0;
        std::uint32_t length = 0;
    };
    Span store(QStringView text);
    QStringView view(Span s) const { return QStringView(m_text).mid(s.start, s.length); }
    bool sameLine(qsizetype line, std::span<const QString> rowValues) const;

    int m_rowLevels;
    QString m_text;
    std::vector<std::uint32_t> m_lineStart; // index of the line's first row value in m_rowSpans
    std::vector<Span> m_rowSpans;           // rowLevels spans per line
    QStringList m_columns;
    std::vector<std::vector<Span>> m_cells;                      // per column, one span per line
    std::unordered_multimap<std::size_t, qsizetype> m_lineIndex; // row-values hash -> line
};

} // namespace quellit::report
