#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>

namespace quellit::meterserver {

// Slows down guessing: after a few failed logins for one account name, each further attempt for
// that name waits longer (capped). The wait happens on the caller's own connection thread, so
// other connections are not held up.
class LoginThrottle final {
  public:
    using Clock = std::chrono::steady_clock;

    std::chrono::milliseconds delayFor(const QString& name, Clock::time_point now);
    void failed(const QString& name, Clock::time_point now);
    void succeeded(const QString& name);

    static constexpr int FreeAttempts = 3;
    static constexpr std::chrono::milliseconds FirstDelay{500};
    static constexpr std::chrono::milliseconds MaxDelay{8000};
    static constexpr std::chrono::minutes Forget{15};

  private:
    struct Record {
        int failures = 0;
        Clock::time_point last;
    };
    void prune(Clock::time_point now);

    std::mutex m_mutex;
    QHash<QString, Record> m_records;
};

} // namespace quellit::meterserver
