#pragma once

#include <QWidget>

#include <memory>

class ReadingsModel;

namespace quellit {
class GridView;
}

namespace Ui {
class TAll_Data_Form;
}

// Readings of the whole class, one per line: the latest of each device, or all of them
// (All_Data_Flag at creation).
class TAll_Data_Form final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int ColumnCount = 19;

    explicit TAll_Data_Form(QWidget* parent = nullptr);
    ~TAll_Data_Form() override;

    quellit::GridView* grid() const;
    ReadingsModel* model() const { return m_model; }
    // Devices asked for by name during the fill, not found in the device list.
    qsizetype nameLookups() const;
    // Reads the readings again (auto-refresh); failures keep what is shown.
    void Refresh();
    bool allReadings() const { return m_all; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void Select_alldata();
    void retranslate();

    std::unique_ptr<Ui::TAll_Data_Form> ui;
    ReadingsModel* m_model = nullptr;
    bool m_all = false; // the mode All_Data_Flag gave at creation, kept for refreshes
    bool m_filled = false;
};
