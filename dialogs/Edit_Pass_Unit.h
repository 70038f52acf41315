#pragma once

#include <QDialog>

class TEdit_Pass_Form final : public QDialog {
    Q_OBJECT
public:
    explicit TEdit_Pass_Form(QWidget* parent = nullptr);
    ~TEdit_Pass_Form() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void FormCreate();
    void retranslate();
};
