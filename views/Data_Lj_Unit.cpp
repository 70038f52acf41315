#include "views/Data_Lj_Unit.h"

#include "platform/GridView.h"
#include "platform/LongWork.h"
#include "platform/MessageSeam.h"
#include "platform/TableModel.h"
#include "protocol/Statements.h"
#include "server/SharedObjects.h"

#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

const QString DateFormat = QStringLiteral("yyyy-MM-dd");
const QList<int> ColumnWidths = {250, 250, 200, 200};
constexpr int GridHeight = 208;
constexpr int PickerWidth = 311;

} // namespace

TData_Lj_Form::TData_Lj_Form(QWidget* parent)
    : QWidget(parent), pnl1(new QWidget(this)), lbl1(new QLabel(pnl1)), lbl2(new QLabel(pnl1)),
      lbl3(new QLabel(pnl1)), cbb1(new QComboBox(pnl1)), dtp1(new QDateEdit(pnl1)),
      dtp2(new QDateEdit(pnl1)), btn1(new QPushButton(pnl1)), strngrd1(new quellit::GridView(this)),
      m_model(new quellit::TableModel(this)) {
    resize(750, 383);
    pnl1->setObjectName(QStringLiteral("pnl1"));
    lbl1->setObjectName(QStringLiteral("lbl1"));
    lbl2->setObjectName(QStringLiteral("lbl2"));
    lbl3->setObjectName(QStringLiteral("lbl3"));
    cbb1->setObjectName(QStringLiteral("cbb1"));
    dtp1->setObjectName(QStringLiteral("dtp1"));
    dtp2->setObjectName(QStringLiteral("dtp2"));
    btn1->setObjectName(QStringLiteral("btn1"));
    strngrd1->setObjectName(QStringLiteral("strngrd1"));

    pnl1->setFixedSize(449, 161);
    cbb1->setEditable(false);
    cbb1->setFixedWidth(PickerWidth);
    for (QDateEdit* picker : {dtp1, dtp2}) {
        picker->setFixedWidth(PickerWidth);
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(DateFormat);
    }
    dtp1->setDate(QDate(2016, 11, 1));
    dtp2->setDate(QDate(2016, 11, 23));
    lbl1->setBuddy(cbb1);
    lbl2->setBuddy(dtp1);
    lbl3->setBuddy(dtp2);

    auto* form = new QGridLayout(pnl1);
    form->addWidget(lbl1, 0, 0, Qt::AlignRight);
    form->addWidget(cbb1, 0, 1);
    form->addWidget(lbl2, 1, 0, Qt::AlignRight);
    form->addWidget(dtp1, 1, 1);
    form->addWidget(lbl3, 2, 0, Qt::AlignRight);
    form->addWidget(dtp2, 2, 1);
    form->addWidget(btn1, 3, 1, Qt::AlignLeft);

    // The panel stays centred across; the grid keeps the bottom edge.
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    top->addWidget(pnl1);
    top->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);
    layout->addStretch(1);
    layout->addWidget(strngrd1);
    strngrd1->setMinimumHeight(GridHeight);

    m_model->setCellText(
        [this](qsizetype line, int column) { return m_lines[size_t(line)][size_t(column)]; });
    connect(btn1, &QPushButton::clicked, this,
            [this] { quellit::guarded([this] { btn1Click(); }); });
    FormCreate();
}

TData_Lj_Form::~TData_Lj_Form() = default;

void TData_Lj_Form::FormCreate() {
    ApplyStoredLanguage();
    retranslate();
    strngrd1->setModel(m_model);
    DelAllRow();
    LeijiStart();
}

void TData_Lj_Form::LeijiStart() {
    cbb1->clear();
    const SharedObjects& shared = Shared();
    if (!shared.fdmtbl1)
        return;
    try {
        TServerMethodsClient proxy(shared.con1);
        quellit::MemTable& table = *shared.fdmtbl1;
        quellit::loadInto(proxy, buildStatement(Statement::ClassDevicesLj, {Cur_Class_Id}), table);
        for (table.first(); !table.eof(); table.next())
            cbb1->addItem(table.field(3));
    } catch (...) {
        // Filled on creation: the list keeps what came before a failure, without a message.
    }
    cbb1->setCurrentIndex(-1);
}

void TData_Lj_Form::DelAllRow() {
    m_lines.assign(1, {});
    m_model->resetLines(1);
    strngrd1->setColumnWidths(ColumnWidths);
    strngrd1->setFrozenColumnCount(1);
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
    const QDate start = dtp1->date();
    const QDate end = dtp2->date();
    DelAllRow();
    const QDate today = QDate::currentDate();
    if (cbb1->currentIndex() < 0 || start > end || start > today || end > today) {
        quellit::MessageSeam::inform(this, tr("查询参数设置错误！"));
        return;
    }
    const SharedObjects& shared = Shared();
    if (!shared.fdmtbl1)
        return;
    const QString device = cbb1->currentText();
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
    setWindowTitle(tr("累积数据"));
    lbl1->setText(tr("设备名称："));
    lbl2->setText(tr("起始时间："));
    lbl3->setText(tr("结束时间："));
    btn1->setText(tr("查询"));
    m_model->setCaptions({tr("设备名称"), tr("数据时间"), tr("正向累积"), tr("反向累积")});
}

void TData_Lj_Form::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
