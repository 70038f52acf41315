#pragma once

#include <QWidget>

class TData_Lj_Form final : public QWidget {
    Q_OBJECT
  public:
    explicit TData_Lj_Form(QWidget* parent = nullptr);
    ~TData_Lj_Form() override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void retranslate();
};
