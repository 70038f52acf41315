#pragma once

#include <QWidget>

class TBaiduForm final : public QWidget {
    Q_OBJECT
  public:
    explicit TBaiduForm(QWidget* parent = nullptr);
    ~TBaiduForm() override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void retranslate();
};
