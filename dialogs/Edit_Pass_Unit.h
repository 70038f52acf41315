#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TEdit_Pass_Form;
}

// Changes the logged-in account's password on the server; the running session goes on.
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

    std::unique_ptr<Ui::TEdit_Pass_Form> ui;
};
