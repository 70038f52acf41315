#include "views/QxUnit.h"

#include "server/SharedObjects.h"

#include <QEvent>

TQx_Form::TQx_Form(QWidget* parent) : QWidget(parent) {
    FormCreate();
}

TQx_Form::~TQx_Form() = default;

void TQx_Form::FormCreate() {
    ApplyStoredLanguage();
    retranslate();
}

void TQx_Form::retranslate() {
    setWindowTitle(tr("数据曲线"));
}

void TQx_Form::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
