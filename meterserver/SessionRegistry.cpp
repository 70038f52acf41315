/*
 * Keeps the live sessions of each account under one mutex, keyed by handles that add() hands out.
 * Chosen sessions are ended by taking them out under the lock and then calling their enders
 * outside it. expect() and renew() let a session's own password change pass through endStale()
 * without ending it, while endSessions() and endStale() end every other matching session.
 */
#include "meterserver/SessionRegistry.h"

#include <QCoreApplication>
#include <QSet>

namespace quellit::meterserver {

// Any value outside the two listed cases gives an empty text.
QString sessionEndText(SessionEnd why) {
    switch (why) {
    case SessionEnd::PasswordChanged:
        return QCoreApplication::translate(
            "QuellitServer", "the session has ended: the account's password was changed; log in "
                             "again with the new password");
    case SessionEnd::AccountDisabled:
        return QCoreApplication::translate("QuellitServer",
                                           "the session has ended: the account was disabled");
    }
    return {};
}

quint64 SessionRegistry::add(qint64 accountId, const QByteArray& generation, Ender end) {
    const std::lock_guard lock(m_mutex);
    // Handles start at 1 and only grow, so 0 is never a session handle and endSessions() with its
    // default keep of 0 spares none.
    const quint64 handle = m_next++;
    m_entries.insert(handle, Entry{accountId, generation, {}, std::move(end)});
    return handle;
}

void SessionRegistry::remove(quint64 handle) {
    const std::lock_guard lock(m_mutex);
    // An unknown or already ended handle is ignored; expect() and renew() treat one the same way.
    m_entries.remove(handle);
}

void SessionRegistry::expect(quint64 handle, const QByteArray& generation) {
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_entries.find(handle); it != m_entries.end())
        it->expected = generation;
}

void SessionRegistry::renew(quint64 handle, const QByteArray& generation) {
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_entries.find(handle); it != m_entries.end()) {
        it->generation = generation;
        it->expected.clear();
    }
}

int SessionRegistry::endSessions(qint64 accountId, SessionEnd why, quint64 keep) {
    return endWhere(
        [&](quint64 id, const Entry& e) { return e.accountId == accountId && id != keep; }, why);
}

int SessionRegistry::endStale(qint64 accountId, const QByteArray& current, SessionEnd why) {
    return endWhere(
        [&](quint64, const Entry& e) {
            // Example: a session holding generation A that expects B survives when current is B,
            // because its change is still under way; when current is C it ends.
            return e.accountId == accountId && e.generation != current && e.expected != current;
        },
        why);
}

// The enders run outside the lock: ending a session may call back into the registry.
int SessionRegistry::endWhere(const std::function<bool(quint64, const Entry&)>& ends,
                              SessionEnd why) {
    std::vector<Ender> enders;
    {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (ends(it.key(), *it)) {
                // The ender is moved out and its entry erased while the lock is held, so each
                // session's ender runs at most once, even when two ends overlap.
                enders.push_back(std::move(it->end));
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const Ender& end : enders)
        end(why);
    return int(enders.size());
}

std::vector<qint64> SessionRegistry::accounts() const {
    const std::lock_guard lock(m_mutex);
    QSet<qint64> seen;
    for (const Entry& e : m_entries)
        seen.insert(e.accountId);
    // Each account appears once, in no set order.
    return {seen.begin(), seen.end()};
}

} // namespace quellit::meterserver
