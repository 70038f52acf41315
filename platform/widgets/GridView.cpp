/*
 * A QTableView that shows a model either directly or through a GridProxy, and lays a second table
 * view over its left edge so the first m_frozenCount columns stay in place while the rest scroll
 * sideways. Both views share the shown model, the selection model and the vertical scroll
 * position; syncFrozen and placeFrozen keep the overlay's columns, widths and geometry matched
 * after every model, width or size change. Columns are sized from captions and sampled content,
 * widths the operator drags are saved through the width store and reapplied after each fit, and
 * selections copy as tab-separated text.
 */
#include "platform/widgets/GridView.h"

#include "platform/widgets/GridProxy.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <map>

namespace quellit {
namespace {

// Both views get the same fixed row height, so with equal scroll values their rows line up
// exactly.
void setupRows(QTableView* view) {
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setMinimumSectionSize(GridView::RowHeight);
    view->verticalHeader()->setDefaultSectionSize(GridView::RowHeight);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setWordWrap(false);
}

QString cleanCell(QString text) {
    // A tab or line break inside a value would shift the spreadsheet's cells.
    for (QChar& c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

// The overlay is a child of the grid, so it is deleted with it.
GridView::GridView(QWidget* parent) : QTableView(parent), m_frozen(new QTableView(this)) {
    setupRows(this);
    setupRows(m_frozen);
    m_frozen->setObjectName(QStringLiteral("frozenColumns"));
    // Keys go to the grid; the overlay only shows cells and takes clicks.
    m_frozen->setFocusPolicy(Qt::NoFocus);
    // The overlay's widths are copied from the grid, never set by dragging its own header.
    m_frozen->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setFrameShape(QFrame::NoFrame);
    m_frozen->hide();
    horizontalHeader()->setHighlightSections(false);
    m_frozen->horizontalHeader()->setHighlightSections(false);

    // The two vertical scroll bars drive each other; setValue with an unchanged value emits
    // nothing, so the pair does not loop.
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, m_frozen->verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(m_frozen->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
            &QAbstractSlider::setValue);
    // Dragging the width of a frozen column in the grid's header resizes the overlay's column and
    // refits the overlay at once.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int section, int, int size) {
                if (section < m_frozenCount) {
                    m_frozen->setColumnWidth(section, size);
                    placeFrozen();
                }
            });
    // Presses and releases on the header are watched in eventFilter to tell the operator's resizes
    // apart from programmatic ones.
    horizontalHeader()->viewport()->installEventFilter(this);

    m_copyAction = new QAction(this);
    m_copyAction->setObjectName(QStringLiteral("copyCells"));
    connect(m_copyAction, &QAction::triggered, this, &GridView::copySelection);
    m_sortAscending = new QAction(this);
    m_sortAscending->setObjectName(QStringLiteral("sortAscending"));
    m_sortAscending->setVisible(false);
    connect(m_sortAscending, &QAction::triggered, this,
            [this] { sortCurrentColumn(Qt::AscendingOrder); });
    m_sortDescending = new QAction(this);
    m_sortDescending->setObjectName(QStringLiteral("sortDescending"));
    m_sortDescending->setVisible(false);
    connect(m_sortDescending, &QAction::triggered, this,
            [this] { sortCurrentColumn(Qt::DescendingOrder); });
    addActions({m_copyAction, m_sortAscending, m_sortDescending});
    // The context menu lists the view's actions; the two sort actions stay hidden until
    // enableSortAndFilter.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    retranslate();
}

GridView::~GridView() = default;

void GridView::retranslate() {
    // The text after the tab is shown as the shortcut in the menu.
    m_copyAction->setText(tr("复制") + QLatin1Char('\t') +
                          QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText));
    m_sortAscending->setText(tr("按当前列升序排列"));
    m_sortDescending->setText(tr("按当前列降序排列"));
}

void GridView::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    // Sent after the translator changes, so the menu texts follow a language switch.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void GridView::sortCurrentColumn(Qt::SortOrder order) {
    // Without a current cell the first column is sorted; nothing happens without a proxy, since
    // only then is sorting enabled.
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    if (m_proxy && model() && column < model()->columnCount())
        sortByColumn(column, order);
}

void GridView::enableSortAndFilter(int filterColumn) {
    // Set-up runs once; later calls only change the filter column.
    if (!m_proxy) {
        m_proxy = new GridProxy(this);
        m_sortAscending->setVisible(true);
        m_sortDescending->setVisible(true);
        // A header click sorts; it no longer selects the column.
        disconnect(horizontalHeader(), &QHeaderView::sectionPressed, nullptr, nullptr);
        disconnect(horizontalHeader(), &QHeaderView::sectionEntered, nullptr, nullptr);
        // Section -1 shows no arrow, matching the unsorted server order.
        horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        horizontalHeader()->setSortIndicatorShown(true);
        horizontalHeader()->setSectionsClickable(true);
        // The frozen columns' captions lie over the grid's own: they sort the same way.
        QHeaderView* frozenHeader = m_frozen->horizontalHeader();
        disconnect(frozenHeader, &QHeaderView::sectionPressed, nullptr, nullptr);
        disconnect(frozenHeader, &QHeaderView::sectionEntered, nullptr, nullptr);
        frozenHeader->setSortIndicatorShown(true);
        frozenHeader->setSortIndicator(-1, Qt::AscendingOrder);
        // The overlay does not sort on its own, so its caption clicks become sorts of the grid: a
        // click on the column already sorted ascending sorts it descending, any other click sorts
        // ascending.
        connect(frozenHeader, &QHeaderView::sectionClicked, this, [this](int section) {
            const QHeaderView* header = horizontalHeader();
            const bool again = header->sortIndicatorSection() == section &&
                               header->sortIndicatorOrder() == Qt::AscendingOrder;
            sortByColumn(section, again ? Qt::DescendingOrder : Qt::AscendingOrder);
        });
        // Mirroring the grid's indicator keeps the arrow the same on both headers.
        connect(horizontalHeader(), &QHeaderView::sortIndicatorChanged, frozenHeader,
                &QHeaderView::setSortIndicator);
    }
    m_proxy->setFilterColumnIndex(filterColumn);
    // Re-running setModel puts a model shown before this call behind the new proxy.
    if (m_source)
        setModel(m_source);
}

void GridView::setFilterText(const QString& text) {
    if (m_proxy)
        m_proxy->setFilterText(text);
}

void GridView::setModel(QAbstractItemModel* model) {
    // Only the old source's connections to this view are dropped; for the same model they stay,
    // and UniqueConnection below prevents doubles.
    if (m_source && m_source != model)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = model;
    if (m_proxy) {
        m_proxy->setSourceModel(model);
        QTableView::setModel(m_proxy);
        // Server order until the operator clicks a caption.
        setSortingEnabled(true);
    } else {
        QTableView::setModel(model);
    }
    if (model) {
        // Fitting listens on the source model, so new data refits the columns whether or not a
        // proxy sits between.
        connect(model, &QAbstractItemModel::modelReset, this, &GridView::fitColumns,
                Qt::UniqueConnection);
        connect(model, &QAbstractItemModel::rowsInserted, this, &GridView::fitColumns,
                Qt::UniqueConnection);
        connect(model, &QAbstractItemModel::headerDataChanged, this, &GridView::fitColumns,
                Qt::UniqueConnection);
    }
    // From here on the model is the one the grid shows (the proxy when there is one); the overlay
    // must use the same one so its rows match the grid's in order and filter.
    model = QTableView::model();
    m_frozen->setModel(model);
    // With a shared selection model a click in a frozen cell selects the same row in the grid.
    m_frozen->setSelectionModel(selectionModel());
    syncFrozen();
    if (model) {
        // Connected on the shown model, so proxy resets re-sync the overlay too.
        connect(model, &QAbstractItemModel::modelReset, this, &GridView::syncFrozen,
                Qt::UniqueConnection);
        connect(model, &QAbstractItemModel::headerDataChanged, this, &GridView::syncFrozen,
                Qt::UniqueConnection);
    }
}

bool GridView::eventFilter(QObject* watched, QEvent* event) {
    // Only widths the operator drags (or double-clicks to fit) are kept, once the mouse lets go;
    // a stretched last column or a fit after loading is not the operator's choice.
    if (watched == horizontalHeader()->viewport()) {
        // Widths are recorded on press and compared on release; a plain caption click changes
        // nothing and saves nothing.
        if (event->type() == QEvent::MouseButtonPress)
            m_widthsBeforeDrag = currentWidths();
        else if (event->type() == QEvent::MouseButtonRelease &&
                 currentWidths() != m_widthsBeforeDrag)
            keepWidths();
    }
    return QTableView::eventFilter(watched, event);
}

QList<int> GridView::currentWidths() const {
    QList<int> widths;
    if (const QAbstractItemModel* m = model()) {
        for (int c = 0; c < m->columnCount(); ++c)
            widths << columnWidth(c);
    }
    return widths;
}

void GridView::setFrozenColumnCount(int count) {
    // A negative count becomes 0, which hides the overlay.
    m_frozenCount = std::max(0, count);
    syncFrozen();
}

void GridView::setColumnWidths(const QList<int>& widths) {
    m_designWidths = widths;
    fitColumns();
}

void GridView::setWidthStore(std::function<QString()> load,
                             std::function<void(const QString&)> save) {
    m_loadWidths = std::move(load);
    m_saveWidths = std::move(save);
    fitColumns();
}

void GridView::fitColumns() {
    QAbstractItemModel* m = model();
    if (!m)
        return;
    const QFontMetrics cells(font());
    const QFontMetrics captions(horizontalHeader()->font());
    // Room for the cell padding, the grid line and the header's sort arrow.
    const int cellPad = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 8;
    const int headerPad = cellPad + style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, this) +
                          style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this) * 2;
    // The widest shown value among the first rows: enough to judge, quick on a million rows.
    constexpr int SampleRows = 500;
    // At most 500 rows are measured.
    const int rows = std::min(m->rowCount(), SampleRows);
    for (int c = 0; c < m->columnCount(); ++c) {
        // The design width is a lower bound that captions and content can only widen; each
        // measured width is capped at MaxFitWidth, while a design width above the cap stays.
        int width = c < m_designWidths.size() ? m_designWidths.at(c) : 0;
        const int caption =
            captions.horizontalAdvance(m->headerData(c, Qt::Horizontal).toString()) + headerPad;
        width = std::max(width, std::min(caption, MaxFitWidth));
        for (int r = 0; r < rows; ++r) {
            const int value =
                cells.horizontalAdvance(m->index(r, c).data(Qt::DisplayRole).toString()) + cellPad;
            width = std::max(width, std::min(value, MaxFitWidth));
        }
        setColumnWidth(c, width);
    }
    // Kept widths are applied after the fit so the operator's choice wins, and only then does the
    // overlay copy the final widths.
    applyKeptWidths();
    syncFrozen();
}

void GridView::applyKeptWidths() {
    if (!m_loadWidths)
        return;
    // The stored text is comma-separated widths in column order, e.g. "120,80" sets columns 0 and
    // 1; a non-number or a width outside MinKeptWidth..MaxKeptWidth leaves that column at its
    // fitted width.
    const QStringList kept = m_loadWidths().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (int c = 0; c < kept.size(); ++c) {
        bool ok = false;
        const int width = kept.at(c).trimmed().toInt(&ok);
        if (ok && width >= MinKeptWidth && width <= MaxKeptWidth)
            setColumnWidth(c, width);
    }
}

// Writes every column's current width joined by commas, the form applyKeptWidths reads back.
void GridView::keepWidths() {
    if (!m_saveWidths)
        return;
    QStringList widths;
    for (const int width : currentWidths())
        widths << QString::number(width);
    m_saveWidths(widths.join(QLatin1Char(',')));
}

// Numbers of the shown rows where at least one cell displays text; the inner loop stops at the
// first non-empty cell.
QList<int> GridView::shownRows() const {
    QList<int> rows;
    const QAbstractItemModel* m = model();
    if (!m)
        return rows;
    for (int r = 0; r < m->rowCount(); ++r) {
        bool blank = true;
        for (int c = 0; c < m->columnCount() && blank; ++c)
            blank = m->index(r, c).data(Qt::DisplayRole).toString().isEmpty();
        if (!blank)
            rows << r;
    }
    return rows;
}

// Stops at the first cell that displays text; paintEvent uses this to decide whether the
// placeholder is drawn.
bool GridView::hasShownData() const {
    const QAbstractItemModel* m = model();
    if (!m)
        return false;
    for (int r = 0; r < m->rowCount(); ++r)
        for (int c = 0; c < m->columnCount(); ++c)
            if (!m->index(r, c).data(Qt::DisplayRole).toString().isEmpty())
                return true;
    return false;
}

QStringList GridView::shownCaptions() const {
    QStringList out;
    if (const QAbstractItemModel* m = model()) {
        for (int c = 0; c < m->columnCount(); ++c)
            out << m->headerData(c, Qt::Horizontal).toString();
    }
    return out;
}

void GridView::syncFrozen() {
    QAbstractItemModel* m = model();
    if (!m || m_frozenCount == 0) {
        m_frozen->hide();
        return;
    }
    // With a shared selection model, the overlay must select the same way the grid does.
    m_frozen->setSelectionBehavior(selectionBehavior());
    m_frozen->setSelectionMode(selectionMode());
    for (int c = 0; c < m->columnCount(); ++c) {
        // The overlay keeps every column but hides those from m_frozenCount on, so its column
        // numbers match the grid's.
        m_frozen->setColumnHidden(c, c >= m_frozenCount);
        if (c < m_frozenCount)
            m_frozen->setColumnWidth(c, columnWidth(c));
    }
    m_frozen->show();
    // The grid's viewport goes under the overlay, so frozen cells are painted over the scrolled
    // cells behind them.
    viewport()->stackUnder(m_frozen);
    placeFrozen();
}

int GridView::frozenWidth() const {
    int width = 0;
    for (int c = 0; c < m_frozenCount; ++c)
        width += columnWidth(c);
    return width;
}

void GridView::placeFrozen() {
    if (m_frozenCount == 0)
        return;
    // The frozen view's own frame (a style sheet may give it one) lies outside the grid's
    // cells, so its captions and lines meet the grid's exactly.
    const int inner = m_frozen->frameWidth();
    // Example: vertical header width 0, grid frame 1, overlay frame 2 and frozen columns of 100
    // and 80 put the overlay at x = 0 + 1 - 2 = -1, y = -1, 184 wide; its border lies outside and
    // its cells start at x 1, like the grid's.
    m_frozen->setGeometry(verticalHeader()->width() + frameWidth() - inner, frameWidth() - inner,
                          frozenWidth() + 2 * inner,
                          viewport()->height() + horizontalHeader()->height() + 2 * inner);
    // Equal header heights keep the caption rows and the first data rows of both views aligned.
    m_frozen->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
}

void GridView::setPlaceholderText(const QString& text) {
    m_placeholder = text;
    viewport()->update();
}

void GridView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    // Drawn only when no cell displays text, so a result with only blank rows still shows it.
    if (m_placeholder.isEmpty() || hasShownData())
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    // Placed two row heights below the viewport's top with 8 px side margins, wrapped if too long.
    painter.drawText(viewport()->rect().adjusted(8, RowHeight * 2, -8, -8),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_placeholder);
}

void GridView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // The overlay's height follows the viewport, so a resize must re-place it.
    placeFrozen();
}

QModelIndex GridView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex current = QTableView::moveCursor(action, modifiers);
    // Moving left must not leave the cursor hidden under the frozen columns.
    if (m_frozenCount > 0 && action == MoveLeft && current.column() >= m_frozenCount &&
        visualRect(current).topLeft().x() < frozenWidth()) {
        const int newValue =
            horizontalScrollBar()->value() + visualRect(current).topLeft().x() - frozenWidth();
        horizontalScrollBar()->setValue(newValue);
    }
    return current;
}

void GridView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    // Frozen cells are always visible; scrolling sideways to them would hide the others.
    if (index.column() >= m_frozenCount || m_frozenCount == 0)
        QTableView::scrollTo(index, hint);
}

void GridView::keyPressEvent(QKeyEvent* event) {
    // Handled here so the standard copy keys copy the selection while the grid has focus.
    if (event == QKeySequence::Copy) {
        copySelection();
        event->accept();
        return;
    }
    // The menu key and Shift+F10 are the keyboard ways to open a context menu.
    const bool menuKey = (event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier) ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey) {
        // At the current cell, where the operator's eyes are.
        const QRect cell = visualRect(currentIndex());
        // Without a current cell the menu opens at the viewport's top-left corner.
        const QPoint at = cell.isValid() ? cell.bottomLeft() : QPoint(0, 0);
        QMenu::exec(actions(), viewport()->mapToGlobal(at), nullptr, this);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

QString GridView::selectionAsText() const {
    const QAbstractItemModel* m = model();
    const QItemSelectionModel* sm = selectionModel();
    if (!m || !sm || !sm->hasSelection())
        return {};
    const QItemSelection selection = sm->selection();
    // Ranges rather than selectedIndexes(): a whole million-line selection stays cheap.
    std::map<int, int> rowSpans; // first row -> last row, merged below
    QList<int> columns;
    for (const QItemSelectionRange& range : selection) {
        // Spans are keyed by their top row, keeping the lowest bottom among ranges with the same
        // top; the columns of all ranges are collected once and sorted.
        rowSpans[range.top()] = std::max(rowSpans[range.top()], range.bottom());
        for (int c = range.left(); c <= range.right(); ++c) {
            if (!columns.contains(c))
                columns.append(c);
        }
    }
    std::sort(columns.begin(), columns.end());

    QString out;
    for (int i = 0; i < columns.size(); ++i) {
        if (i)
            out += QLatin1Char('\t');
        // The first line holds the captions of the selected columns.
        out += cleanCell(m->headerData(columns.at(i), Qt::Horizontal).toString());
    }
    out += QLatin1Char('\n');
    // Tracks the last written row so overlapping spans are written once: spans 2–5 and 4–7 give
    // rows 2–5, then 6–7.
    int done = -1; // last row written
    for (const auto& [top, bottom] : rowSpans) {
        for (int r = std::max(top, done + 1); r <= bottom; ++r) {
            for (int i = 0; i < columns.size(); ++i) {
                if (i)
                    out += QLatin1Char('\t');
                const QModelIndex index = m->index(r, columns.at(i));
                // A single range is a full rectangle, so the per-cell check is skipped; with
                // several ranges an unselected cell is left empty but keeps its tab, so the
                // columns stay aligned.
                if (selection.size() == 1 || sm->isSelected(index))
                    out += cleanCell(m->data(index, Qt::DisplayRole).toString());
            }
            out += QLatin1Char('\n');
            done = r;
        }
    }
    return out;
}

void GridView::copySelection() const {
    const QString text = selectionAsText();
    // With nothing selected the clipboard keeps what it had.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

} // namespace quellit
