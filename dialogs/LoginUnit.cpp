#include "dialogs/LoginUnit.h"

#include "app/CMainUnit.h"

#include <QEvent>

TLoginForm::TLoginForm(QWidget* parent) : QDialog(parent)
{
    FormCreate();
}

TLoginForm::~TLoginForm() = default;

void TLoginForm::FormCreate()
{
    ApplyStoredLanguage();
    retranslate();
}

void TLoginForm::retranslate()
{
    setWindowTitle(tr("系统登录"));
}

void TLoginForm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
