#include "dialogs/ServerSetUnit.h"

#include "platform/widgets/MessageSeam.h"
#include "session/SharedObjects.h"

#include "ui_ServerSetUnit.h"

#include <QEvent>
#include <QHostAddress>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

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
    // Runs after the connects so that the setChecked in FormCreate already reaches the toggled
    // handlers.
    FormCreate();
}

TServerSetForm::~TServerSetForm() = default;

void TServerSetForm::FormCreate() {
    // Applied before retranslateUi so the first texts shown are already in the stored language.
    ApplyStoredLanguage();
    ui->retranslateUi(this);

    QString host = QStringLiteral("127.0.0.1");
    QString port = QStringLiteral("1000");
    int language = 0;
    if (Ini_File) {
        host = Ini_File->readString(ServerSection, QStringLiteral("HostName"), host);
        port = Ini_File->readString(ServerSection, QStringLiteral("Port"), port);
        // An Id other than 0 or 1 leaves both radio buttons unchecked, and nothing is written
        // back.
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

bool TServerSetForm::ValidHost(const QString& host) {
    if (QHostAddress().setAddress(host))
        return true;
    // A host name: dot-separated labels of letters, digits and inner hyphens.
    static const QRegularExpression name(
        QStringLiteral("^(?=.{1,253}$)[A-Za-z0-9_](?:[A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?"
                       "(?:\\.[A-Za-z0-9_](?:[A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?)*\\.?$"));
    // The lookahead caps the whole name at 253 characters, and each label is 1 to 63 characters;
    // underscores and one trailing dot also pass, so "db_1.local." matches while "-db" and "a..b"
    // do not.
    return name.match(host).hasMatch();
}

bool TServerSetForm::ValidPort(const QString& port) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    // The 1-to-5-digit pattern runs first, so toInt never sees signs or spaces; "0" and "65536"
    // pass the pattern but fail the range, and "00080" passes as 80.
    return digits.match(port).hasMatch() && port.toInt() >= 1 && port.toInt() <= 65535;
}

void TServerSetForm::btn1Click() {
    // Checked before anything is written: a bad value would leave the next start without a
    // server, and half a change is worse than none.
    const QString host = ui->edt1->text().trimmed();
    const QString port = ui->edt2->text().trimmed();
    if (!ValidHost(host)) {
        quellit::MessageSeam::inform(this, tr("服务器地址无效，请填写主机名或 IP 地址。"));
        ui->edt1->setFocus();
        return;
    }
    if (!ValidPort(port)) {
        quellit::MessageSeam::inform(this, tr("服务器端口无效，请填写 1 到 65535 之间的数字。"));
        ui->edt2->setFocus();
        return;
    }
    // A missing settings file goes through the same failure message as a write that throws.
    try {
        if (!Ini_File)
            throw std::runtime_error("no settings file");
        Ini_File->writeString(ServerSection, QStringLiteral("HostName"), host);
        Ini_File->writeString(ServerSection, QStringLiteral("Port"), port);
    } catch (const std::exception&) {
        quellit::MessageSeam::inform(this, tr("保存设置失败！"));
        return;
    }
    quellit::MessageSeam::inform(this, tr("保存设置成功，请重新启动客户端！"));
}

void TServerSetForm::rb_ChinesClick() {
    // toggled fires for the button that becomes unchecked as well; the isChecked test lets only
    // the newly checked one write, so a click writes once.
    if (ui->rb_Chines->isChecked() && Ini_File) {
        Ini_File->writeInteger(LanguageSection, QStringLiteral("Id"), 0);
        ApplyStoredLanguage(); // every open window and tab follows at once
    }
}

void TServerSetForm::rb_EnglishClick() {
    if (ui->rb_English->isChecked() && Ini_File) {
        Ini_File->writeInteger(LanguageSection, QStringLiteral("Id"), 1);
        ApplyStoredLanguage();
    }
}

void TServerSetForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Re-translating here lets the dialog's own labels follow a language chosen in its radio
    // buttons.
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
