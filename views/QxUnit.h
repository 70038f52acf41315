#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class TQx_Form;
}

// Which curves the next drawing shows: one flag per check box, shared by every trend view of
// the process and written only by a click on its box.
extern bool Show_Flow_Curve;
extern bool Show_Velocity_Curve;
extern bool Show_Percent_Curve;
extern bool Show_Forward_Curve;
extern bool Show_Reverse_Curve;

// Trend curves of one device: every reading of the chosen device becomes one point of each of
// five curves, of which the checked ones are shown.
class TQx_Form final : public QWidget {
    Q_OBJECT
  public:
    explicit TQx_Form(QWidget* parent = nullptr);
    ~TQx_Form() override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void LoadDevices();
    void btn1Click();
    QString chartTitle() const;
    void retranslate();

    std::unique_ptr<Ui::TQx_Form> ui;
    QString m_titleDevice; // device named in the chart title since the last drawing
};
