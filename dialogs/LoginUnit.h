#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TLoginForm;
}

// The first window of a run: account and password, the server's announcements, and the way to
// the server settings. Accepted only after the server found the account.
class TLoginForm final : public QDialog {
    Q_OBJECT
  public:
    explicit TLoginForm(QWidget* parent = nullptr);
    ~TLoginForm() override;

    // Every way the dialog ends (login, close box) runs FormClose.
    void done(int result) override;

  protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void FormCreate();
    void FormClose();
    void btn1Click();
    void btn2Click();
    void LoadGg();
    void initFailed();
    void retranslate();

    std::unique_ptr<Ui::TLoginForm> ui;
    bool m_initFailed = false;
};
