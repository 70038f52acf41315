/*
 * A login dialog that fills its boxes from the User section of the settings file and lists the
 * server's announcements, read through the shared main connection. If those cannot be read, the
 * dialog shows a hint to set up the server and blocks logging in, and m_initFailed keeps that hint
 * through language changes. Logging in sets up and opens the shared connection, then runs the
 * login check into the shared table. A match stores the class, user name and password in the
 * session globals, rewrites the remembered values and accepts. Every way of closing the dialog
 * passes through done, which closes the connection.
 */
#include "dialogs/LoginUnit.h"

#include "dialogs/ServerSetUnit.h"
#include "platform/core/Error.h"
#include "platform/widgets/MessageSeam.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"
#include "session/SharedObjects.h"

#include "ui_LoginUnit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

#include <stdexcept>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

const QString UserSection = QStringLiteral("User");

// Can be null. btn1Click tests for that before setting it up.
quellit::DsConnection* mainConnection() {
    return Shared().con1;
}

} // namespace

TLoginForm::TLoginForm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TLoginForm>()) {
    ui->setupUi(this);
    setFixedSize(500, 288);
    // Enter in either box logs in, as operators expect of a login window.
    ui->btn1->setAutoDefault(true);
    ui->btn1->setDefault(true);
    connect(ui->btn1, &QPushButton::clicked, this,
            [this] { quellit::guarded([this] { btn1Click(); }); });
    connect(ui->btn2, &QPushButton::clicked, this,
            [this] { quellit::guarded([this] { btn2Click(); }); });
    FormCreate();
}

TLoginForm::~TLoginForm() = default;

void TLoginForm::FormCreate() {
    ApplyStoredLanguage();
    retranslate();

    // Without a settings file the user globals keep their earlier values and the remember flag
    // counts as 0.
    if (Ini_File) {
        Cur_User_Name = Ini_File->readString(UserSection, QStringLiteral("UserName"), QString());
        Cur_User_Pass = Ini_File->readString(UserSection, QStringLiteral("UserPass"), QString());
    }
    const int userC = Ini_File ? Ini_File->readInteger(UserSection, QStringLiteral("UserC"), 0) : 0;
    // The remembered values fill the boxes even when the remember flag is off.
    ui->edt1->setText(Cur_User_Name);
    ui->edt2->setText(Cur_User_Pass);
    ui->chk1->setChecked(userC != 0);

    LoadGg();
}

void TLoginForm::LoadGg() {
    try {
        // A missing shared table is treated like an unreachable server; the empty error only leads
        // to the catch.
        if (!Shared().fdmtbl1)
            throw quellit::Error(QString());
        TServerMethodsClient proxy(mainConnection());
        quellit::loadInto(proxy, buildStatement(Statement::Announcements, {}), *Shared().fdmtbl1);
        auto& table = *Shared().fdmtbl1;
        // Each announcement becomes one line, field 2 in brackets followed by field 1.
        for (table.first(); !table.eof(); table.next())
            ui->mmo1->appendPlainText(QLatin1Char('(') + table.field(2) + QLatin1Char(')') +
                                      table.field(1));
    } catch (const quellit::Error&) {
        // Without announcements the server is out of reach: only the server settings can help.
        m_initFailed = true;
        ui->btn1->setEnabled(false);
        ui->mmo1->clear();
        ui->mmo1->appendPlainText(tr("系统提示：初始化失败，请进行服务器设置"));
    }
}

void TLoginForm::btn1Click() {
    quellit::DsConnection* connection = mainConnection();
    try {
        if (!connection)
            throw quellit::Error(QString());
        connection->setDriverName(QStringLiteral("DataSnap"));
        connection->setParam(QStringLiteral("HostName"), Server_Host);
        connection->setParam(QStringLiteral("Port"), Server_Port);
        connection->open();
    } catch (const quellit::Error&) {
        // Go on: creating the proxy fails next and its own text tells what is wrong.
        quellit::MessageSeam::inform(this,
                                     tr("连接服务器失败，请检查服务器是否启动或服务器设置错误！"));
    }

    // Reached even after a failed open, so the proxy's own error follows the message above.
    TServerMethodsClient proxy(connection);
    auto& table = *Shared().fdmtbl1;
    quellit::loadInto(
        proxy, buildStatement(Statement::LoginCheck, {ui->edt1->text(), ui->edt2->text()}), table);
    if (table.isEmpty()) {
        quellit::MessageSeam::inform(this, tr("登录失败，请检查用户名或密码是否正确！"));
        return;
    }
    // The stored password is the one in the first record the server returns, not the text typed
    // into the box.
    table.first();
    Cur_User_Name = table.field(2);
    Cur_User_Pass = table.field(3);
    Cur_Class_Id = table.field(1);

    // An unchecked box writes empty values and 0, which also wipes any earlier remembered login.
    const bool remember = ui->chk1->isChecked();
    Ini_File->writeString(UserSection, QStringLiteral("UserName"),
                          remember ? Cur_User_Name : QString());
    Ini_File->writeString(UserSection, QStringLiteral("UserPass"),
                          remember ? Cur_User_Pass : QString());
    Ini_File->writeInteger(UserSection, QStringLiteral("UserC"), remember ? 1 : 0);
    accept();
}

void TLoginForm::btn2Click() {
    // A new instance each time, owned by this dialog until the dialog goes.
    auto* settings = new TServerSetForm(this);
    settings->exec();
}

void TLoginForm::FormClose() {
    if (auto* connection = mainConnection())
        connection->close();
    if (Shared().releaseStartupQxForm)
        Shared().releaseStartupQxForm();
}

void TLoginForm::done(int result) {
    // done runs for accept, reject and the close box alike, so the connection is closed whatever
    // way the dialog ends, and QDialog::done still follows.
    quellit::guarded([this] { FormClose(); });
    QDialog::done(result);
}

void TLoginForm::retranslate() {
    ui->retranslateUi(this);
    // retranslateUi resets the texts, so the hint is put back in the new language.
    if (m_initFailed) {
        ui->mmo1->clear();
        ui->mmo1->appendPlainText(tr("系统提示：初始化失败，请进行服务器设置"));
    }
}

void TLoginForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void TLoginForm::keyPressEvent(QKeyEvent* event) {
    // No cancel button: Escape must not end the program by accident.
    if (event->key() == Qt::Key_Escape) {
        // Escape is ignored here, so it never reaches QDialog, which would reject the dialog.
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}
