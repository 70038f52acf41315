#pragma once

#include <QList>
#include <QTableView>

class QAction;

#include <functional>

namespace quellit {

class GridProxy;

// Read-only grid over a TableModel: fixed 24-pixel rows, no row header, the first columns
// optionally frozen (a second view over the same model stays put while the rest scroll
// sideways), and Ctrl+C copying the selected cells as tab-separated text with their captions.
// Its menu (right button, the menu key or Shift+F10) copies, and sorts by the current column
// where the grid sorts, so that neither needs a mouse.
class GridView final : public QTableView {
    Q_OBJECT
  public:
    static constexpr int RowHeight = 24;

    explicit GridView(QWidget* parent = nullptr);
    ~GridView() override;

    void setModel(QAbstractItemModel* model) override;

    // From now on the grid shows its model through a GridProxy: a header click sorts (numbers as
    // numbers, times as times; the server's order until the first click) and setFilterText
    // keeps the rows whose filter column contains the text.
    void enableSortAndFilter(int filterColumn = 0);
    GridProxy* proxy() const { return m_proxy; }
    QAbstractItemModel* sourceModel() const { return m_source; }
    void setFilterText(const QString& text);

    // Each column at least as wide as its caption and its widest shown value, within its design
    // width and MaxFitWidth; widths the operator dragged win, and are kept through the store
    // (a text of widths; load answers an empty text when nothing is kept).
    static constexpr int MaxFitWidth = 360;
    static constexpr int MinKeptWidth = 16;
    static constexpr int MaxKeptWidth = 2000;
    void fitColumns();
    void setWidthStore(std::function<QString()> load, std::function<void(const QString&)> save);
    // What the grid shows (sorted, filtered): the captions, and the rows of model() that hold
    // something, in their order; blank rows are left out.
    QStringList shownCaptions() const;
    QList<int> shownRows() const;
    bool hasShownData() const;
    void setFrozenColumnCount(int count); // 0 or more leading columns
    int frozenColumnCount() const { return m_frozenCount; }
    void setColumnWidths(const QList<int>& widths); // design widths, the least fitColumns gives
    QTableView* frozenView() const { return m_frozen; }

    // Shown across the grid while it has no rows to show, e.g. why nothing could be loaded; an
    // empty text shows nothing.
    void setPlaceholderText(const QString& text);
    QString placeholderText() const { return m_placeholder; }

    // The selected cells, a header line of the selected columns' captions first.
    QString selectionAsText() const;
    void copySelection() const;

    // Widths the operator set by hand, kept through the store; tests call it for a drag.
    void keepWidths();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

  private:
    void retranslate();
    void sortCurrentColumn(Qt::SortOrder order);
    void syncFrozen();
    void placeFrozen();
    int frozenWidth() const;

    void applyKeptWidths();
    QList<int> currentWidths() const;

    QTableView* m_frozen = nullptr;
    int m_frozenCount = 0;
    GridProxy* m_proxy = nullptr;
    QAbstractItemModel* m_source = nullptr;
    QList<int> m_designWidths;
    std::function<QString()> m_loadWidths;
    std::function<void(const QString&)> m_saveWidths;
    QList<int> m_widthsBeforeDrag;
    QString m_placeholder;
    QAction* m_copyAction = nullptr;
    QAction* m_sortAscending = nullptr;
    QAction* m_sortDescending = nullptr;
};

} // namespace quellit
