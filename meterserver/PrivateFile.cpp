/*
 * Two helpers for files that hold secrets. One creates a new file with an exact mode; the other
 * returns the first line of a secret file, but only after checking that other users cannot read
 * it.
 */
#include "meterserver/PrivateFile.h"

#include <QCoreApplication>
#include <QFile>

#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quellit::meterserver {

bool createPrivateFile(const QString& path, mode_t mode) {
    // O_EXCL makes the open fail when anything already exists at the path, which gives the false
    // return.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // The umask may have taken bits away; the mode is what we asked for, not more, not less.
    const bool ok = ::fchmod(fd, mode) == 0;
    ::close(fd);
    return ok;
}

QByteArray readSecretFile(const QString& path) {
    const auto fail = [&](const QString& why) {
        return std::runtime_error(
            QCoreApplication::translate("QuellitServer", "password file %1: %2")
                .arg(path, why)
                .toStdString());
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw fail(file.errorString());
    struct stat info {};
    if (::fstat(file.handle(), &info) != 0)
        throw fail(QCoreApplication::translate("QuellitServer", "cannot be examined"));
    // Only the bit for other users is checked. Group read passes: 0640 is accepted, while 0644 is
    // refused.
    if (info.st_mode & S_IROTH)
        throw fail(QCoreApplication::translate(
                       "QuellitServer",
                       "every user of this machine can read it; make it private first: "
                       "chmod 0640 %1")
                       .arg(path));
    QByteArray line = file.readLine(64 * 1024);
    // Strips every trailing LF and CR, so "secret\r\n" becomes "secret".
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        throw fail(QCoreApplication::translate("QuellitServer", "the first line is empty"));
    return line;
}

} // namespace quellit::meterserver
