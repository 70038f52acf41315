/*
 * Shows the current class's readings in a grid. Creation binds a ReadingsModel to the grid, sets
 * fixed widths with the name column frozen, and queries the server for all readings or only each
 * device's latest, as All_Data_Flag gave at creation. Refresh repeats the query. A failed refresh
 * keeps the earlier rows, but a failed first fill still shows the lines read before the failure.
 * Captions come from translated strings and are set again on each language change.
 */
#include "views/All_Data_Unit.h"

#include "platform/core/Error.h"
#include "platform/widgets/GridView.h"
#include "platform/widgets/LongWork.h"
#include "protocol/Statements.h"
#include "session/SharedObjects.h"
#include "views/GridTools.h"
#include "views/ReadingsModel.h"

#include "ui_All_Data_Unit.h"

#include <QEvent>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

// Nineteen pixel widths, one per column in caption order; the first is the device name, the frozen
// column.
const QList<int> ColumnWidths = {150, 64, 64, 80, 64, 64,  64,  64,  64, 64,
                                 64,  80, 80, 64, 64, 100, 100, 100, 150};

} // namespace

// Keeps the form's column count and the model's in step, so the widths and captions cover every
// model column.
static_assert(TAll_Data_Form::ColumnCount == ReadingsModel::ColumnCount);

TAll_Data_Form::TAll_Data_Form(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TAll_Data_Form>()), m_model(new ReadingsModel(this)),
      m_all(All_Data_Flag) {
    ui->setupUi(this);
    m_model->setTrailingEmptyRow(true);
    FormCreate();
}

TAll_Data_Form::~TAll_Data_Form() = default;

quellit::GridView* TAll_Data_Form::grid() const {
    return ui->strngrd1;
}

qsizetype TAll_Data_Form::nameLookups() const {
    return m_model->readings().lookups;
}

void TAll_Data_Form::FormCreate() {
    retranslate();
    ui->strngrd1->setModel(m_model);
    auto* tools = new GridTools(this);
    ui->formLayout->insertWidget(0, tools);
    // Each mode keeps its own widths: the two grids are read for different things.
    tools->bind(ui->strngrd1,
                m_all ? QStringLiteral("AllReadings") : QStringLiteral("LatestReadings"));
    ui->strngrd1->setColumnWidths(ColumnWidths);
    ui->strngrd1->setFrozenColumnCount(1);
    Select_alldata();
    ApplyStoredLanguage();
}

void TAll_Data_Form::Select_alldata() {
    const SharedObjects& shared = Shared();
    // The hidden instance made before the login has no class: the server would only refuse.
    if (!shared.fdmtbl1 || Cur_Class_Id.isEmpty())
        return;
    quellit::LongWork work(this, tr("正在载入数据：%1 / %2 条"), false);
    NamedReadings readings;
    bool failed = false;
    try {
        TServerMethodsClient proxy(shared.con1);
        const Statement statement =
            m_all ? Statement::ClassReadings : Statement::LatestClassReadings;
        work.watch(shared.con1);
        fillNamedReadings(proxy, buildStatement(statement, {Cur_Class_Id}), *shared.fdmtbl1,
                          Sb_List, readings, [&work](qsizetype done, qsizetype total) {
                              // The first report, with done 0, fixes the total before any step is
                              // counted.
                              if (done == 0)
                                  work.setTotal(total);
                              work.step(done);
                          });
    } catch (const quellit::Error&) {
        // Filled on creation: the lines done before a failure stay, without a message.
        failed = true;
    }
    ui->strngrd1->setPlaceholderText(UnreachableNotice());
    // A refresh that fails keeps what the grid shows; the status bar tells why.
    if (failed && m_filled)
        return;
    // Set even after a failed first fill, so from then on a failure keeps these partial lines
    // rather than emptying the grid.
    m_filled = true;
    m_model->setReadings(std::move(readings));
}

void TAll_Data_Form::Refresh() {
    Select_alldata();
}

void TAll_Data_Form::retranslate() {
    ui->retranslateUi(this);
    // Nineteen captions in column order; they must stay in step with ColumnWidths and ColumnCount.
    m_model->setCaptions({
        tr("设备名称"),     tr("瞬时流量"),     tr("瞬时流速"),     tr("流量百分比"),
        tr("阻尼系数"),     tr("信号切除"),     tr("频率上限"),     tr("脉冲当量"),
        tr("脉冲宽度"),     tr("密度"),         tr("量程"),         tr("高报警上限"),
        tr("低报警上限"),   tr("正向累积"),     tr("反向累积"),     tr("上限报警状态"),
        tr("下限报警状态"), tr("空管报警状态"), tr("数据采集时间"),
    });
}

void TAll_Data_Form::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
