#include "dialogs/ServerSetUnit.h"

#include "platform/widgets/MessageSeam.h"
#include "session/SharedObjects.h"

#include "ui_ServerSetUnit.h"

#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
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
    setFixedSize(420, 252);
    connect(ui->btn1, &QPushButton::clicked, this, &TServerSetForm::btn1Click);
    connect(ui->btnForget, &QPushButton::clicked, this,
            [this] { quellit::guarded([this] { btnForgetClick(); }); });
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
    setAccessibleNames();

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
    m_tlsStored = Ini_File ? Ini_File->readString(ServerSection, QStringLiteral("Tls"), QString())
                           : QString();
    ui->chkTls->setChecked(m_tlsStored.trimmed() == QLatin1String("1"));
    showPin();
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
        // Left out unless changed: a file without it stays a plain one that may be offered TLS.
        const bool tls = ui->chkTls->isChecked();
        if (tls != (m_tlsStored.trimmed() == QLatin1String("1"))) {
            m_tlsStored = tls ? QStringLiteral("1") : QStringLiteral("0");
            Ini_File->writeString(ServerSection, QStringLiteral("Tls"), m_tlsStored);
        }
    } catch (const std::exception&) {
        quellit::MessageSeam::inform(this, tr("保存设置失败！"));
        return;
    }
    quellit::MessageSeam::inform(this, tr("保存设置成功，请重新启动客户端！"));
}

void TServerSetForm::showPin() {
    const QString pin =
        Ini_File ? Ini_File->readString(ServerSection, QStringLiteral("Fingerprint"), QString())
                 : QString();
    ui->edtPin->setText(pin.isEmpty() ? tr("（未记住）") : pin);
    ui->edtPin->setCursorPosition(0);
    // The box shows about half of the 95 characters; the rest is read by hovering or scrolling.
    ui->edtPin->setToolTip(pin);
    ui->btnForget->setEnabled(!pin.isEmpty());
}

void TServerSetForm::btnForgetClick() {
    if (!Ini_File)
        return;
    Ini_File->writeString(ServerSection, QStringLiteral("Fingerprint"), QString());
    // The running connection must ask again too, not only the next start.
    if (auto* connection = Shared().con1)
        connection->setParam(QStringLiteral("Fingerprint"), QString());
    showPin();
    quellit::MessageSeam::inform(this,
                                 tr("已忘记证书指纹，下次连接时会重新询问是否信任服务器证书。"));
}

void TServerSetForm::setAccessibleNames() {
    ui->edt1->setAccessibleName(ui->lbl1->text());
    ui->edt2->setAccessibleName(ui->lbl2->text());
    ui->edtPin->setAccessibleName(ui->lbl3->text());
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
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        setAccessibleNames();
        showPin();
    }
}
