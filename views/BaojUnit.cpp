#include "views/BaojUnit.h"

#include "platform/core/Error.h"
#include "platform/widgets/GridView.h"
#include "platform/widgets/LongWork.h"
#include "protocol/Statements.h"
#include "session/SharedObjects.h"
#include "views/AlarmModel.h"
#include "views/GridTools.h"

#include "ui_BaojUnit.h"

#include <QEvent>
#include <QHeaderView>

#include <algorithm>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

TBaojForm::TBaojForm(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TBaojForm>()), m_model(new AlarmModel(this)) {
    ui->setupUi(this);
    FormCreate();
}

TBaojForm::~TBaojForm() = default;

quellit::GridView* TBaojForm::list() const {
    return ui->lv1;
}

qsizetype TBaojForm::nameLookups() const {
    return m_model->readings().lookups;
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
    LoadAlarms();
    // What the log shows when it opens counts as seen.
    m_model->setSeenUpTo(std::max<qint64>(0, m_model->newestReading()));
}

void TBaojForm::Refresh() {
    LoadAlarms();
    emit newAlarmsChanged();
}

qsizetype TBaojForm::newAlarmCount() const {
    return m_model->newCount();
}

void TBaojForm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Leaving the log is having looked at it: its marks and count go.
    if (m_model->seenUpTo() < 0 || m_model->newCount() == 0)
        return;
    m_model->setSeenUpTo(m_model->newestReading());
    emit newAlarmsChanged();
}

void TBaojForm::LoadAlarms() {
    const SharedObjects& shared = Shared();
    // The hidden instance made before the login has no class: the server would only refuse.
    if (!shared.fdmtbl1 || Cur_Class_Id.isEmpty())
        return;
    quellit::LongWork work(this, tr("正在查找报警：%1 / %2 条数据"), false);
    NamedReadings readings;
    bool failed = false;
    try {
        TServerMethodsClient proxy(shared.con1);
        work.watch(shared.con1);
        fillNamedReadings(proxy, buildStatement(Statement::ClassReadings, {Cur_Class_Id}),
                          *shared.fdmtbl1, Sb_List, readings,
                          [&work](qsizetype done, qsizetype total) {
                              if (done == 0)
                                  work.setTotal(total);
                              work.step(done);
                          });
    } catch (const quellit::Error&) {
        // Filled on creation: the lines found before a failure stay, without a message.
        failed = true;
    }
    ui->lv1->setPlaceholderText(UnreachableNotice());
    // A refresh that fails keeps what the log shows; the status bar tells why.
    if (failed && m_loaded)
        return;
    m_loaded = true;
    m_model->setReadings(std::move(readings));
}

void TBaojForm::retranslate() {
    ui->retranslateUi(this);
    m_model->setCaptions({tr("设备名称"), tr("报警类型"), tr("报警时间")});
    m_model->setAlarmTexts({tr("上限报警"), tr("下限报警"), tr("空管报警")});
}

void TBaojForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
