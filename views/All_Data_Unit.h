#pragma once

#include "protocol/Dataset.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

namespace quellit {
class GridView;
class TableModel;
} // namespace quellit

namespace Ui {
class TAll_Data_Form;
}

// Readings of the whole class, one per line: the latest of each device, or all of them
// (All_Data_Flag at creation). The loaded answer is kept as it came; the grid reads it.
class TAll_Data_Form final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int ColumnCount = 19;

    explicit TAll_Data_Form(QWidget* parent = nullptr);
    ~TAll_Data_Form() override;

    quellit::GridView* grid() const;
    quellit::TableModel* model() const { return m_model; }
    // Devices asked for by name during the fill.
    qsizetype nameLookups() const { return m_names.size(); }
    // Reads the readings again (auto-refresh); failures keep what is shown.
    void Refresh();
    bool allReadings() const { return m_all; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void Select_alldata();
    void retranslate();
    QString cell(qsizetype line, int column) const;

    std::unique_ptr<Ui::TAll_Data_Form> ui;
    quellit::TableModel* m_model = nullptr;
    quellit::protocol::Dataset m_readings;
    std::vector<int> m_nameOfLine;
    QStringList m_names;
    bool m_all = false; // the mode All_Data_Flag gave at creation, kept for refreshes
    bool m_filled = false;
};
