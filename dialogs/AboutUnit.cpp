#include "dialogs/AboutUnit.h"

#include "app/CMainUnit.h"

#include <QEvent>

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent)
{
    FormCreate();
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::FormCreate()
{
    ApplyStoredLanguage();
    retranslate();
}

void TAboutForm::retranslate()
{
    setWindowTitle(tr("关于我们"));
}

void TAboutForm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
