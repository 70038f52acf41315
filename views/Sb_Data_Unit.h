#pragma once

#include <QWidget>

#include <array>
#include <memory>

class QLabel;
class QLineEdit;

namespace quellit {
class MemTable;
}

namespace Ui {
class TSb_Data_Form;
}

// The latest reading of one device (Cur_Sb_Id): eighteen read-only boxes and the time.
class TSb_Data_Form final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int BoxCount = 18;

    explicit TSb_Data_Form(QWidget* parent = nullptr);
    ~TSb_Data_Form() override;

    // Copies the current row of a loaded reading into the boxes and the time line; stops at
    // the first position the answer lacks, keeping what it copied.
    void ShowReading(const quellit::MemTable& reading);
    // Loads the device's latest reading again (auto-refresh); failures keep what is shown.
    void Refresh();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void LoadReading();
    void retranslate();
    std::array<QLineEdit*, BoxCount> edits() const; // edt1..edt18
    std::array<QLabel*, BoxCount> labels() const;   // lbl1..lbl18, the boxes' captions

    std::unique_ptr<Ui::TSb_Data_Form> ui;
    QString m_sbId;
};
