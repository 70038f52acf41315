#pragma once

#include <QDialog>

class TServerSetForm final : public QDialog {
    Q_OBJECT
public:
    explicit TServerSetForm(QWidget* parent = nullptr);
    ~TServerSetForm() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void FormCreate();
    void retranslate();
};
