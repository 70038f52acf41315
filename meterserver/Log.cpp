#include "meterserver/Log.h"

#include <QDateTime>

#include <cstdio>
#include <mutex>

namespace quellit::meterserver {

void logLine(const QString& text) {
    static std::mutex mutex;
    // Names and methods come from clients: a line break in them must not forge a log line.
    QString flat = text;
    for (qsizetype i = 0; i < flat.size(); ++i) {
        if (flat[i].unicode() < 0x20)
            flat[i] = QChar(0xFFFD);
    }
    const QByteArray line =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")) + flat)
            .toUtf8() +
        '\n';
    std::lock_guard lock(mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace quellit::meterserver
