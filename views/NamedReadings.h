#pragma once

#include "protocol/Dataset.h"

#include <QStringList>

#include <functional>
#include <vector>

class TServerMethodsClient;
struct Tsb;

namespace quellit {
class MemTable;
}

// Readings of one statement with the names of their devices, as the grids of readings and the
// alarm log show them.
struct NamedReadings {
    quellit::protocol::Dataset readings;
    // For each row named so far, an index into names; a failed fill leaves the rest unnamed.
    std::vector<qint32> nameOfRow;
    QStringList names;
    // Devices whose names had to be asked of the server, not found in the device list.
    qsizetype lookups = 0;

    qsizetype namedRows() const { return qsizetype(nameOfRow.size()); }
    const QString& nameOf(qsizetype row) const { return names.at(nameOfRow[size_t(row)]); }
};

// Positions of a reading the fill relies on.
inline constexpr int ReadingDevicePosition = 1;
inline constexpr int ReadingColumnCount = 22;

// Called now and then with the rows named so far and the rows of the answer.
using FillProgress = std::function<void(qsizetype done, qsizetype total)>;

// Sends a statement of readings through the load pattern (scratch is its table), keeps the answer
// in `out` and names each row's device from `devices`, the class's device list; a device the list
// lacks is asked of the server once. A failure is thrown as quellit::Error, with `out` holding the
// rows named before it. An answer too short to hold a reading is such a failure.
void fillNamedReadings(TServerMethodsClient& proxy, const QString& statement,
                       quellit::MemTable& scratch, const std::vector<Tsb>& devices,
                       NamedReadings& out, const FillProgress& progress = {});
