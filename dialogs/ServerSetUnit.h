#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TServerSetForm;
}

// Server address, port and interface language. The running client keeps the address it started
// with; a language chosen here shows at once in every open window.
class TServerSetForm final : public QDialog {
    Q_OBJECT
  public:
    explicit TServerSetForm(QWidget* parent = nullptr);
    ~TServerSetForm() override;

    // What the dialog accepts: an IP address or a host name; a port 1..65535 in digits.
    static bool ValidHost(const QString& host);
    static bool ValidPort(const QString& port);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void btn1Click();
    void rb_ChinesClick();
    void rb_EnglishClick();

    std::unique_ptr<Ui::TServerSetForm> ui;
};
