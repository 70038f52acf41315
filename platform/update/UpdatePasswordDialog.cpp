/*
 * Modal form asking for the update server's user name and password. ask runs it and returns both
 * fields only when OK is pressed.
 */
#include "platform/update/UpdatePasswordDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quellit {

UpdatePasswordDialog::UpdatePasswordDialog(const QString& host, const QString& realm,
                                           QWidget* parent)
    : QDialog(parent), m_user(new QLineEdit(this)), m_password(new QLineEdit(this)) {
    setWindowTitle(tr("软件升级"));
    setMinimumWidth(360);
    m_password->setEchoMode(QLineEdit::Password);
    // The realm is left out of the prompt when the server sent none.
    auto* prompt =
        new QLabel(realm.isEmpty() ? tr("更新服务器 %1 需要用户名和密码：").arg(host)
                                   : tr("更新服务器 %1（%2）需要用户名和密码：").arg(host, realm),
                   this);
    prompt->setWordWrap(true);
    auto* fields = new QFormLayout;
    fields->addRow(tr("用户名："), m_user);
    fields->addRow(tr("密码："), m_password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addLayout(fields);
    layout->addWidget(buttons);
}

std::optional<AutoUpgrader::Credentials>
UpdatePasswordDialog::ask(QWidget* parent, const QString& host, const QString& realm) {
    // The dialog lives on the stack and is gone when ask returns. Cancel or closing the window
    // gives nullopt, while OK with empty fields still returns empty credentials.
    UpdatePasswordDialog dialog(host, realm, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return AutoUpgrader::Credentials{dialog.m_user->text(), dialog.m_password->text()};
}

} // namespace quellit
