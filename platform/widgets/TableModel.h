#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>

namespace quellit {

// The one table model behind every grid and list: header captions plus a cell function over
// rows the view keeps itself (usually a loaded answer), so no cell is ever copied into an item.
// Read-only. An optional empty last row mirrors grids that always end in a blank line.
class TableModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    using CellText = std::function<QString(qsizetype line, int column)>;

    explicit TableModel(QObject* parent = nullptr);

    void setCaptions(const QStringList& captions); // also the column count
    QStringList captions() const { return m_captions; }
    void setCellText(CellText cell);
    void setTrailingEmptyRow(bool on);
    // Lines that stay at the end of a sorted or filtered grid (a total line); the trailing empty
    // row always does.
    void setPinnedLines(std::function<bool(qsizetype line)> pinned) {
        m_pinned = std::move(pinned);
    }
    // Lines drawn bold and in the warning colour (alarms new since the operator last looked).
    void setMarkedLines(std::function<bool(qsizetype line)> marked) {
        m_marked = std::move(marked);
    }

    // Lines the cell function answers for; the model grows or shrinks with the right signals.
    void setLineCount(qsizetype lines);
    qsizetype lineCount() const { return m_lines; }
    // The cell function answers differently for these lines now.
    void linesChanged(qsizetype first, qsizetype last);
    // Everything changed (new source rows).
    void resetLines(qsizetype lines);

    QString text(qsizetype row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    QStringList m_captions;
    CellText m_cell;
    qsizetype m_lines = 0;
    bool m_trailingEmpty = false;
    std::function<bool(qsizetype)> m_pinned;
    std::function<bool(qsizetype)> m_marked;
};

} // namespace quellit
