#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringView>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace quellit::meterserver {

// The stamp that starts a log line outside the journal: local time and its offset from UTC.
QString timeStamp(const QDateTime& when);

// One line on standard error, whole even when several connection threads log at once.
void logLine(const QString& text);
// Where logLine writes instead of standard error (fuzzing keeps standard error for findings).
void setLogStream(std::FILE* stream);

// A text that came from a client, cut to a length a log line can carry, with a mark when cut.
QString clipped(QStringView clientText);
inline constexpr qsizetype ClippedLength = 200;

// Lines about what clients did wrong, which a client can repeat as fast as it likes. Per client
// address and minute, the first few distinct lines are written; repeats and the rest are
// counted, and one summary per address follows when the minute is over. The log then grows by a
// bounded amount whatever a client sends.
class RefusalLog final {
  public:
    using Clock = std::chrono::steady_clock;

    // address: the client's address without port; line: the whole line, peer first.
    void add(const QString& address, const QString& line, Clock::time_point now);
    // Writes the summaries of minutes that are over; `all` ends every minute now (at shutdown).
    void flush(Clock::time_point now, bool all = false);

    static constexpr std::chrono::seconds Window{60};
    static constexpr int DistinctPerWindow = 50;
    static constexpr qsizetype MaxAddresses = 4096;

  private:
    struct Repeat {
        QString line;
        qint64 count = 0;
    };
    struct Minute {
        Clock::time_point start;
        QHash<size_t, Repeat> lines; // by hash of the line without the peer's port
        qint64 unlisted = 0;         // lines beyond DistinctPerWindow
    };
    static void summarise(const QString& address, const Minute& w);

    std::mutex m_mutex;
    QHash<QString, Minute> m_windows;
};

} // namespace quellit::meterserver
