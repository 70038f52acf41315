#include "dialogs/Edit_Pass_Unit.h"

#include "platform/widgets/MessageSeam.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"
#include "session/SharedObjects.h"

#include "ui_Edit_Pass_Unit.h"

#include <QEvent>
#include <QPushButton>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

TEdit_Pass_Form::TEdit_Pass_Form(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TEdit_Pass_Form>()) {
    ui->setupUi(this);
    setFixedSize(287, 199);
    connect(ui->btn1, &QPushButton::clicked, this,
            [this] { quellit::guarded([this] { btn1Click(); }); });
    FormCreate();
}

TEdit_Pass_Form::~TEdit_Pass_Form() = default;

void TEdit_Pass_Form::FormCreate() {
    ApplyStoredLanguage();
    ui->retranslateUi(this);
    ui->edt1->setText(Cur_User_Name);
}

void TEdit_Pass_Form::btn1Click() {
    const QString newPass = ui->edt3->text();
    // The proxy comes first: a closed connection is reported before any input check.
    TServerMethodsClient proxy(Shared().con1);
    const QString repeated = ui->edt4->text();
    if (newPass != repeated) {
        quellit::MessageSeam::inform(this, tr("两次输入新密码不同，请重新输入！"));
        return;
    }
    // An empty password would leave the account open to anybody who knows its name.
    if (newPass.isEmpty()) {
        quellit::MessageSeam::inform(this, tr("新密码不能为空，请重新输入！"));
        ui->edt3->setFocus();
        return;
    }

    const QString account = ui->edt1->text();
    const QString oldPass = ui->edt2->text();
    auto& table = *Shared().fdmtbl1;
    quellit::loadInto(
        proxy, buildStatement(Statement::AccountCheck, {Cur_Class_Id, account, oldPass}), table);
    if (table.isEmpty()) {
        quellit::MessageSeam::inform(this, tr("原始密码输入错误！"));
        return;
    }

    if (proxy.Data_Command(
            buildStatement(Statement::PasswordUpdate, {newPass, Cur_Class_Id, account, oldPass}))) {
        quellit::MessageSeam::inform(this, tr("修改密码成功，请用新密码重新登录系统！"));
        // After the message: a settings file that cannot be written is reported on its own.
        RememberNewPassword(account, newPass);
    } else
        quellit::MessageSeam::inform(this, tr("修改密码失败，请检查后重新修改！"));
}

void TEdit_Pass_Form::RememberNewPassword(const QString& account, const QString& newPass) {
    Cur_User_Pass = newPass;
    // A remembered old password would fail the next login: the stored one follows the change.
    if (!Ini_File)
        return;
    const QString user = QStringLiteral("User");
    if (Ini_File->readInteger(user, QStringLiteral("UserC"), 0) == 1 &&
        Ini_File->readString(user, QStringLiteral("UserName"), QString()) == account)
        Ini_File->writeString(user, QStringLiteral("UserPass"), newPass);
}

void TEdit_Pass_Form::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
