#pragma once

#include "platform/widgets/TableModel.h"
#include "views/NamedReadings.h"

#include <array>
#include <vector>

// Alarms found in readings: one line for each alarm flag whose text is exactly "1", in the order
// of the readings and, within one, upper-limit, lower-limit, empty-pipe. Columns: the device's
// name, the kind of alarm, the reading's time. Only rows that were named give lines.
class AlarmModel final : public quellit::TableModel {
    Q_OBJECT
  public:
    static constexpr int ColumnCount = 3;
    // Flag positions in the order their alarms are listed.
    static constexpr std::array<int, 3> FlagPositions = {18, 19, 20};
    static constexpr int TimePosition = 21;
    static constexpr int KeyPosition = 0;

    explicit AlarmModel(QObject* parent = nullptr);

    void setReadings(NamedReadings readings);
    const NamedReadings& readings() const { return m_readings; }
    // The text of each kind of alarm, in flag order; they follow the interface language.
    void setAlarmTexts(const QStringList& texts);

    qsizetype lineCount() const override { return qsizetype(m_lines.size()); }
    Kind kind(int column) const override;

    // Alarms of readings after `readingId` (the readings' key) are new: marked, and counted.
    // -1 marks nothing.
    void setSeenUpTo(qint64 readingId);
    qint64 seenUpTo() const { return m_seenUpTo; }
    // The key of the newest named reading; -1 without one.
    qint64 newestReading() const;
    qsizetype newCount() const;

  protected:
    QString cellText(qsizetype line, int column) const override;
    bool marked(qsizetype line) const override;

  private:
    struct Line {
        qint32 row;
        qint32 flag;
    };

    NamedReadings m_readings;
    std::vector<Line> m_lines;
    QStringList m_alarmTexts;
    qint64 m_seenUpTo = -1;
};
