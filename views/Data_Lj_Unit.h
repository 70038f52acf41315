#pragma once

#include <QDate>
#include <QList>
#include <QWidget>

#include <memory>
#include <utility>

namespace quellit {
class GridView;
class TextLinesModel;
} // namespace quellit

namespace Ui {
class TData_Lj_Form;
}

// Forward and reverse amounts of one device summed per day, week or month: the kind Lj_Days
// held when the view was opened, kept for the life of the view.
class TData_Lj_Form final : public QWidget {
    Q_OBJECT
  public:
    using Period = std::pair<QDate, QDate>; // first and last day, both included

    explicit TData_Lj_Form(QWidget* parent = nullptr);
    ~TData_Lj_Form() override;

    // Consecutive periods from start to end: a day each (1), seven days (7) or up to the day
    // before the same day of the next month (30); the last one ends at end. Others: none.
    static QList<Period> Periods(int ljDays, QDate start, QDate end);

    quellit::GridView* grid() const;
    quellit::TextLinesModel* model() const { return m_model; }
    int periodKind() const { return m_ljDays; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void LeijiStart();
    void DelAllRow();
    void btn1Click();
    void WriteTotal();
    void retranslate();

    std::unique_ptr<Ui::TData_Lj_Form> ui;
    // The grid's lines; the last one is the line being worked on (empty between queries).
    quellit::TextLinesModel* m_model = nullptr;
    int m_ljDays = 0;
    bool m_totalShown = false;
};
