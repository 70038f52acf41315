/*
 * Shows, for one device picked from the class's list, the forward and reverse amounts summed per
 * day, week or month between two dates, one grid line per period, followed by a total line. The
 * model always ends with an empty working line: each period fills it and then appends the next
 * one, and after a complete query WriteTotal pins that last line and turns it into the total. The
 * period kind comes from Lj_Days at construction and never changes.
 */
#include "views/Data_Lj_Unit.h"

#include "platform/core/Error.h"
#include "platform/widgets/GridView.h"
#include "platform/widgets/LongWork.h"
#include "platform/widgets/MessageSeam.h"
#include "platform/widgets/TextLinesModel.h"
#include "protocol/Statements.h"
#include "session/SharedObjects.h"
#include "views/GridTools.h"

#include "ui_Data_Lj_Unit.h"

#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

// Used both for the dates shown in the grid and for the dates sent to the server.
const QString DateFormat = QStringLiteral("yyyy-MM-dd");
const QList<int> ColumnWidths = {250, 250, 200, 200};

} // namespace

TData_Lj_Form::TData_Lj_Form(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TData_Lj_Form>()),
      m_model(new quellit::TextLinesModel(this)), m_ljDays(Lj_Days) {
    ui->setupUi(this);
    // uic zeroes the margins of a child widget's layout; the fields keep the style's, which
    // follow the screen's resolution.
    ui->pnl1Layout->unsetContentsMargins();
    using Kind = quellit::TableModel::Kind;
    m_model->setKinds({Kind::Text, Kind::Text, Kind::Number, Kind::Number});
    connect(ui->btn1, &QPushButton::clicked, this,
            [this] { quellit::guarded([this] { btn1Click(); }); });
    FormCreate();
}

TData_Lj_Form::~TData_Lj_Form() = default;

quellit::GridView* TData_Lj_Form::grid() const {
    return ui->strngrd1;
}

void TData_Lj_Form::FormCreate() {
    ApplyStoredLanguage();
    retranslate();
    ui->strngrd1->setModel(m_model);
    auto* tools = new GridTools(this);
    ui->formLayout->insertWidget(1, tools);
    tools->bind(ui->strngrd1, QStringLiteral("Cumulative"));
    tools->filterBox()->hide(); // one device per query: nothing to filter by
    DelAllRow();
    // The range a period kind is usually asked for, ending today.
    const QDate today = QDate::currentDate();
    // Kind 7 starts the range 30 days back, kind 30 starts it 365 days back, and kind 1 or any
    // other value starts it 7 days back.
    const int back = m_ljDays == 7 ? 30 : m_ljDays == 30 ? 365 : 7;
    ui->dtp1->setDate(today.addDays(-back));
    ui->dtp2->setDate(today);
    LeijiStart();
}

void TData_Lj_Form::LeijiStart() {
    ui->cbb1->clear();
    const SharedObjects& shared = Shared();
    // The hidden instance made before the login has no class: the server would only refuse.
    if (!shared.fdmtbl1 || Cur_Class_Id.isEmpty())
        return;
    try {
        TServerMethodsClient proxy(shared.con1);
        quellit::MemTable& table = *shared.fdmtbl1;
        quellit::loadInto(proxy, buildStatement(Statement::ClassDevicesLj, {Cur_Class_Id}), table);
        // Column 3 of each device row gives the text that btn1Click sends as the device.
        for (table.first(); !table.eof(); table.next())
            ui->cbb1->addItem(table.field(3));
    } catch (const quellit::Error&) {
        // Filled on creation: the list keeps what came before a failure, without a message.
    }
    ui->strngrd1->setPlaceholderText(UnreachableNotice());
    // Nothing selected, so btn1Click refuses to query until a device is picked.
    ui->cbb1->setCurrentIndex(-1);
}

// Leaves exactly one empty, unpinned working line and forgets that a total was shown.
void TData_Lj_Form::DelAllRow() {
    m_totalShown = false;
    m_model->setLastLinePinned(false);
    m_model->clear();
    m_model->appendLine();
    ui->strngrd1->setColumnWidths(ColumnWidths);
    ui->strngrd1->setFrozenColumnCount(1);
}

QList<TData_Lj_Form::Period> TData_Lj_Form::Periods(int ljDays, QDate start, QDate end) {
    QList<Period> periods;
    // Other kinds give no periods, so btn1Click writes no lines and no total.
    if (ljDays != 1 && ljDays != 7 && ljDays != 30)
        return periods;
    // An invalid start date yields no periods; for kind 7 with end six days after start, there is
    // one period from start to end.
    for (QDate d = start; d.isValid() && d <= end;) {
        // The next period's first day; this one ends the day before.
        const QDate next = ljDays == 1 ? d.addDays(1) : ljDays == 7 ? d.addDays(7) : d.addMonths(1);
        periods.append({d, std::min(next.addDays(-1), end)});
        d = next;
    }
    return periods;
}

void TData_Lj_Form::btn1Click() {
    const QDate start = ui->dtp1->date();
    const QDate end = ui->dtp2->date();
    // Cleared before the checks, so a refused query leaves an empty grid.
    DelAllRow();
    const QDate today = QDate::currentDate();
    if (ui->cbb1->currentIndex() < 0 || start > end || start > today || end > today) {
        quellit::MessageSeam::inform(this, tr("查询参数设置错误！"));
        return;
    }
    const SharedObjects& shared = Shared();
    if (!shared.fdmtbl1)
        return;
    const QString device = ui->cbb1->currentText();
    const QList<Period> periods = Periods(m_ljDays, start, end);
    quellit::LongWork work(this, tr("正在计算累积数据：%1 / %2 个时段"), true);
    work.setTotal(periods.size());
    bool complete = true;
    for (qsizetype i = 0; i < periods.size(); ++i) {
        // Reports i periods done before each query; a false result stops the loop and leaves
        // complete false.
        if (!work.step(i)) {
            complete = false;
            break;
        }
        const auto& [first, last] = periods.at(i);
        const QString firstText = first.toString(DateFormat);
        const QString lastText = last.toString(DateFormat);
        // The working line is always the model's last line.
        const qsizetype line = m_model->lineCount() - 1;
        m_model->setCell(line, 1,
                         m_ljDays == 1 ? firstText : firstText + QStringLiteral("---") + lastText);
        {
            TServerMethodsClient proxy(shared.con1);
            quellit::MemTable& table = *shared.fdmtbl1;
            quellit::loadInto(
                proxy, buildStatement(Statement::PeriodSums, {firstText, lastText, device}), table);
            // Each answer row overwrites the same line, so the last row wins; with no rows, the
            // line keeps only its date.
            for (table.first(); !table.eof(); table.next()) {
                m_model->setCell(line, 0, device);
                m_model->setCell(line, 2, table.field(0));
                m_model->setCell(line, 3, table.field(1));
            }
        }
        // A new working line follows every period, including one without readings.
        m_model->appendLine();
    }
    // A total of a cancelled query would pass for the whole range's.
    if (complete && !periods.isEmpty())
        WriteTotal();
}

void TData_Lj_Form::WriteTotal() {
    // The line after the periods sums them; periods without readings add nothing.
    std::array<double, 2> sums{};
    std::array<bool, 2> any{};
    const qsizetype totalLine = m_model->lineCount() - 1;
    // Sums every line above the total line; texts that do not parse as numbers, such as empty
    // cells, are skipped.
    for (qsizetype i = 0; i < totalLine; ++i) {
        for (size_t c = 0; c < 2; ++c) {
            bool ok = false;
            const double value = m_model->text(i, int(c) + 2).toDouble(&ok);
            if (ok) {
                sums[c] += value;
                any[c] = true;
            }
        }
    }
    // Pinned before it has texts, so a sorted grid never places it among the periods.
    m_model->setLastLinePinned(true);
    m_model->setCell(totalLine, 0, tr("合计"));
    for (size_t c = 0; c < 2; ++c)
        m_model->setCell(totalLine, int(c) + 2,
                         any[c] ? QString::number(sums[c], 'g', 15) : QString());
    m_totalShown = true;
}

void TData_Lj_Form::retranslate() {
    ui->retranslateUi(this);
    m_model->setCaptions({tr("设备名称"), tr("数据时间"), tr("正向累积"), tr("反向累积")});
    // The total line's label is translated again; the period lines keep their texts.
    if (m_totalShown)
        m_model->setCell(m_model->lineCount() - 1, 0, tr("合计"));
}

void TData_Lj_Form::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
