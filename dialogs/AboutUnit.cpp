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
    // The version an operator quotes when asking for help. It takes the place of the blank line
    // before the contact lines, so that the text still fits the dialog's fixed size.
    QString text = ui->lbl_about->text();
    text.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    ui->lbl_about->setText(text + QLatin1Char('\n') + versionText());
}

void TAboutForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
