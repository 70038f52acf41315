#include "views/All_Data_Unit.h"

#include "platform/widgets/GridView.h"
#include "platform/widgets/LongWork.h"
#include "platform/widgets/TableModel.h"
#include "protocol/Statements.h"
#include "session/SharedObjects.h"
#include "views/DeviceNames.h"
#include "views/GridTools.h"

#include "ui_All_Data_Unit.h"

#include <QEvent>

#include <array>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

// Reading position behind each column; column 0 is the looked-up device name.
constexpr std::array<int, TAll_Data_Form::ColumnCount> ColumnPositions = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 20, 21};
constexpr int DevicePosition = 1;
constexpr int ReadingColumns = 22;

const QList<int> ColumnWidths = {150, 64, 64, 80, 64, 64,  64,  64,  64, 64,
                                 64,  80, 80, 64, 64, 100, 100, 100, 150};

} // namespace

TAll_Data_Form::TAll_Data_Form(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TAll_Data_Form>()),
      m_model(new quellit::TableModel(this)), m_all(All_Data_Flag) {
    ui->setupUi(this);
    m_model->setTrailingEmptyRow(true);
    m_model->setCellText([this](qsizetype line, int column) { return cell(line, column); });
    FormCreate();
}

TAll_Data_Form::~TAll_Data_Form() = default;

quellit::GridView* TAll_Data_Form::grid() const {
    return ui->strngrd1;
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

QString TAll_Data_Form::cell(qsizetype line, int column) const {
    if (column == 0)
        return m_names.value(m_nameOfLine[size_t(line)]);
    return m_readings.value(line, ColumnPositions[size_t(column)]);
}

void TAll_Data_Form::Select_alldata() {
    const SharedObjects& shared = Shared();
    // The hidden instance made before the login has no class: the server would only refuse.
    if (!shared.fdmtbl1 || Cur_Class_Id.isEmpty())
        return;
    quellit::LongWork work(this, tr("正在载入数据：%1 / %2 条"), false);
    std::vector<int> nameOfLine;
    DeviceNames names;
    quellit::protocol::Dataset readings;
    bool failed = false;
    try {
        TServerMethodsClient proxy(shared.con1);
        const Statement statement =
            m_all ? Statement::ClassReadings : Statement::LatestClassReadings;
        work.watch(shared.con1);
        quellit::loadInto(proxy, buildStatement(statement, {Cur_Class_Id}), *shared.fdmtbl1);
        // The grid keeps the answer itself: the shared table belongs to the next query.
        readings = shared.fdmtbl1->takeData();
        const qsizetype rows = readings.rowCount();
        if (rows > 0 && readings.columnCount() < ReadingColumns)
            throw std::runtime_error("short answer");
        work.setTotal(rows);
        nameOfLine.reserve(size_t(rows));
        for (qsizetype row = 0; row < rows; ++row) {
            nameOfLine.push_back(names.indexOf(proxy, readings.rawValue(row, DevicePosition)));
            if ((row & 0xff) == 0)
                work.step(row);
        }
    } catch (...) {
        // Filled on creation: the lines done before a failure stay, without a message.
        failed = true;
    }
    ui->strngrd1->setPlaceholderText(UnreachableNotice());
    // A refresh that fails keeps what the grid shows; the status bar tells why.
    if (failed && m_filled)
        return;
    m_filled = true;
    m_readings = std::move(readings);
    m_names.clear();
    for (int i = 0; i < names.lookups(); ++i)
        m_names.append(names.name(i));
    m_nameOfLine = std::move(nameOfLine);
    m_model->resetLines(qsizetype(m_nameOfLine.size()));
}

void TAll_Data_Form::Refresh() {
    Select_alldata();
}

void TAll_Data_Form::retranslate() {
    ui->retranslateUi(this);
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
