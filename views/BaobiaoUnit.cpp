#include "views/BaobiaoUnit.h"

#include "server/SharedObjects.h"

#include <QEvent>

TBaobiaoForm::TBaobiaoForm(QWidget* parent) : QWidget(parent) {
    FormCreate();
}

TBaobiaoForm::~TBaobiaoForm() = default;

void TBaobiaoForm::FormCreate() {
    ApplyStoredLanguage();
    retranslate();
}

void TBaobiaoForm::retranslate() {
    setWindowTitle(tr("数据报表"));
}

void TBaobiaoForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
