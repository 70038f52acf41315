#pragma once

#include <QSortFilterProxyModel>

namespace quellit {

// Between a grid and its TableModel: a header click sorts by the model's SortRole (numbers as
// numbers, times as times, texts by the locale; cells without a value last), until then the
// lines keep the server's order; a filter keeps the lines whose text in one column contains the
// filter text. Lines the model pins (a total line, the blank last line) stay at the end, whatever
// the order or filter.
class GridProxy final : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit GridProxy(QObject* parent = nullptr);

    void setFilterText(const QString& text);
    QString filterText() const { return m_filter; }
    void setFilterColumnIndex(int column);

    // -1, 0 or 1 for two SortRole values; a null value is no value and goes after the others.
    static int compareValues(const QVariant& a, const QVariant& b);

  protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

  private:
    bool pinned(int sourceRow) const;

    QString m_filter;
    int m_filterColumn = 0;
};

} // namespace quellit
