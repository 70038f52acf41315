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
class TBaojForm;
}

// Alarms derived from the stored readings of the class: one line per flag that is "1".
class TBaojForm final : public QWidget {
    Q_OBJECT
  public:
    explicit TBaojForm(QWidget* parent = nullptr);
    ~TBaojForm() override;

    quellit::GridView* list() const;
    quellit::TableModel* model() const { return m_model; }
    qsizetype nameLookups() const { return m_names.size(); }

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
    struct AlarmLine {
        qint32 reading;
        qint32 name;
        qint32 rule;
    };

    void FormCreate();
    void LoadAlarms();
    qint64 readingId(qsizetype row) const;
    bool isNew(qsizetype line) const;
    void retranslate();
    QString cell(qsizetype line, int column) const;
    QString alarmText(int rule) const;

    std::unique_ptr<Ui::TBaojForm> ui;
    quellit::TableModel* m_model = nullptr;
    quellit::protocol::Dataset m_readings;
    std::vector<AlarmLine> m_lines;
    QStringList m_names;
    // The newest reading when the operator last had the log in front; -1 before the first load.
    qint64 m_seenUpTo = -1;
};
