#pragma once

#include "meterserver/ReadingRow.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <utility>
#include <vector>

namespace quellit::meterserver {

// The one check of a reading before it is stored, whether it came from a file or from a meter:
// column names as in Sb_Data_Tb (any letter case), values as texts. Numbers use the C locale,
// alarm flags are 0 or 1 (an empty text stores null), and the time is a wall-clock
// yyyy-MM-dd hh:mm:ss without a time zone, so an hour the local clock skips is still a time.
class ReadingCheck final {
  public:
    explicit ReadingCheck(const QStringList& names);

    // Why the names cannot make a reading (unknown or repeated column, Sb_Id or Sb_Data_Time
    // missing); empty when they can.
    const QString& namesProblem() const { return m_namesProblem; }
    // The columns in the order of the names, spelt as the schema spells them.
    const QStringList& columns() const { return m_columns; }
    // Positions of the columns in Sb_Data_Tb.
    const std::vector<int>& positions() const { return m_positions; }

    // One value per name, in their order. Fills `values` and returns true, or says in `problem`
    // which column is wrong and why.
    bool check(const QStringList& texts, std::vector<QVariant>& values, QString& problem) const;

  private:
    QStringList m_columns;
    std::vector<int> m_positions;
    QString m_namesProblem;
};

// Position of a reading column in Sb_Data_Tb for a name in any letter case; -1 when none.
int readingColumnPosition(QStringView name);

// The value to store for one column, or the reason in `problem`.
QVariant readingValue(int position, const QString& text, QString& problem);
// The same check on UTF-8 text, which a file of millions of readings is read as: why the text
// will not do, or empty. `value` (when given) gets the value to store; a time keeps its text.
QString checkReadingText(int position, QByteArrayView text, QVariant* value);
// The same check, the value kept in its place in `row` (position 1..21); false when the text
// will not do, which checkReadingText then explains.
bool storeReadingText(int position, QByteArrayView text, ReadingRow& row);

// A yyyy-MM-dd hh:mm:ss text as a date and time without any time zone.
std::optional<std::pair<QDate, QTime>> wallClockTime(QStringView text);
// The same as seconds of a calendar without zones: equal texts give equal numbers.
std::optional<qint64> wallClockSeconds(QByteArrayView text);

} // namespace quellit::meterserver
