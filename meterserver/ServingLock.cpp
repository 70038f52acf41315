#include "meterserver/ServingLock.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quellit::meterserver {

ServingLock::ServingLock(const QString& databasePath) {
    const QByteArray path = QFile::encodeName(databasePath);
    // Waits out a restore in progress; the restore then has put a new file in place, which is
    // the one to mark.
    for (int tries = 0; tries < 10; ++tries) {
        m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0 || ::flock(m_fd, LOCK_SH) != 0)
            break;
        struct stat held {};
        struct stat named {};
        if (::fstat(m_fd, &held) == 0 && ::stat(path.constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return;
        ::close(m_fd);
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1; // no file (yet): SQLite will say so
}

ServingLock::~ServingLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ServingLock::isServed(const QString& databasePath) {
    const int fd = ::open(QFile::encodeName(databasePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool served = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return served;
}

} // namespace quellit::meterserver
