#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <mutex>
#include <vector>

namespace quellit::meterserver {

// Why the server ended a live session; its next call is refused with a text saying so.
enum class SessionEnd { PasswordChanged, AccountDisabled };
QString sessionEndText(SessionEnd why);

// The live sessions of this server by account, so that a password change (or a disabled
// account) ends them all at once, whichever loop holds them.
class SessionRegistry final {
  public:
    // Runs on any thread; hands the ending to the connection's own loop.
    using Ender = std::function<void(SessionEnd)>;

    quint64 add(qint64 accountId, const QByteArray& generation, Ender end);
    void remove(quint64 handle);
    // The session's own password change is about to store this generation: until renew(), the
    // session is stale under neither the old nor the new one.
    void expect(quint64 handle, const QByteArray& generation);
    // The session now holds this password generation (its own password change).
    void renew(quint64 handle, const QByteArray& generation);

    // Ends every live session of the account on this server but `keep`. Returns how many.
    int endSessions(qint64 accountId, SessionEnd why, quint64 keep = 0);
    // Ends the sessions of the account that hold another generation than `current` (the
    // password was changed elsewhere).
    int endStale(qint64 accountId, const QByteArray& current, SessionEnd why);
    std::vector<qint64> accounts() const;

  private:
    struct Entry {
        qint64 accountId;
        QByteArray generation;
        QByteArray expected; // of a change of its own under way
        Ender end;
    };
    int endWhere(const std::function<bool(quint64, const Entry&)>& ends, SessionEnd why);
    mutable std::mutex m_mutex;
    quint64 m_next = 1;
    QHash<quint64, Entry> m_entries;
};

} // namespace quellit::meterserver
