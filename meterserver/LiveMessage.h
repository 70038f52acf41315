#pragma once

#include "meterserver/ReadingRow.h"

#include <QByteArrayView>
#include <QString>

namespace quellit::meterserver {

// Reads the message a meter's gateway publishes: one JSON object with the reading's columns by
// name, values as texts or numbers, checked as an imported reading is. The device comes from the
// payload's Sb_Id or, when the subscription has exactly one "+" level, from that topic level;
// where both are given they must agree.
class LiveMessage final {
  public:
    explicit LiveMessage(const QString& topicFilter);

    // Fills `row` with the reading (nulls for columns not given), or says in `reason` why the
    // message is no reading. `now` is the server's wall clock in the seconds wallClockSeconds
    // counts, since reading times carry no time zone either.
    bool read(QByteArrayView topic, QByteArrayView payload, qint64 now, ReadingRow& row,
              QString& reason) const;

    // The message as gateways write it, read without allocating: one flat object of plain ASCII
    // texts, numbers and nulls, each column once, making a reading. False for anything else;
    // `read` then takes the message through a JSON document, which also gives the reason.
    bool readPlain(QByteArrayView topic, QByteArrayView payload, qint64 now, ReadingRow& row) const;
    // Any message, through a JSON document.
    bool readDocument(QByteArrayView topic, QByteArrayView payload, qint64 now, ReadingRow& row,
                      QString& reason) const;

    // The server's wall clock as `read` takes it.
    static qint64 wallClockNow();

    static constexpr qsizetype MaxPayload = 64 * 1024;
    static constexpr qint64 MaxSecondsAhead = 24 * 3600; // meters may run in another time zone

  private:
    int m_deviceLevel = -1;
};

} // namespace quellit::meterserver
