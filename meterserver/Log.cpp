#include "meterserver/Log.h"

#include <QCoreApplication>
#include <QDateTime>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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

namespace {
std::atomic<std::FILE*> logStream{nullptr};
}

QString timeStamp(const QDateTime& when) {
    // With the offset from UTC: lines of servers in different zones, or from both sides of a
    // clock change, still sort and compare.
    const int offset = when.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")) +
           QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2 ")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

void setLogStream(std::FILE* stream) {
    logStream = stream;
}

void logLine(const QString& text) {
    static std::mutex mutex;
    // Names and methods come from clients: a line break in them must not forge a log line.
    QString flat = text;
    for (qsizetype i = 0; i < flat.size(); ++i) {
        if (flat[i].unicode() < 0x20)
            flat[i] = QChar(0xFFFD);
    }
    static const bool journal = stderrIsJournal();
    // Under the lock: the C library's time zone state is not for several threads at once.
    std::lock_guard lock(mutex);
    const QString stamp = journal ? QString() : timeStamp(QDateTime::currentDateTime());
    const QByteArray line = (stamp + flat).toUtf8() + '\n';
    std::FILE* out = logStream.load();
    if (!out)
        out = stderr;
    std::fwrite(line.constData(), 1, size_t(line.size()), out);
    std::fflush(out);
}

QString clipped(QStringView clientText) {
    if (clientText.size() <= ClippedLength)
        return clientText.toString();
    qsizetype end = ClippedLength;
    if (clientText[end - 1].isHighSurrogate())
        --end;
    return clientText.first(end) +
           QCoreApplication::translate("QuellitServer", "…[cut, %1 in all]").arg(clientText.size());
}

void RefusalLog::add(const QString& address, const QString& line, Clock::time_point now) {
    // The same refusal from another connection of the address differs only in the port.
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    const size_t key = qHash(blank < 0 ? QStringView(line) : QStringView(line).sliced(blank));
    bool write = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_windows.find(address);
        if (it != m_windows.end() && now - it->start >= Window) {
            summarise(address, *it);
            *it = Minute{};
            it->start = now;
        }
        if (it == m_windows.end()) {
            // Past this many addresses at once they share one summary.
            const QString slot =
                m_windows.size() < MaxAddresses
                    ? address
                    : QCoreApplication::translate("QuellitServer", "other addresses");
            it = m_windows.find(slot);
            if (it == m_windows.end()) {
                it = m_windows.insert(slot, Minute{});
                it->start = now;
            }
        }
        auto seen = it->lines.find(key);
        if (seen != it->lines.end()) {
            ++seen->count;
        } else if (it->lines.size() < DistinctPerWindow) {
            it->lines.insert(key, Repeat{line, 0});
            write = true;
        } else {
            ++it->unlisted;
        }
    }
    if (write)
        logLine(line);
}

void RefusalLog::flush(Clock::time_point now, bool all) {
    std::lock_guard lock(m_mutex);
    m_windows.removeIf([&](const auto& it) {
        if (!all && now - it.value().start < Window)
            return false;
        summarise(it.key(), it.value());
        return true;
    });
}

void RefusalLog::summarise(const QString& address, const Minute& w) {
    for (const Repeat& r : w.lines) {
        if (r.count > 0)
            logLine(QCoreApplication::translate("QuellitServer",
                                                "%1: the same again %2 times within a minute: %3")
                        .arg(address)
                        .arg(r.count)
                        .arg(r.line));
    }
    if (w.unlisted > 0)
        logLine(QCoreApplication::translate("QuellitServer",
                                            "%1: %2 more refusals within a minute, not listed")
                    .arg(address)
                    .arg(w.unlisted));
}

} // namespace quellit::meterserver
