#include "meterserver/Log.h"

#include <QDateTime>

#include <cstdio>
#include <mutex>

namespace quellit::meterserver {

void logLine(const QString& text) {
    static std::mutex mutex;
    const QByteArray line =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")) + text)
            .toUtf8() +
        '\n';
    std::lock_guard lock(mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace quellit::meterserver
