#include "views/All_Data_Unit.h"

#include "server/SharedObjects.h"

#include <QEvent>

TAll_Data_Form::TAll_Data_Form(QWidget* parent) : QWidget(parent) {
    FormCreate();
}

TAll_Data_Form::~TAll_Data_Form() = default;

void TAll_Data_Form::FormCreate() {
    ApplyStoredLanguage();
    retranslate();
}

void TAll_Data_Form::retranslate() {
    setWindowTitle(tr("所有数据"));
}

void TAll_Data_Form::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
