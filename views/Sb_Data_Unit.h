#pragma once

#include <QWidget>

#include <array>

class QLabel;
class QLineEdit;

namespace quellit {
class MemTable;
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

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void retranslate();
    void buildPanel();

    QWidget* pnl1 = nullptr;
    std::array<QLabel*, BoxCount + 1> m_labels{}; // lbl1..lbl19
    std::array<QLineEdit*, BoxCount> m_edits{};   // edt1..edt18
    QLabel* lbl20 = nullptr;
};
