#pragma once

#include <QString>

namespace quellit::meterserver {

// Marks a SQLite file as served for as long as the object lives: every server holds a shared
// flock(2) on the file, which SQLite's own (fcntl) locks never touch and which the kernel drops
// when the process ends, however it ends.
class ServingLock final {
  public:
    explicit ServingLock(const QString& databasePath);
    ~ServingLock();
    ServingLock(const ServingLock&) = delete;
    ServingLock& operator=(const ServingLock&) = delete;

    // True while any process holds a ServingLock on the file.
    static bool isServed(const QString& databasePath);

  private:
    int m_fd = -1;
};

} // namespace quellit::meterserver
