/*
 * Builds an alarm list from named readings. setReadings keeps one line for each flag whose raw
 * text is "1", and cellText reads the name, alarm text and time back through that line's row and
 * flag. The seen-up-to key marks lines whose reading key is greater, and newCount counts them.
 * setAlarmTexts and setSeenUpTo only signal changed cells and leave the lines as they are.
 */
#include "views/AlarmModel.h"

#include <algorithm>

AlarmModel::AlarmModel(QObject* parent) : TableModel(parent) {}

void AlarmModel::setReadings(NamedReadings readings) {
    beginResetModel();
    m_readings = std::move(readings);
    m_lines.clear();
    const quellit::protocol::Dataset& data = m_readings.readings;
    // A short answer has no flags to read; the fill refuses it before naming any row.
    if (data.columnCount() > TimePosition) {
        for (qsizetype row = 0; row < m_readings.namedRows(); ++row) {
            for (int flag = 0; flag < int(FlagPositions.size()); ++flag) {
                if (data.rawValue(row, FlagPositions[size_t(flag)]) == "1")
                    m_lines.push_back({qint32(row), qint32(flag)});
            }
        }
    }
    endResetModel();
}

void AlarmModel::setAlarmTexts(const QStringList& texts) {
    m_alarmTexts = texts;
    columnChanged(1);
}

AlarmModel::Kind AlarmModel::kind(int column) const {
    return column == 2 ? Kind::Time : Kind::Text;
}

QString AlarmModel::cellText(qsizetype line, int column) const {
    const Line& alarm = m_lines[size_t(line)];
    switch (column) {
    case 0:
        return m_readings.nameOf(alarm.row);
    case 1:
        return m_alarmTexts.value(alarm.flag);
    default:
        return m_readings.readings.value(alarm.row, TimePosition);
    }
}

// Keys are compared as integers: with m_seenUpTo 40, a reading keyed 41 is marked and one keyed 40
// is not.
bool AlarmModel::marked(qsizetype line) const {
    return m_seenUpTo >= 0 &&
           m_readings.readings.value(m_lines[size_t(line)].row, KeyPosition).toLongLong() >
               m_seenUpTo;
}

void AlarmModel::setSeenUpTo(qint64 readingId) {
    if (readingId == m_seenUpTo)
        return;
    m_seenUpTo = readingId;
    linesChanged(0, lineCount() - 1);
}

qint64 AlarmModel::newestReading() const {
    // Starting at -1 makes a model without named rows answer -1, which setSeenUpTo takes as
    // marking nothing.
    qint64 newest = -1;
    for (qsizetype row = 0; row < m_readings.namedRows(); ++row)
        newest = std::max(newest, m_readings.readings.value(row, KeyPosition).toLongLong());
    return newest;
}

qsizetype AlarmModel::newCount() const {
    qsizetype count = 0;
    for (qsizetype line = 0; line < lineCount(); ++line)
        count += marked(line) ? 1 : 0;
    return count;
}
