#include "views/Sb_Data_Unit.h"

#include "server/SharedObjects.h"

#include <QEvent>

TSb_Data_Form::TSb_Data_Form(QWidget* parent) : QWidget(parent) {
    FormCreate();
}

TSb_Data_Form::~TSb_Data_Form() = default;

void TSb_Data_Form::FormCreate() {
    ApplyStoredLanguage();
    retranslate();
}

void TSb_Data_Form::retranslate() {
    setWindowTitle(tr("设备数据"));
}

void TSb_Data_Form::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
