#pragma once

#include <QString>

class QTextStream;

namespace quellit::meterserver {

class Storage;

struct ImportOptions {
    bool checkOnly = false;           // read and check the whole file, write nothing
    bool allowUnknownDevices = false; // keep readings of devices that do not exist
    bool failOnDuplicates = false;    // refuse the file instead of skipping them
};

// Readings from a CSV file whose header row names reading columns. The file is read and checked
// whole before the database is locked; then one transaction inserts it. A bad line refuses the
// file, naming file, line and column. A reading of a device and time already stored, or given
// twice, is stored once: the rest are skipped and counted.
void importReadings(Storage& storage, const QString& csvPath, const ImportOptions& options,
                    QTextStream& out, QTextStream& progress);

} // namespace quellit::meterserver
