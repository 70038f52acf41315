#pragma once

#include <QWidget>

class TAll_Data_Form final : public QWidget {
    Q_OBJECT
  public:
    explicit TAll_Data_Form(QWidget* parent = nullptr);
    ~TAll_Data_Form() override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void retranslate();
};
