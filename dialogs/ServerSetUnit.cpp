#include "dialogs/ServerSetUnit.h"

#include "platform/widgets/MessageSeam.h"
#include "session/SharedObjects.h"

#include "ui_ServerSetUnit.h"

#include <QEvent>
#include <QPushButton>
#include <QRadioButton>

#include <stdexcept>

namespace {

const QString ServerSection = QStringLiteral("Server");
const QString LanguageSection = QStringLiteral("Language");

} // namespace

TServerSetForm::TServerSetForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TServerSetForm>()) {
    ui->setupUi(this);
    setFixedSize(307, 157);
    connect(ui->btn1, &QPushButton::clicked, this, &TServerSetForm::btn1Click);
    // toggled, not clicked: the store runs when a button becomes checked, also from code.
    connect(ui->rb_Chines, &QRadioButton::toggled, this,
            [this] { quellit::guarded([this] { rb_ChinesClick(); }); });
    connect(ui->rb_English, &QRadioButton::toggled, this,
            [this] { quellit::guarded([this] { rb_EnglishClick(); }); });
    FormCreate();
}

TServerSetForm::~TServerSetForm() = default;

void TServerSetForm::FormCreate() {
    ApplyStoredLanguage();
    ui->retranslateUi(this);

    QString host = QStringLiteral("127.0.0.1");
    QString port = QStringLiteral("1000");
    int language = 0;
    if (Ini_File) {
        host = Ini_File->readString(ServerSection, QStringLiteral("HostName"), host);
        port = Ini_File->readString(ServerSection, QStringLiteral("Port"), port);
        language = Ini_File->readInteger(LanguageSection, QStringLiteral("Id"), 0);
    }
    ui->edt1->setText(host);
    ui->edt2->setText(port);
    // Checking writes the value back, so a missing key is present afterwards.
    if (language == 0)
        ui->rb_Chines->setChecked(true);
    else if (language == 1)
        ui->rb_English->setChecked(true);
}

void TServerSetForm::btn1Click() {
    try {
        if (!Ini_File)
            throw std::runtime_error("no settings file");
        Ini_File->writeString(ServerSection, QStringLiteral("HostName"), ui->edt1->text());
        Ini_File->writeString(ServerSection, QStringLiteral("Port"), ui->edt2->text());
    } catch (const std::exception&) {
        quellit::MessageSeam::inform(this, tr("保存设置失败！"));
        return;
    }
    quellit::MessageSeam::inform(this, tr("保存设置成功，请重新启动客户端！"));
}

void TServerSetForm::rb_ChinesClick() {
    if (ui->rb_Chines->isChecked() && Ini_File)
        Ini_File->writeInteger(LanguageSection, QStringLiteral("Id"), 0);
}

void TServerSetForm::rb_EnglishClick() {
    if (ui->rb_English->isChecked() && Ini_File)
        Ini_File->writeInteger(LanguageSection, QStringLiteral("Id"), 1);
}

void TServerSetForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
