#include "dialogs/AboutUnit.h"

#include "session/SharedObjects.h"

#include "ui_AboutUnit.h"

#include <QEvent>

TAboutForm::TAboutForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      ui(std::make_unique<Ui::TAboutForm>()) {
    ui->setupUi(this);
    setFixedSize(ClientSize);
    FormCreate();
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::FormCreate() {
    ApplyStoredLanguage();
    retranslate();
}

QString TAboutForm::versionText() {
    return tr("版本：%1").arg(QStringLiteral(QUELLIT_VERSION));
}

void TAboutForm::retranslate() {
    ui->retranslateUi(this);
    // The version an operator quotes when asking for help.
    ui->lbl_about->setText(ui->lbl_about->text() + QLatin1Char('\n') + versionText());
}

void TAboutForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
