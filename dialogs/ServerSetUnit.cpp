#include "dialogs/ServerSetUnit.h"

#include "app/CMainUnit.h"

#include <QEvent>

TServerSetForm::TServerSetForm(QWidget* parent) : QDialog(parent)
{
    FormCreate();
}

TServerSetForm::~TServerSetForm() = default;

void TServerSetForm::FormCreate()
{
    ApplyStoredLanguage();
    retranslate();
}

void TServerSetForm::retranslate()
{
    setWindowTitle(tr("服务器设置"));
}

void TServerSetForm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
