#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <vector>

namespace quellit::meterserver {

// Reads the message a meter's gateway publishes: one JSON object with the reading's columns by
// name, values as texts or numbers, checked as an imported reading is. The device comes from the
// payload's Sb_Id or, when the subscription has exactly one "+" level, from that topic level;
// where both are given they must agree.
class LiveMessage final {
  public:
    explicit LiveMessage(const QString& topicFilter);

    // Fills `row` with Sb_Data_Tb's columns from Sb_Id on (nulls for those not given), or says
    // in `reason` why the message is no reading. `now` is the server's wall clock, in UTC
    // spelling like the reading times it is compared with.
    bool read(const QString& topic, QByteArrayView payload, const QDateTime& now,
              std::vector<QVariant>& row, QString& reason) const;

    // The server's wall clock as `read` takes it.
    static QDateTime wallClockNow();

    static constexpr qsizetype MaxPayload = 64 * 1024;
    static constexpr qint64 MaxSecondsAhead = 24 * 3600; // meters may run in another time zone

  private:
    int m_deviceLevel = -1;
};

} // namespace quellit::meterserver
