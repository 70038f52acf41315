/*
 * A report window that only carries a translated title, set at construction and set again on each
 * language change.
 */
#include "views/All_BaobiaoUnit.h"

#include "session/SharedObjects.h"

#include <QEvent>

TAll_Baobiao_Form::TAll_Baobiao_Form(QWidget* parent) : QWidget(parent) {
    FormCreate();
}

TAll_Baobiao_Form::~TAll_Baobiao_Form() = default;

void TAll_Baobiao_Form::FormCreate() {
    retranslate();
}

void TAll_Baobiao_Form::retranslate() {
    setWindowTitle(tr("报表"));
}

void TAll_Baobiao_Form::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
