#pragma once

#include <QWidget>

class TQx_Form final : public QWidget {
    Q_OBJECT
  public:
    explicit TQx_Form(QWidget* parent = nullptr);
    ~TQx_Form() override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void retranslate();
};
