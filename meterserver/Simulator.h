#pragma once

#include "meterserver/BrokerAddress.h"

#include <QString>

#include <atomic>
#include <cstdint>

class QTextStream;

namespace quellit::meterserver {

struct SimulatorOptions {
    BrokerAddress broker;
    QString topic = QStringLiteral("meters/+/reading"); // "+" becomes the device number
    int devices = 12;                                   // devices 1..N, as the demo makes them
    int intervalSeconds = 60;
    qint64 rounds = 0; // 0: until stopped
    std::uint64_t seed = 1;
};

// Publishes a reading of every device each interval (QoS 1), spread over the interval as
// gateways would send them, with flow following the time of day and register totals growing by
// what flowed. Returns when the rounds are done and the broker has every message, or when
// `stop` is set.
void simulateMeters(const SimulatorOptions& options, const std::atomic<bool>& stop,
                    QTextStream& progress);

} // namespace quellit::meterserver
