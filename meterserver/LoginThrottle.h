#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace quellit::meterserver {

// Slows down guessing, per account name and per client address: after a few failed logins each
// further attempt waits longer (capped), and attempts are spaced, not only delayed. Only finished
// failures count, so logins still under way never make a correct password wait or fail. Names
// are kept as a keyed 64-bit digest, and both tables are bounded, so no flood of names can grow
// the server's memory.
class LoginThrottle final {
  public:
    using Clock = std::chrono::steady_clock;

    LoginThrottle();

    // The earliest moment an attempt at name from address may be checked. An address with no
    // failure lately skips the name's wait: an operator who types the right password is not held
    // up by someone guessing that name elsewhere.
    Clock::time_point turn(const QString& name, QByteArrayView address, Clock::time_point now);
    // A check begins: the next one waits its spacing from here.
    void started(const QString& name, QByteArrayView address, Clock::time_point now);
    void failed(const QString& name, QByteArrayView address, Clock::time_point now);
    void succeeded(const QString& name, QByteArrayView address, Clock::time_point now);

    static constexpr int FreeAttemptsPerName = 3;
    static constexpr int FreeAttemptsPerAddress = 20;
    static constexpr std::chrono::milliseconds FirstDelay{500};
    static constexpr std::chrono::milliseconds MaxDelay{8000};
    static constexpr std::chrono::minutes Forget{15};
    static constexpr qsizetype MaxRecords = 100000; // per table, about 5 MB at most

    qsizetype recordCount() const;

  private:
    struct Record {
        int failures = 0;
        Clock::time_point last;
        Clock::time_point nextFree;
    };
    using Table = QHash<quint64, Record>;

    quint64 digest(QByteArrayView bytes) const;
    static std::chrono::milliseconds delay(const Record& r, int freeAttempts);
    static Record* find(Table& table, quint64 key, Clock::time_point now);
    static Record* live(Table& table, quint64 key, Clock::time_point now);
    void makeRoom(Table& table, int freeAttempts, Clock::time_point now);
    void maybePrune(Clock::time_point now);

    mutable std::mutex m_mutex;
    unsigned char m_key[16];
    Table m_names;
    Table m_addresses;
    Clock::time_point m_lastPrune;
};

// Password checks waiting for their turn. At most MaxRunningPerName checks of one account run at
// once; among the waiting ones of an account, the address with the fewest running goes first, so
// a guesser's parallel attempts wait their turn without holding up anyone else. An attempt whose
// turn lies more than MaxWait after it came is refused unchecked.
class LoginQueue final {
  public:
    using Clock = LoginThrottle::Clock;

    explicit LoginQueue(LoginThrottle& throttle) : m_throttle(throttle) {}

    struct Attempt {
        quint64 ticket = 0;
        QString name;
        QByteArray address;
        Clock::time_point came;
    };
    enum class Outcome { Right, Wrong, Undecided };

    // False when the queue is full: the attempt is refused unchecked.
    bool add(Attempt attempt);

    struct Decision {
        std::optional<Attempt> start;          // check this one now
        std::vector<Attempt> refused;          // answer these "failed" without a check
        std::optional<Clock::time_point> wake; // nothing to start before this
    };
    Decision next(Clock::time_point now);
    // Undecided (a database failure) counts neither way.
    void finished(const Attempt& attempt, Outcome outcome, Clock::time_point now);

    bool empty() const { return m_waiting.empty(); }
    std::vector<Attempt> takeAll(); // at shutdown

    static constexpr int MaxRunningPerName = 2;
    static constexpr std::chrono::milliseconds MaxWait{10000};
    static constexpr std::size_t MaxWaiting = 4096;

  private:
    LoginThrottle& m_throttle;
    std::deque<Attempt> m_waiting;
    QHash<QString, int> m_runningByName;
    QHash<QString, QHash<QByteArray, int>> m_runningByAddress; // name → address → running
};

} // namespace quellit::meterserver
