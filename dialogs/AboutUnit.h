#pragma once

#include <QDialog>

class TAboutForm final : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);
    ~TAboutForm() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void FormCreate();
    void retranslate();
};
