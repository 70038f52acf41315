#pragma once

#include <QWidget>

class TBaojForm final : public QWidget {
    Q_OBJECT
  public:
    explicit TBaojForm(QWidget* parent = nullptr);
    ~TBaojForm() override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void retranslate();
};
