#pragma once

#include <QWidget>

#include <memory>

class AlarmModel;

namespace quellit {
class GridView;
}

namespace Ui {
class TBaojForm;
}

// Alarms derived from the stored readings of the class: one line per flag that is "1".
class TBaojForm final : public QWidget {
    Q_OBJECT
  public:
    explicit TBaojForm(QWidget* parent = nullptr);
    ~TBaojForm() override;

    quellit::GridView* list() const;
    AlarmModel* model() const { return m_model; }
    // Devices asked for by name during the fill, not found in the device list.
    qsizetype nameLookups() const;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void retranslate();

    std::unique_ptr<Ui::TBaojForm> ui;
    AlarmModel* m_model = nullptr;
};
