#include "views/BaojUnit.h"

#include "server/SharedObjects.h"

#include <QEvent>

TBaojForm::TBaojForm(QWidget* parent) : QWidget(parent) {
    FormCreate();
}

TBaojForm::~TBaojForm() = default;

void TBaojForm::FormCreate() {
    ApplyStoredLanguage();
    retranslate();
}

void TBaojForm::retranslate() {
    setWindowTitle(tr("报警日志"));
}

void TBaojForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
