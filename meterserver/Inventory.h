#pragma once

#include <QString>

class QTextStream;

namespace quellit::meterserver {

class Storage;

// Device classes and devices, administered on any back end. Each command is one transaction:
// a refusal (AdminError) leaves the database as it was.

struct ClassFields {
    QString id; // empty: the next free number
    QString name;
    QString city;
    bool hasCity = false; // rename changes the city only when one is given
};
void addClass(Storage& storage, const ClassFields& fields, QTextStream& out);
void listClasses(Storage& storage, QTextStream& out);
void renameClass(Storage& storage, const ClassFields& fields, QTextStream& out);
// Refuses while devices or accounts belong to the class; `cascade` removes them (and the
// devices' readings) with it.
void removeClass(Storage& storage, const QString& id, bool cascade, QTextStream& out);

struct DeviceFields {
    QString id; // empty: the next free number
    QString classId;
    QString name;
    QString address;
    QString longitude;
    QString latitude;
};
void addDevice(Storage& storage, const DeviceFields& fields, QTextStream& out);
void listDevices(Storage& storage, const QString& classId, QTextStream& out);
void moveDevice(Storage& storage, const QString& id, const QString& classId, QTextStream& out);
// Refuses while the device has readings; `cascade` removes them with it.
void removeDevice(Storage& storage, const QString& id, bool cascade, QTextStream& out);
// A CSV file with a header row naming id, class, name, address, longitude and latitude (or
// their column names); the whole file or nothing.
void importDevices(Storage& storage, const QString& csvPath, QTextStream& out);

} // namespace quellit::meterserver
