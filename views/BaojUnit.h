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

  protected:
    void changeEvent(QEvent* event) override;

  private:
    struct AlarmLine {
        qint32 reading;
        qint32 name;
        qint32 rule;
    };

    void FormCreate();
    void retranslate();
    QString cell(qsizetype line, int column) const;
    QString alarmText(int rule) const;

    std::unique_ptr<Ui::TBaojForm> ui;
    quellit::TableModel* m_model = nullptr;
    quellit::protocol::Dataset m_readings;
    std::vector<AlarmLine> m_lines;
    QStringList m_names;
};
