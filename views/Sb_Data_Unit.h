#pragma once

#include <QWidget>

class TSb_Data_Form final : public QWidget {
    Q_OBJECT
  public:
    explicit TSb_Data_Form(QWidget* parent = nullptr);
    ~TSb_Data_Form() override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void retranslate();
};
