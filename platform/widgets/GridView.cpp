#include "platform/widgets/GridView.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <map>

namespace quellit {
namespace {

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

GridView::GridView(QWidget* parent) : QTableView(parent), m_frozen(new QTableView(this)) {
    setupRows(this);
    setupRows(m_frozen);
    m_frozen->setObjectName(QStringLiteral("frozenColumns"));
    m_frozen->setFocusPolicy(Qt::NoFocus);
    m_frozen->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setFrameShape(QFrame::NoFrame);
    m_frozen->hide();
    horizontalHeader()->setHighlightSections(false);
    m_frozen->horizontalHeader()->setHighlightSections(false);

    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, m_frozen->verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(m_frozen->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int section, int, int size) {
                if (section < m_frozenCount) {
                    m_frozen->setColumnWidth(section, size);
                    placeFrozen();
                }
            });
}

GridView::~GridView() = default;

void GridView::setModel(QAbstractItemModel* model) {
    QTableView::setModel(model);
    m_frozen->setModel(model);
    m_frozen->setSelectionModel(selectionModel());
    syncFrozen();
    if (model) {
        connect(model, &QAbstractItemModel::modelReset, this, &GridView::syncFrozen);
        connect(model, &QAbstractItemModel::headerDataChanged, this, &GridView::syncFrozen);
    }
}

void GridView::setFrozenColumnCount(int count) {
    m_frozenCount = std::max(0, count);
    syncFrozen();
}

void GridView::setColumnWidths(const QList<int>& widths) {
    for (int i = 0; i < widths.size(); ++i)
        setColumnWidth(i, widths.at(i));
    syncFrozen();
}

void GridView::syncFrozen() {
    QAbstractItemModel* m = model();
    if (!m || m_frozenCount == 0) {
        m_frozen->hide();
        return;
    }
    m_frozen->setSelectionBehavior(selectionBehavior());
    m_frozen->setSelectionMode(selectionMode());
    for (int c = 0; c < m->columnCount(); ++c) {
        m_frozen->setColumnHidden(c, c >= m_frozenCount);
        if (c < m_frozenCount)
            m_frozen->setColumnWidth(c, columnWidth(c));
    }
    m_frozen->show();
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
    m_frozen->setGeometry(verticalHeader()->width() + frameWidth(), frameWidth(), frozenWidth(),
                          viewport()->height() + horizontalHeader()->height());
    m_frozen->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
}

void GridView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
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
    if (event == QKeySequence::Copy) {
        copySelection();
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
        out += cleanCell(m->headerData(columns.at(i), Qt::Horizontal).toString());
    }
    out += QLatin1Char('\n');
    int done = -1; // last row written
    for (const auto& [top, bottom] : rowSpans) {
        for (int r = std::max(top, done + 1); r <= bottom; ++r) {
            for (int i = 0; i < columns.size(); ++i) {
                if (i)
                    out += QLatin1Char('\t');
                const QModelIndex index = m->index(r, columns.at(i));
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
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

} // namespace quellit
