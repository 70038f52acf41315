#pragma once

#include "meterserver/LoginThrottle.h"
#include "meterserver/Storage.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quellit::meterserver {

class ConnectionPool;

// What a password check found.
struct PasswordOutcome {
    enum Result {
        Right,
        Wrong,
        RefusedUnchecked, // too many failed attempts lately: not checked at all
        DatabaseError,    // retried once; counts neither way
    };
    Result result = Wrong;
    std::optional<Account> account; // Right: the account, with its hash after any update
    bool updated = false;           // PasswordUpdate: the new hash is stored
    QString error;                  // DatabaseError: the database's text
};

struct PasswordJob {
    QString name;
    QString password;
    QByteArray address;
    // Set for a password update: stored once `password` proves right.
    std::optional<QString> newPassword;
    // Set when the check is for this account only (a session's own): any other is "wrong".
    std::optional<qint64> accountId;
    // Runs on a pool thread; hand the outcome to the connection's own loop from there.
    std::function<void(PasswordOutcome)> done;
    // Runs on the pool thread with the new hash just before it is stored.
    std::function<void(const QByteArray&)> storing;
};

// Argon2id checks of logins, account checks and password updates on a bounded pool of threads,
// off the event loops, in the order and at the pace the login queue allows. A password proved
// right recently is recognised by a keyed digest without a second Argon2id run, so a rush of
// correct logins of one shared account costs one run, not hundreds.
class PasswordChecks final {
  public:
    PasswordChecks(ConnectionPool& pool, LoginThrottle& throttle, int threads);
    ~PasswordChecks(); // refuses what still waits and joins the threads
    PasswordChecks(const PasswordChecks&) = delete;
    PasswordChecks& operator=(const PasswordChecks&) = delete;

    void submit(PasswordJob job);
    void stop();

  private:
    void work();
    PasswordOutcome check(const PasswordJob& job);
    bool verifyRemembered(const Account& account, const QString& password);

    ConnectionPool& m_pool;
    LoginQueue m_queue;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QHash<quint64, PasswordJob> m_jobs; // by ticket, while waiting
    quint64 m_nextTicket = 1;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;

    // Digests of (hash, password) pairs proved right, with when they were proved.
    std::mutex m_rememberedMutex;
    unsigned char m_key[32];
    QHash<QByteArray, LoginThrottle::Clock::time_point> m_remembered;
};

} // namespace quellit::meterserver
