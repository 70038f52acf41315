#include "views/Data_Lj_Unit.h"

#include "platform/widgets/GridView.h"
#include "platform/widgets/LongWork.h"
#include "platform/widgets/MessageSeam.h"
#include "platform/widgets/TableModel.h"
#include "protocol/Statements.h"
#include "session/SharedObjects.h"

#include "ui_Data_Lj_Unit.h"

#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QPushButton>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

const QString DateFormat = QStringLiteral("yyyy-MM-dd");
const QList<int> ColumnWidths = {250, 250, 200, 200};

} // namespace

TData_Lj_Form::TData_Lj_Form(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TData_Lj_Form>()),
      m_model(new quellit::TableModel(this)) {
    ui->setupUi(this);
    // uic zeroes the margins of a child widget's layout; the fields keep the style's, which
    // follow the screen's resolution.
    ui->pnl1Layout->unsetContentsMargins();
    m_model->setCellText(
        [this](qsizetype line, int column) { return m_lines[size_t(line)][size_t(column)]; });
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
    DelAllRow();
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
        for (table.first(); !table.eof(); table.next())
            ui->cbb1->addItem(table.field(3));
    } catch (...) {
        // Filled on creation: the list keeps what came before a failure, without a message.
    }
    ui->cbb1->setCurrentIndex(-1);
}

void TData_Lj_Form::DelAllRow() {
    m_lines.assign(1, {});
    m_model->resetLines(1);
    ui->strngrd1->setColumnWidths(ColumnWidths);
    ui->strngrd1->setFrozenColumnCount(1);
}

QList<TData_Lj_Form::Period> TData_Lj_Form::Periods(int ljDays, QDate start, QDate end) {
    QList<Period> periods;
    if (ljDays != 1 && ljDays != 7 && ljDays != 30)
        return periods;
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
    const QList<Period> periods = Periods(Lj_Days, start, end);
    quellit::LongWork work(this, tr("正在计算累积数据：%1 / %2 个时段"), true);
    work.setTotal(periods.size());
    for (qsizetype i = 0; i < periods.size(); ++i) {
        if (!work.step(i))
            break;
        const auto& [first, last] = periods.at(i);
        const QString firstText = first.toString(DateFormat);
        const QString lastText = last.toString(DateFormat);
        auto& line = m_lines.back();
        line[1] = Lj_Days == 1 ? firstText : firstText + QStringLiteral("---") + lastText;
        m_model->linesChanged(i, i);
        {
            TServerMethodsClient proxy(shared.con1);
            quellit::MemTable& table = *shared.fdmtbl1;
            quellit::loadInto(
                proxy, buildStatement(Statement::PeriodSums, {firstText, lastText, device}), table);
            for (table.first(); !table.eof(); table.next()) {
                line[0] = device;
                line[2] = table.field(0);
                line[3] = table.field(1);
            }
        }
        m_lines.push_back({});
        m_model->setLineCount(qsizetype(m_lines.size()));
    }
}

void TData_Lj_Form::retranslate() {
    ui->retranslateUi(this);
    m_model->setCaptions({tr("设备名称"), tr("数据时间"), tr("正向累积"), tr("反向累积")});
}

void TData_Lj_Form::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
