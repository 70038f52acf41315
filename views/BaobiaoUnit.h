#pragma once

#include <QWidget>

class TBaobiaoForm final : public QWidget {
    Q_OBJECT
  public:
    explicit TBaobiaoForm(QWidget* parent = nullptr);
    ~TBaobiaoForm() override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void retranslate();
};
