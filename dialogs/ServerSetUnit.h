#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TServerSetForm;
}

// Server address, port, encryption, the pinned certificate and interface language. It only writes
// Client.ini: the running client keeps the address it started with, and the language shows from the
// next form created.
class TServerSetForm final : public QDialog {
    Q_OBJECT
  public:
    explicit TServerSetForm(QWidget* parent = nullptr);
    ~TServerSetForm() override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void btn1Click();
    void rb_ChinesClick();
    void rb_EnglishClick();
    void btnForgetClick();
    void showPin();
    void setAccessibleNames();

    std::unique_ptr<Ui::TServerSetForm> ui;
    QString m_tlsStored; // [Server] Tls as the file had it
};
