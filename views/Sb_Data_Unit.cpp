#include "views/Sb_Data_Unit.h"

#include "platform/MemTable.h"
#include "protocol/Statements.h"
#include "server/SharedObjects.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

// Reading position shown in each box, edt1..edt18.
constexpr std::array<int, TSb_Data_Form::BoxCount> BoxPositions = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 20};
constexpr int TimePosition = 21;

constexpr int PanelWidth = 521;
constexpr int PanelHeight = 377;
constexpr int RowPitch = 37;
constexpr int EditWidth = 121;

} // namespace

TSb_Data_Form::TSb_Data_Form(QWidget* parent) : QWidget(parent) {
    buildPanel();
    FormCreate();
}

TSb_Data_Form::~TSb_Data_Form() = default;

void TSb_Data_Form::buildPanel() {
    resize(702, 393);
    pnl1 = new QWidget(this);
    pnl1->setObjectName(QStringLiteral("pnl1"));
    pnl1->setFixedSize(PanelWidth, PanelHeight);
    // Stretch on every side keeps the panel at the view's centre.
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pnl1, 1, 1);
    outer->setRowStretch(0, 1);
    outer->setRowStretch(2, 1);
    outer->setColumnStretch(0, 1);
    outer->setColumnStretch(2, 1);

    for (int i = 0; i < BoxCount; ++i) {
        const int column = i / 9;
        const int row = i % 9;
        const int x = 4 + column * 258;
        const int y = 12 + row * RowPitch;
        auto* label = new QLabel(pnl1);
        label->setObjectName(QStringLiteral("lbl%1").arg(i + 1));
        label->setGeometry(x, y, 118, 24);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* edit = new QLineEdit(pnl1);
        edit->setObjectName(QStringLiteral("edt%1").arg(i + 1));
        edit->setGeometry(x + 124, y, EditWidth, 24);
        edit->setReadOnly(true);
        edit->setEnabled(false);
        label->setBuddy(edit);
        m_labels[size_t(i)] = label;
        m_edits[size_t(i)] = edit;
    }
    const int timeY = 12 + 9 * RowPitch + 4;
    auto* lbl19 = new QLabel(pnl1);
    lbl19->setObjectName(QStringLiteral("lbl19"));
    lbl19->setGeometry(16, timeY, 216, 24);
    lbl19->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_labels[BoxCount] = lbl19;
    lbl20 = new QLabel(QStringLiteral("2016-11-15 00:00:00"), pnl1);
    lbl20->setObjectName(QStringLiteral("lbl20"));
    lbl20->setGeometry(240, timeY, 260, 24);
    lbl20->setTextFormat(Qt::PlainText);
    lbl20->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void TSb_Data_Form::FormCreate() {
    ApplyStoredLanguage();
    retranslate();
    const SharedObjects& shared = Shared();
    if (!shared.fdmtbl1)
        return;
    try {
        TServerMethodsClient proxy(shared.con1);
        quellit::loadInto(proxy, buildStatement(Statement::LatestDeviceReading, {Cur_Sb_Id}),
                          *shared.fdmtbl1);
        ShowReading(*shared.fdmtbl1);
    } catch (...) {
        // Filled on creation: a failure shows what was there, without a message.
    }
}

void TSb_Data_Form::ShowReading(const quellit::MemTable& reading) {
    try {
        for (size_t i = 0; i < BoxPositions.size(); ++i)
            m_edits[i]->setText(reading.field(BoxPositions[i]));
        lbl20->setText(reading.field(TimePosition));
    } catch (...) {
        // An answer short of columns: the boxes before the gap keep their values.
    }
}

void TSb_Data_Form::retranslate() {
    setWindowTitle(tr("设备数据"));
    const std::array<QString, BoxCount + 1> captions = {
        tr("设备地址ID"),   tr("瞬时流量"),     tr("瞬时流速"),       tr("流量百分比"),
        tr("阻尼系数"),     tr("信号切除"),     tr("频率上限"),       tr("脉冲当量"),
        tr("脉冲宽度"),     tr("密度"),         tr("量程"),           tr("高报警上限"),
        tr("低报警上限"),   tr("正向累积"),     tr("反向累积"),       tr("上限报警状态"),
        tr("下限报警状态"), tr("空管报警状态"), tr("数据采集时间："),
    };
    for (size_t i = 0; i < captions.size(); ++i)
        m_labels[i]->setText(captions[i]);
    // Boxes have no caption of their own: screen readers take the label's text.
    for (size_t i = 0; i < m_edits.size(); ++i)
        m_edits[i]->setAccessibleName(captions[i]);
}

void TSb_Data_Form::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
