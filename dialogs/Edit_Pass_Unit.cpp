#include "dialogs/Edit_Pass_Unit.h"

#include "app/CMainUnit.h"

#include <QEvent>

TEdit_Pass_Form::TEdit_Pass_Form(QWidget* parent) : QDialog(parent)
{
    FormCreate();
}

TEdit_Pass_Form::~TEdit_Pass_Form() = default;

void TEdit_Pass_Form::FormCreate()
{
    ApplyStoredLanguage();
    retranslate();
}

void TEdit_Pass_Form::retranslate()
{
    setWindowTitle(tr("修改用户密码"));
}

void TEdit_Pass_Form::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
