#include "views/Data_Lj_Unit.h"

#include "server/SharedObjects.h"

#include <QEvent>

TData_Lj_Form::TData_Lj_Form(QWidget* parent) : QWidget(parent) {
    FormCreate();
}

TData_Lj_Form::~TData_Lj_Form() = default;

void TData_Lj_Form::FormCreate() {
    ApplyStoredLanguage();
    retranslate();
}

void TData_Lj_Form::retranslate() {
    setWindowTitle(tr("累积数据"));
}

void TData_Lj_Form::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
