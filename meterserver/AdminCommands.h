#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>

class QTextStream;

namespace quellit::meterserver {

class Storage;

// A refusal for the administrator: the text says what was wrong and what to do.
class AdminError : public std::runtime_error {
  public:
    explicit AdminError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

void initDatabase(Storage& storage, QTextStream& out);
// Reads the password from the first line of `in`.
void addUser(Storage& storage, const QString& classId, const QString& name, QTextStream& in,
             QTextStream& out);
void changePassword(Storage& storage, const QString& classId, const QString& name, QTextStream& in,
                    QTextStream& out);

// Copies every table and the token secret into an empty database in one transaction, checks the
// row counts before committing, and reports progress on `progress`.
void migrateDatabase(Storage& from, Storage& to, QTextStream& progress);
// A consistent copy of a SQLite database that may be in use, through SQLite's online backup.
void backupDatabase(const QString& from, const QString& to, QTextStream& progress);
// Puts a checked copy of a backup in place of a SQLite database that no server serves: the old
// file's -wal, -shm and -journal go, the new file keeps the old one's owner and is 0640, and the
// switch is one rename.
void restoreDatabase(const QString& backup, const QString& database, QTextStream& progress);

struct DemoOptions {
    int devices = 12;
    int days = 30;
    int intervalMinutes = 60;
    std::uint64_t seed = 1;
};
void createDemo(Storage& storage, const DemoOptions& options, QTextStream& out);

} // namespace quellit::meterserver
