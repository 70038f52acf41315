#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TAboutForm;
}

// A fixed text about the maker and the client's version; no buttons, the close box closes it.
class TAboutForm final : public QDialog {
    Q_OBJECT
  public:
    static constexpr QSize ClientSize{403, 204};

    explicit TAboutForm(QWidget* parent = nullptr);
    ~TAboutForm() override;

    static QString versionText();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void retranslate();

    std::unique_ptr<Ui::TAboutForm> ui;
};
