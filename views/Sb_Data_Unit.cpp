#include "views/Sb_Data_Unit.h"

#include "platform/core/Error.h"
#include "platform/core/MemTable.h"
#include "protocol/Statements.h"
#include "session/SharedObjects.h"

#include "ui_Sb_Data_Unit.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

// Reading position shown in each box, edt1..edt18.
constexpr std::array<int, TSb_Data_Form::BoxCount> BoxPositions = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 20};
constexpr int TimePosition = 21;

} // namespace

TSb_Data_Form::TSb_Data_Form(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TSb_Data_Form>()) {
    ui->setupUi(this);
    FormCreate();
}

TSb_Data_Form::~TSb_Data_Form() = default;

std::array<QLineEdit*, TSb_Data_Form::BoxCount> TSb_Data_Form::edits() const {
    return {ui->edt1,  ui->edt2,  ui->edt3,  ui->edt4,  ui->edt5,  ui->edt6,
            ui->edt7,  ui->edt8,  ui->edt9,  ui->edt10, ui->edt11, ui->edt12,
            ui->edt13, ui->edt14, ui->edt15, ui->edt16, ui->edt17, ui->edt18};
}

std::array<QLabel*, TSb_Data_Form::BoxCount> TSb_Data_Form::labels() const {
    return {ui->lbl1,  ui->lbl2,  ui->lbl3,  ui->lbl4,  ui->lbl5,  ui->lbl6,
            ui->lbl7,  ui->lbl8,  ui->lbl9,  ui->lbl10, ui->lbl11, ui->lbl12,
            ui->lbl13, ui->lbl14, ui->lbl15, ui->lbl16, ui->lbl17, ui->lbl18};
}

void TSb_Data_Form::FormCreate() {
    ApplyStoredLanguage();
    retranslate();
    // The panel keeps its device: Cur_Sb_Id moves on with the next choice in the tree.
    m_sbId = Cur_Sb_Id;
    LoadReading();
}

void TSb_Data_Form::Refresh() {
    LoadReading();
}

void TSb_Data_Form::LoadReading() {
    const SharedObjects& shared = Shared();
    // The hidden instance made before the login has no device: the server would only refuse.
    if (!shared.fdmtbl1 || m_sbId.isEmpty())
        return;
    try {
        TServerMethodsClient proxy(shared.con1);
        quellit::loadInto(proxy, buildStatement(Statement::LatestDeviceReading, {m_sbId}),
                          *shared.fdmtbl1);
        ShowReading(*shared.fdmtbl1);
    } catch (const quellit::Error&) {
        // Filled on creation: a failure shows what was there, without a message.
        if (const QString notice = UnreachableNotice(); !notice.isEmpty())
            ui->lbl20->setText(notice);
    }
}

void TSb_Data_Form::ShowReading(const quellit::MemTable& reading) {
    try {
        const auto boxes = edits();
        for (size_t i = 0; i < BoxPositions.size(); ++i)
            boxes[i]->setText(reading.field(BoxPositions[i]));
        ui->lbl20->setText(reading.field(TimePosition));
    } catch (const quellit::Error&) {
        // An answer short of columns: the boxes before the gap keep their values.
    }
}

void TSb_Data_Form::retranslate() {
    ui->retranslateUi(this);
    // Boxes have no caption of their own: screen readers take the label's text.
    const auto boxes = edits();
    const auto captions = labels();
    for (size_t i = 0; i < boxes.size(); ++i)
        boxes[i]->setAccessibleName(captions[i]->text());
}

void TSb_Data_Form::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
