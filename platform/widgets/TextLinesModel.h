#pragma once

#include "platform/widgets/TableModel.h"

#include <vector>

namespace quellit {

// Lines of texts the model keeps itself, for grids whose lines are made one by one.
class TextLinesModel final : public TableModel {
    Q_OBJECT
  public:
    explicit TextLinesModel(QObject* parent = nullptr);

    // The kind of each column in order; columns past the list are texts.
    void setKinds(const QList<Kind>& kinds) { m_kinds = kinds; }
    Kind kind(int column) const override { return m_kinds.value(column, Kind::Text); }

    qsizetype lineCount() const override { return qsizetype(m_lines.size()); }
    void clear();
    void appendLine(const QStringList& cells = {});
    // A cell of a line that exists; the line grows to the column.
    void setCell(qsizetype line, int column, const QString& text);
    // The last line stays last whatever the order or filter (a total line).
    void setLastLinePinned(bool on) { m_lastPinned = on; }

  protected:
    QString cellText(qsizetype line, int column) const override;
    bool pinned(qsizetype line) const override { return m_lastPinned && line + 1 == lineCount(); }

  private:
    std::vector<QStringList> m_lines;
    QList<Kind> m_kinds;
    bool m_lastPinned = false;
};

} // namespace quellit
