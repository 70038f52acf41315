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

    // Reads the alarms again (auto-refresh); failures keep what is shown.
    void Refresh();
    // Alarms of readings newer than the operator's last look at this log; they are marked.
    qsizetype newAlarmCount() const;

  signals:
    void newAlarmsChanged();

  protected:
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void FormCreate();
    void LoadAlarms();
    void retranslate();

    std::unique_ptr<Ui::TBaojForm> ui;
    AlarmModel* m_model = nullptr;
    bool m_loaded = false;
};
