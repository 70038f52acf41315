#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>

namespace quellit::meterserver {

// Slows down guessing, per account name and per client address: after a few failed logins each
// further attempt waits longer (capped). Attempts are spaced, not only delayed, so many
// connections guessing at once get no more tries than one. Names are kept as a keyed 64-bit
// digest, and both tables are bounded, so no flood of names can grow the server's memory.
class LoginThrottle final {
  public:
    using Clock = std::chrono::steady_clock;

    LoginThrottle();

    struct Admission {
        bool refused = false; // the queue is too long: answer "failed" without checking
        std::chrono::milliseconds wait{0};
    };
    // Reserves the next attempt for name and address; wait before checking the password. An
    // admitted attempt ends with exactly one call of failed() or succeeded().
    Admission admit(const QString& name, QByteArrayView address, Clock::time_point now);
    void failed(const QString& name, QByteArrayView address, Clock::time_point now);
    void succeeded(const QString& name, QByteArrayView address);

    static constexpr int FreeAttemptsPerName = 3;
    static constexpr int FreeAttemptsPerAddress = 20;
    static constexpr std::chrono::milliseconds FirstDelay{500};
    static constexpr std::chrono::milliseconds MaxDelay{8000};
    // A later attempt than this is refused at once rather than kept sleeping on a thread.
    static constexpr std::chrono::milliseconds MaxWait{10000};
    static constexpr std::chrono::minutes Forget{15};
    static constexpr qsizetype MaxRecords = 100000; // per table, about 5 MB at most

    qsizetype recordCount() const;

  private:
    struct Record {
        int failures = 0;
        Clock::time_point last;
        Clock::time_point nextFree;
        int inFlight = 0; // admitted attempts not yet decided
    };
    using Table = QHash<quint64, Record>;

    quint64 digest(QByteArrayView bytes) const;
    static std::chrono::milliseconds delay(const Record& r, int freeAttempts);
    static Record* live(Table& table, quint64 key, Clock::time_point now);
    static void decide(Table& table, quint64 key, bool failure, int freeAttempts,
                       Clock::time_point now);
    void makeRoom(Table& table, int freeAttempts, Clock::time_point now);
    void maybePrune(Clock::time_point now);

    mutable std::mutex m_mutex;
    unsigned char m_key[16];
    Table m_names;
    Table m_addresses;
    Clock::time_point m_lastPrune;
};

} // namespace quellit::meterserver
