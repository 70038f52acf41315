/*
 * Lists the devices of the current class, queries the readings of one device or of the whole
 * class, and shows them as a cross-tab report that can be previewed and exported to PDF or XLSX. A
 * query copies its rows into m_rows; each preparation of the report then calls
 * frxrprt1BeforePrint, which fills the cross-tab from that copy rather than from the shared table.
 * Export works on the report the preview holds and prepares it anew afterwards. The export buttons
 * appear once a query has run and hide again whenever another device is chosen.
 */
#include "views/BaobiaoUnit.h"

#include "platform/core/Error.h"
#include "platform/report/Report.h"
#include "platform/report/ReportExport.h"
#include "platform/report/ReportPreview.h"
#include "platform/widgets/FileDialogSeam.h"
#include "platform/widgets/MessageSeam.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"
#include "session/SharedObjects.h"

#include "ui_BaobiaoUnit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QStandardPaths>

#include <array>
#include <exception>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;
namespace report = quellit::report;

namespace {

// Translation context shared by the template's texts, the report's translate hook, the cross-tab
// column caption and the PDF title.
const char* const TemplateContext = "BaobiaoReport";
// The template's texts, so that the English interface has them (looked up in TemplateContext).
[[maybe_unused]] const char* const TemplateTexts[] = {
    QT_TRANSLATE_NOOP("BaobiaoReport", "设备数据采集报表"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "汀岚无线抄表系统自动化生成报表（页码：[Page]）"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "序号"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "设备ID"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "瞬时流量"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "瞬时流速"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "流量百分比"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "阻尼系数"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "信号切除"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "频率上限"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "脉冲当量"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "脉冲宽度"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "密度"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "量程"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "高报警上限"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "低报警上限"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "正向累积"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "反向累积"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "上限报警状态"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "下限报警状态"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "空管报警状态"),
    QT_TRANSLATE_NOOP("BaobiaoReport", "数据采集时间"),
};

// Reading columns shown after the line counter, in the order of the row levels.
constexpr std::array<int, 18> RowPositions = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                              10, 11, 12, 13, 14, 15, 18, 19, 20};
// Column of the reading's time, the highest column read: btn1Click keeps a result only if it has
// more than 21 columns. RowPositions skips columns 16 and 17.
constexpr int TimePosition = 21;

} // namespace

TBaobiaoForm::TBaobiaoForm(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TBaobiaoForm>()) {
    ui->setupUi(this);
    // Hidden until btn1Click has tried a query, so there is nothing to export before that.
    ui->btn2->hide();
    ui->btn3->hide();
    ui->cbb1->setAccessibleName(ui->lbl1->text());
    connect(ui->btn1, &QPushButton::clicked, this,
            [this] { quellit::guarded([this] { btn1Click(); }); });
    connect(ui->btn2, &QPushButton::clicked, this,
            [this] { quellit::guarded([this] { btn2Click(); }); });
    connect(ui->btn3, &QPushButton::clicked, this,
            [this] { quellit::guarded([this] { btn3Click(); }); });
    FormCreate();
    // Connected after FormCreate, so the clearing and filling of the list there never calls
    // cbb1Change.
    connect(ui->cbb1, &QComboBox::currentIndexChanged, this, [this] { cbb1Change(); });
}

TBaobiaoForm::~TBaobiaoForm() = default;

void TBaobiaoForm::FormCreate() {
    ApplyStoredLanguage();
    ui->retranslateUi(this);
    ui->cbb1->clear();
    // Index 0 is this empty entry; btn1Click treats it, like no selection, as a query for the
    // whole class.
    ui->cbb1->addItem(QString());
    try {
        // The hidden instance made before the login has no class: the server would only refuse.
        if (!Shared().fdmtbl1 || Cur_Class_Id.isEmpty())
            throw quellit::Error(QString());
        TServerMethodsClient proxy(Shared().con1);
        quellit::MemTable& table = *Shared().fdmtbl1;
        quellit::loadInto(proxy, buildStatement(Statement::ClassDevices, {Cur_Class_Id}), table);
        // Column 3 of each device row gives the text later passed to the DeviceReadings statement.
        for (qsizetype row = 0; row < table.recordCount(); ++row)
            ui->cbb1->addItem(table.value(row, 3));
    } catch (const quellit::Error&) {
        // Before the login there is no class to list: the empty entry stays.
    }
    // Nothing selected; btn1Click reads index -1 as the whole class.
    ui->cbb1->setCurrentIndex(-1);
}

void TBaobiaoForm::cbb1Change() {
    ui->btn2->hide();
    ui->btn3->hide();
}

// Created on first use: the template is loaded from the resource once, and both hooks are bound to
// this view for the report's whole life.
report::Report& TBaobiaoForm::frxrprt1() {
    if (!m_report) {
        m_report = std::make_unique<report::Report>(
            report::ReportTemplate::load(QStringLiteral(":/reports/BaobiaoUnit.report.json")));
        m_report->beforePrint = [this](const report::PrintEvent& e) { frxrprt1BeforePrint(e); };
        m_report->translate = [](const QString& text) {
            // The translation lookup takes a UTF-8 key, so the template text is converted before
            // being looked up in TemplateContext.
            return QCoreApplication::translate(TemplateContext, text.toUtf8().constData());
        };
    }
    return *m_report;
}

void TBaobiaoForm::btn1Click() {
    // A hundred thousand readings take a second or two: say so.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Restores the cursor on every exit, including the rethrow at the end.
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    // The first failure is held back so that the preview is still prepared and the buttons shown
    // before the error reaches the caller.
    std::exception_ptr failure;
    try {
        TServerMethodsClient proxy(Shared().con1);
        const int index = ui->cbb1->currentIndex();
        // Index 0 (the empty entry) or -1 asks for the whole class; for example, index 2 asks for
        // the device whose text is item 2.
        const QString statement = index <= 0
                                      ? buildStatement(Statement::ClassReadings, {Cur_Class_Id})
                                      : buildStatement(Statement::DeviceReadings,
                                                       {Cur_Class_Id, ui->cbb1->itemText(index)});
        quellit::MemTable local;
        // Without a shared table the answer goes into a local table, which lives only for this
        // query.
        quellit::MemTable& table = Shared().fdmtbl1 ? *Shared().fdmtbl1 : local;
        quellit::loadInto(proxy, statement, table);
        if (table.data().columnCount() <= TimePosition)
            throw quellit::Error(tr("服务器返回的不是设备读数。"));
        // A copy, so that later preparations are unaffected by other views loading into the shared
        // table.
        m_rows = table.data();
    } catch (...) {
        // Never show the rows of whatever the shared table held before: no lines at all.
        m_rows = quellit::protocol::Dataset();
        failure = std::current_exception();
    }
    try {
        prepareAndShow();
    } catch (...) {
        // A query failure takes precedence; a preparation failure is only reported when the query
        // succeeded.
        if (!failure)
            failure = std::current_exception();
    }
    // Shown even after a failure, in which case the preview holds a report prepared from no rows.
    ui->btn2->show();
    ui->btn3->show();
    if (failure)
        std::rethrow_exception(failure);
}

void TBaobiaoForm::prepareAndShow() {
    // Preparing runs the beforePrint hook, so the preview always reflects m_rows as it is now.
    ui->frxprvw1->setReport(frxrprt1().prepare());
}

void TBaobiaoForm::frxrprt1BeforePrint(const report::PrintEvent& event) {
    // Only print events that carry cross-tab data are filled; all others pass unchanged.
    if (!event.crossTab)
        return;
    report::CrossTabData& cross = *event.crossTab;
    const QString columnValue = QCoreApplication::translate(TemplateContext, "数据采集时间");
    const qsizetype rows = m_rows.rowCount();
    // Room for every row, sized from the dataset's bytes plus 8 per row for the counter's text.
    cross.reserve(rows, m_rows.byteSize() + rows * 8);
    // Slot 0 holds the line counter and slots 1 to 18 the columns in RowPositions; for example,
    // slot 16 holds column 18.
    std::array<QString, RowPositions.size() + 1> values;
    // Starts at 1 and rises by one per row, so line n shows n as its number.
    int counter = 1;
    for (qsizetype row = 0; row < rows; ++row) {
        values[0] = QString::number(counter);
        for (std::size_t i = 0; i < RowPositions.size(); ++i)
            values[i + 1] = m_rows.value(row, RowPositions[i]);
        // Every line goes under the one translated time caption, with that row's time as its
        // value.
        cross.addValue(values, columnValue, m_rows.value(row, TimePosition));
        ++counter;
    }
}

void TBaobiaoForm::btn2Click() {
    exportReport(ExportKind::Pdf);
}

void TBaobiaoForm::btn3Click() {
    exportReport(ExportKind::Xlsx);
}

void TBaobiaoForm::exportReport(ExportKind kind) {
    const bool pdf = kind == ExportKind::Pdf;
    const QString caption = pdf ? tr("导出PDF") : tr("导出Excel");
    // Taken before the dialog; it is null when nothing has been prepared, and then no file is
    // written.
    const auto prepared = ui->frxprvw1->report();
    // The first export starts in the documents folder; later ones start where the last export
    // succeeded.
    if (m_exportDir.isEmpty())
        m_exportDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = quellit::FileDialogSeam::getSaveFileName(
        this, {caption, m_exportDir, pdf ? tr("PDF 文件 (*.pdf)") : tr("Excel 工作簿 (*.xlsx)"),
               pdf ? QStringLiteral("pdf") : QStringLiteral("xlsx")});
    // A cancelled dialog or a missing report skips the export, but the preview is still prepared
    // anew below.
    if (!path.isEmpty() && prepared) {
        QProgressDialog progress(tr("正在导出 %1 …").arg(QDir::toNativeSeparators(path)),
                                 tr("取消"), 0, 100, this);
        progress.setWindowTitle(caption);
        progress.setWindowModality(Qt::WindowModal);
        // The dialog only appears if the export takes longer than half a second.
        progress.setMinimumDuration(500);
        // Counts are clamped to INT_MAX because the dialog takes int values; the step returns
        // false once the operator has cancelled.
        const report::Progress step = [&progress](qsizetype done, qsizetype total) {
            progress.setMaximum(static_cast<int>(std::min<qsizetype>(total, INT_MAX)));
            progress.setValue(static_cast<int>(std::min<qsizetype>(done, INT_MAX)));
            return !progress.wasCanceled();
        };
        try {
            if (pdf) {
                const QString title =
                    QCoreApplication::translate(TemplateContext, "设备数据采集报表");
                report::exportPdf(
                    *prepared, path,
                    {title, tr("汀岚无线抄表系统"), title, QCoreApplication::applicationName()},
                    step);
            } else {
                report::exportXlsx(*prepared, path, {}, step);
            }
            // Only a folder that took a file is offered next time.
            m_exportDir = QFileInfo(path).absolutePath();
        } catch (const quellit::Error& e) {
            // Closes the progress dialog before the message box appears.
            progress.reset();
            // Only quellit::Error is handled here; any other exception leaves the function without
            // preparing the preview again.
            quellit::MessageSeam::show(this, e.text(), caption, QMessageBox::Critical);
        }
    }
    // The preview shows the report prepared anew, from this view's own readings.
    prepareAndShow();
}

void TBaobiaoForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        // retranslateUi changes the label's text, so the list's accessible name is copied from it
        // again.
        ui->cbb1->setAccessibleName(ui->lbl1->text());
    }
}
