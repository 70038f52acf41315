#pragma once

#include "platform/update/AutoUpgrader.h"

#include <QDialog>

class QLineEdit;

namespace quellit {

// Asks for the user name and password the update server demands.
class UpdatePasswordDialog final : public QDialog {
    Q_OBJECT
  public:
    UpdatePasswordDialog(const QString& host, const QString& realm, QWidget* parent = nullptr);

    static std::optional<AutoUpgrader::Credentials> ask(QWidget* parent, const QString& host,
                                                        const QString& realm);

    QLineEdit* userEdit() const { return m_user; }
    QLineEdit* passwordEdit() const { return m_password; }

  private:
    QLineEdit* m_user;
    QLineEdit* m_password;
};

} // namespace quellit
