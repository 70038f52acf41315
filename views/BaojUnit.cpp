#include "views/BaojUnit.h"

#include "platform/widgets/GridView.h"
#include "platform/widgets/LongWork.h"
#include "platform/widgets/TableModel.h"
#include "protocol/Statements.h"
#include "session/SharedObjects.h"
#include "views/DeviceNames.h"

#include "ui_BaojUnit.h"

#include <QEvent>
#include <QHeaderView>

#include <array>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

constexpr int DevicePosition = 1;
constexpr int TimePosition = 21;
// Flag positions in the order their alarms are listed.
constexpr std::array<int, 3> RulePositions = {18, 19, 20};

} // namespace

TBaojForm::TBaojForm(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TBaojForm>()),
      m_model(new quellit::TableModel(this)) {
    ui->setupUi(this);
    m_model->setCellText([this](qsizetype line, int column) { return cell(line, column); });
    FormCreate();
}

TBaojForm::~TBaojForm() = default;

quellit::GridView* TBaojForm::list() const {
    return ui->lv1;
}

QString TBaojForm::alarmText(int rule) const {
    switch (rule) {
    case 0:
        return tr("上限报警");
    case 1:
        return tr("下限报警");
    default:
        return tr("空管报警");
    }
}

QString TBaojForm::cell(qsizetype line, int column) const {
    const AlarmLine& alarm = m_lines[size_t(line)];
    switch (column) {
    case 0:
        return m_names.value(alarm.name);
    case 1:
        return alarmText(alarm.rule);
    default:
        return m_readings.value(alarm.reading, TimePosition);
    }
}

void TBaojForm::FormCreate() {
    ApplyStoredLanguage();
    retranslate();
    ui->lv1->setModel(m_model);
    ui->lv1->setColumnWidths({200, 200});
    ui->lv1->horizontalHeader()->setStretchLastSection(true);

    const SharedObjects& shared = Shared();
    // The hidden instance made before the login has no class: the server would only refuse.
    if (!shared.fdmtbl1 || Cur_Class_Id.isEmpty())
        return;
    quellit::LongWork work(this, tr("正在查找报警：%1 / %2 条数据"), false);
    DeviceNames names;
    std::vector<AlarmLine> lines;
    try {
        TServerMethodsClient proxy(shared.con1);
        work.watch(shared.con1);
        quellit::loadInto(proxy, buildStatement(Statement::ClassReadings, {Cur_Class_Id}),
                          *shared.fdmtbl1);
        m_readings = shared.fdmtbl1->takeData();
        const qsizetype rows = m_readings.rowCount();
        work.setTotal(rows);
        for (qsizetype row = 0; row < rows; ++row) {
            if ((row & 0xff) == 0)
                work.step(row);
            if (m_readings.columnCount() <= TimePosition)
                break; // a short answer: nothing can be read
            const int name = names.indexOf(proxy, m_readings.rawValue(row, DevicePosition));
            for (int rule = 0; rule < int(RulePositions.size()); ++rule) {
                // Only the exact text "1" is an alarm.
                if (m_readings.rawValue(row, RulePositions[size_t(rule)]) == "1")
                    lines.push_back({qint32(row), name, rule});
            }
        }
    } catch (...) {
        // Filled on creation: the lines found before a failure stay, without a message.
    }
    for (int i = 0; i < names.lookups(); ++i)
        m_names.append(names.name(i));
    m_lines = std::move(lines);
    m_model->resetLines(qsizetype(m_lines.size()));
}

void TBaojForm::retranslate() {
    ui->retranslateUi(this);
    m_model->setCaptions({tr("设备名称"), tr("报警类型"), tr("报警时间")});
}

void TBaojForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // Alarm texts come from the cell function; repaint them in the new language.
        if (!m_lines.empty())
            m_model->linesChanged(0, qsizetype(m_lines.size()) - 1);
    }
}
