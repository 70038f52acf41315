#include "meterserver/Log.h"

#include <QDateTime>

#include <cstdio>
#include <mutex>
#include <sys/stat.h>

namespace quellit::meterserver {
namespace {

// The journal stamps every line itself; systemd names the stream it gave us as "device:inode".
bool stderrIsJournal() {
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    struct stat st {};
    if (stream.isEmpty() || ::fstat(2, &st) != 0)
        return false;
    return stream ==
           QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
}

} // namespace

void logLine(const QString& text) {
    static std::mutex mutex;
    // Names and methods come from clients: a line break in them must not forge a log line.
    QString flat = text;
    for (qsizetype i = 0; i < flat.size(); ++i) {
        if (flat[i].unicode() < 0x20)
            flat[i] = QChar(0xFFFD);
    }
    static const bool journal = stderrIsJournal();
    const QString stamp =
        journal ? QString()
                : QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss "));
    const QByteArray line = (stamp + flat).toUtf8() + '\n';
    std::lock_guard lock(mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace quellit::meterserver
