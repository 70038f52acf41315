#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TEdit_Pass_Form;
}

// Changes the logged-in account's password on the server; the running session goes on, and a
// password the login dialog remembers for the account follows the change.
class TEdit_Pass_Form final : public QDialog {
    Q_OBJECT
  public:
    explicit TEdit_Pass_Form(QWidget* parent = nullptr);
    ~TEdit_Pass_Form() override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void btn1Click();
    void RememberNewPassword(const QString& account, const QString& newPass);

    std::unique_ptr<Ui::TEdit_Pass_Form> ui;
};
