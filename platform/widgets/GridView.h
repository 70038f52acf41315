#pragma once

#include <QList>
#include <QTableView>

namespace quellit {

// Read-only grid over a TableModel: fixed 24-pixel rows, no row header, the first columns
// optionally frozen (a second view over the same model stays put while the rest scroll
// sideways), and Ctrl+C copying the selected cells as tab-separated text with their captions.
class GridView final : public QTableView {
    Q_OBJECT
  public:
    static constexpr int RowHeight = 24;

    explicit GridView(QWidget* parent = nullptr);
    ~GridView() override;

    void setModel(QAbstractItemModel* model) override;
    void setFrozenColumnCount(int count); // 0 or more leading columns
    int frozenColumnCount() const { return m_frozenCount; }
    void setColumnWidths(const QList<int>& widths);
    QTableView* frozenView() const { return m_frozen; }

    // The selected cells, a header line of the selected columns' captions first.
    QString selectionAsText() const;
    void copySelection() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

  private:
    void syncFrozen();
    void placeFrozen();
    int frozenWidth() const;

    QTableView* m_frozen = nullptr;
    int m_frozenCount = 0;
};

} // namespace quellit
