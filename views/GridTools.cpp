/*
 * Builds the row of tools above a data grid: a filter box and an export button whose menu writes
 * the grid's visible content to CSV or XLSX. Both tools act only after bind() has stored a grid;
 * until then typing is ignored and exportShown returns false. Export copies the grid's shown
 * captions, shown row order and column widths into a TableData and hands it to the report writers.
 * bind also has the grid keep its column widths in Ini_File under the grid's name. Every visible
 * text is set in retranslate, which runs at construction and again on each language change.
 */
#include "views/GridTools.h"

#include "platform/core/Error.h"
#include "platform/report/ReportExport.h"
#include "platform/widgets/FileDialogSeam.h"
#include "platform/widgets/GridView.h"
#include "platform/widgets/MessageSeam.h"
#include "session/ClientState.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QStandardPaths>
#include <QToolButton>

namespace {

// Section of Ini_File that holds the saved column widths, one key per grid name.
const QString GridSection = QStringLiteral("Grids");

} // namespace

GridTools::GridTools(QWidget* parent)
    : QWidget(parent), m_filter(new QLineEdit(this)), m_export(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 2);
    m_filter->setObjectName(QStringLiteral("gridFilter"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setMinimumWidth(200); // the placeholder says what it filters by, uncut
    m_filter->setMaximumWidth(260);
    m_export->setObjectName(QStringLiteral("gridExport"));
    m_export->setPopupMode(QToolButton::InstantPopup);
    m_export->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* menu = new QMenu(m_export);
    // The actions start without text; retranslate finds them by position, so the CSV action must
    // stay first and the XLSX action second.
    QAction* csv = menu->addAction(QString());
    csv->setObjectName(QStringLiteral("exportCsv"));
    QAction* xlsx = menu->addAction(QString());
    xlsx->setObjectName(QStringLiteral("exportXlsx"));
    m_export->setMenu(menu);
    layout->addWidget(m_filter);
    layout->addWidget(m_export);
    layout->addStretch(1);
    connect(csv, &QAction::triggered, this,
            [this] { quellit::guarded([this] { exportShown(Format::Csv); }); });
    connect(xlsx, &QAction::triggered, this,
            [this] { quellit::guarded([this] { exportShown(Format::Xlsx); }); });
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Trimming means surrounding spaces never narrow the filter; text typed before bind is not
        // applied later.
        if (m_grid)
            m_grid->setFilterText(text.trimmed());
    });
    retranslate();
}

GridTools::~GridTools() = default;

void GridTools::bind(quellit::GridView* grid, const QString& gridName) {
    m_grid = grid;
    m_name = gridName;
    grid->enableSortAndFilter(0);
    // The reader and writer capture the name by value, so they stay valid after this call; without
    // Ini_File, reads return an empty string and writes are dropped.
    grid->setWidthStore(
        [name = gridName] {
            return Ini_File ? Ini_File->readString(GridSection, name, QString()) : QString();
        },
        [name = gridName](const QString& widths) {
            if (Ini_File)
                Ini_File->writeString(GridSection, name, widths);
        });
}

bool GridTools::exportShown(Format format) {
    if (!m_grid)
        return false;
    const bool csv = format == Format::Csv;
    const QString caption = csv ? tr("导出CSV") : tr("导出Excel");
    // The first export offers the Documents folder; later ones offer the folder of the last
    // successful export.
    if (m_exportDir.isEmpty())
        m_exportDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = quellit::FileDialogSeam::getSaveFileName(
        this, {caption, m_exportDir, csv ? tr("CSV 文件 (*.csv)") : tr("Excel 工作簿 (*.xlsx)"),
               csv ? QStringLiteral("csv") : QStringLiteral("xlsx")});
    // An empty path means the dialog was cancelled, so nothing is written.
    if (path.isEmpty())
        return false;
    const quellit::GridView* grid = m_grid;
    quellit::report::TableData table;
    table.captions = grid->shownCaptions();
    // Looked up once: finding them walks every row.
    const QList<int> rows = grid->shownRows();
    table.rows = rows.size();
    const QAbstractItemModel* model = grid->model();
    // Maps a table row to its model row, so the file follows the on-screen order: if sorting puts
    // model row 5 first, table row 0 reads row 5. The lambda holds a reference to the local rows
    // list, so it is only valid while this function runs.
    table.cell = [model, &rows](qsizetype row, int column) {
        return model->index(rows.at(row), column).data(Qt::DisplayRole).toString();
    };
    // One width per shown caption, taken by column index.
    for (int c = 0; c < table.captions.size(); ++c)
        table.widths << grid->columnWidth(c);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        if (csv)
            quellit::report::exportTableCsv(table, path);
        else
            quellit::report::exportTableXlsx(table, path, {1048576, m_name});
    } catch (const quellit::Error& e) {
        // The wait cursor is restored before the error box opens, so the message is not shown
        // under a busy cursor.
        QApplication::restoreOverrideCursor();
        quellit::MessageSeam::show(this, e.text(), caption, QMessageBox::Critical);
        return false;
    }
    QApplication::restoreOverrideCursor();
    // Only a folder that took a file is offered next time.
    m_exportDir = QFileInfo(path).absolutePath();
    return true;
}

void GridTools::retranslate() {
    m_filter->setPlaceholderText(tr("按设备名称筛选"));
    m_filter->setAccessibleName(tr("按设备名称筛选"));
    m_export->setText(tr("导出"));
    m_export->setAccessibleName(tr("导出表格"));
    // Index 0 is the CSV action and index 1 the XLSX action, in the order the constructor added
    // them.
    const QList<QAction*> actions = m_export->menu()->actions();
    actions.at(0)->setText(tr("导出为 CSV 文件…"));
    actions.at(1)->setText(tr("导出为 Excel 文件…"));
}

void GridTools::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
