#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>
#include <optional>

namespace quellit::meterserver {

// What one client may hold of the server. Logged-in connections may stay idle as long as they
// like (the client keeps one for the whole working day). Connections that have not logged in
// have a budget of their own, smaller per address and with a short idle limit (the client
// reconnects when it needs to), so they never take the slots of logged-in ones.
struct ListenerLimits {
    int maxConnections = 500; // logged in
    int maxPerAddress = 32;   // logged in, from one address
    int maxPreLogin = 256;
    int maxPreLoginPerAddress = 16;
    // A request line that has begun must be complete within this time.
    std::chrono::milliseconds lineTimeout{30000};
    // A connection that has not logged in may stay silent this long.
    std::chrono::milliseconds loginIdleTimeout{60000};
    // Per connection: answer bytes kept in memory, and at most this many more in its spill file.
    qsizetype answerWindow = 8 * 1024 * 1024;
    qint64 spillLimit = qint64(1) << 30;
};

// Counts the connections of every address, before and after login, for all listeners at once.
class ConnectionBudget final {
  public:
    explicit ConnectionBudget(const ListenerLimits& limits) : m_limits(limits) {}

    // A new connection (not logged in): the refusal's text, or nothing when admitted.
    std::optional<QString> admit(const QString& address);
    // The connection logs in: it moves to the logged-in budget, unless that is full.
    std::optional<QString> promote(const QString& address);
    void release(const QString& address, bool loggedIn);

  private:
    struct Counts {
        int preLogin = 0;
        int loggedIn = 0;
    };
    const ListenerLimits m_limits;
    std::mutex m_mutex;
    QHash<QString, Counts> m_byAddress;
    int m_preLogin = 0;
    int m_loggedIn = 0;
};

} // namespace quellit::meterserver
