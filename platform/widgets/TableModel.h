#pragma once

#include <QAbstractTableModel>
#include <QStringList>

namespace quellit {

// Base of every grid's model: read-only lines under header captions, the lines owned by the
// subclass. An optional empty row after the last line mirrors grids that always end in a blank
// line. SortRole gives a cell as a value of its column's kind (a double, a QDateTime, a text;
// nothing for an empty or unreadable cell), so a QSortFilterProxyModel orders numbers and times
// as such and puts empty cells after the others. PinnedRole is true for a line that stays at the
// end whatever the order or filter (a total line, the trailing empty row).
class TableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int SortRole = Qt::UserRole + 1;
    static constexpr int PinnedRole = Qt::UserRole + 2;
    enum class Kind { Text, Number, Time };

    void setCaptions(const QStringList& captions); // also the column count
    const QStringList& captions() const { return m_captions; }
    void setTrailingEmptyRow(bool on);
    bool trailingEmptyRow() const { return m_trailingEmpty; }

    virtual qsizetype lineCount() const = 0;
    virtual Kind kind(int column) const;
    // Empty outside the lines and columns.
    QString text(qsizetype line, int column) const;

    // A cell's text as a value of the kind; times are written yyyy-MM-dd hh:mm:ss.
    static QVariant typedValue(Kind kind, QStringView text);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  protected:
    explicit TableModel(QObject* parent = nullptr);
    // Only asked for a line and column inside the model.
    virtual QString cellText(qsizetype line, int column) const = 0;
    virtual QVariant sortValue(qsizetype line, int column) const;
    virtual bool pinned(qsizetype /*line*/) const { return false; }
    // Lines drawn bold in the warning colour (alarms the operator has not seen yet).
    virtual bool marked(qsizetype /*line*/) const { return false; }
    // The texts of a column changed on every line (a new interface language).
    void columnChanged(int column);
    // Something about these lines changed, their marks or texts.
    void linesChanged(qsizetype first, qsizetype last);

  private:
    QStringList m_captions;
    bool m_trailingEmpty = false;
};

} // namespace quellit
