#include "views/BaojUnit.h"

#include "platform/widgets/GridView.h"
#include "platform/widgets/LongWork.h"
#include "platform/widgets/TableModel.h"
#include "protocol/Statements.h"
#include "session/SharedObjects.h"
#include "views/DeviceNames.h"
#include "views/GridTools.h"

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
    auto* tools = new GridTools(this);
    ui->formLayout->insertWidget(0, tools);
    tools->bind(ui->lv1, QStringLiteral("AlarmLog"));
    ui->lv1->setColumnWidths({200, 200});
    ui->lv1->horizontalHeader()->setStretchLastSection(true);

    m_model->setMarkedLines([this](qsizetype line) { return isNew(line); });
    LoadAlarms();
    // What the log shows when it opens counts as seen.
    m_seenUpTo = 0;
    for (qsizetype row = 0; row < m_readings.rowCount(); ++row)
        m_seenUpTo = std::max(m_seenUpTo, readingId(row));
}

void TBaojForm::Refresh() {
    LoadAlarms();
    emit newAlarmsChanged();
}

qint64 TBaojForm::readingId(qsizetype row) const {
    return m_readings.value(row, 0).toLongLong();
}

bool TBaojForm::isNew(qsizetype line) const {
    return m_seenUpTo >= 0 && line < qsizetype(m_lines.size()) &&
           readingId(m_lines[size_t(line)].reading) > m_seenUpTo;
}

qsizetype TBaojForm::newAlarmCount() const {
    qsizetype count = 0;
    for (qsizetype line = 0; line < qsizetype(m_lines.size()); ++line)
        count += isNew(line) ? 1 : 0;
    return count;
}

void TBaojForm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Leaving the log is having looked at it: its marks and count go.
    if (m_seenUpTo < 0 || newAlarmCount() == 0)
        return;
    for (qsizetype row = 0; row < m_readings.rowCount(); ++row)
        m_seenUpTo = std::max(m_seenUpTo, readingId(row));
    if (!m_lines.empty())
        m_model->linesChanged(0, qsizetype(m_lines.size()) - 1);
    emit newAlarmsChanged();
}

void TBaojForm::LoadAlarms() {
    const SharedObjects& shared = Shared();
    // The hidden instance made before the login has no class: the server would only refuse.
    if (!shared.fdmtbl1 || Cur_Class_Id.isEmpty())
        return;
    quellit::LongWork work(this, tr("正在查找报警：%1 / %2 条数据"), false);
    DeviceNames names;
    std::vector<AlarmLine> lines;
    quellit::protocol::Dataset readings;
    bool failed = false;
    try {
        TServerMethodsClient proxy(shared.con1);
        work.watch(shared.con1);
        quellit::loadInto(proxy, buildStatement(Statement::ClassReadings, {Cur_Class_Id}),
                          *shared.fdmtbl1);
        readings = shared.fdmtbl1->takeData();
        const qsizetype rows = readings.rowCount();
        work.setTotal(rows);
        for (qsizetype row = 0; row < rows; ++row) {
            if ((row & 0xff) == 0)
                work.step(row);
            if (readings.columnCount() <= TimePosition)
                break; // a short answer: nothing can be read
            const int name = names.indexOf(proxy, readings.rawValue(row, DevicePosition));
            for (int rule = 0; rule < int(RulePositions.size()); ++rule) {
                // Only the exact text "1" is an alarm.
                if (readings.rawValue(row, RulePositions[size_t(rule)]) == "1")
                    lines.push_back({qint32(row), name, rule});
            }
        }
    } catch (...) {
        // Filled on creation: the lines found before a failure stay, without a message.
        failed = true;
    }
    ui->lv1->setPlaceholderText(UnreachableNotice());
    // A refresh that fails keeps what the log shows; the status bar tells why.
    if (failed && m_seenUpTo >= 0)
        return;
    m_readings = std::move(readings);
    m_names.clear();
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
