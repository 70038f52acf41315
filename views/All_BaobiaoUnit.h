/*
 * Declares the report window, whose only behaviour is a title that follows language changes.
 */
#pragma once

#include <QWidget>

class TAll_Baobiao_Form final : public QWidget {
    Q_OBJECT
  public:
    explicit TAll_Baobiao_Form(QWidget* parent = nullptr);
    ~TAll_Baobiao_Form() override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void retranslate();
};
