#pragma once

#include <QDialog>

class TLoginForm final : public QDialog {
    Q_OBJECT
public:
    explicit TLoginForm(QWidget* parent = nullptr);
    ~TLoginForm() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void FormCreate();
    void retranslate();
};
