#pragma once

#include <QSortFilterProxyModel>

namespace quellit {

// Between a grid and its rows: a header click sorts numbers as numbers and times as times (texts
// by the locale), until then the rows keep the server's order; a filter keeps the rows whose
// text in one column contains the filter text. Rows whose model answers true for PinnedRole
// (a total line, the blank last line) stay at the end, whatever the order or filter.
class GridProxy final : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    static constexpr int PinnedRole = Qt::UserRole + 77;

    explicit GridProxy(QObject* parent = nullptr);

    void setFilterText(const QString& text);
    QString filterText() const { return m_filter; }
    void setFilterColumnIndex(int column);

    // -1, 0 or 1; texts that are numbers or date-times compare by value.
    static int compareTexts(const QString& a, const QString& b);

  protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

  private:
    bool pinned(int sourceRow) const;

    QString m_filter;
    int m_filterColumn = 0;
};

} // namespace quellit
