#include "views/BaiduUnit.h"

#include "server/SharedObjects.h"

#include <QEvent>

TBaiduForm::TBaiduForm(QWidget* parent) : QWidget(parent) {
    FormCreate();
}

TBaiduForm::~TBaiduForm() = default;

void TBaiduForm::FormCreate() {
    ApplyStoredLanguage();
    retranslate();
}

void TBaiduForm::retranslate() {
    setWindowTitle(tr("地图展示"));
}

void TBaiduForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
