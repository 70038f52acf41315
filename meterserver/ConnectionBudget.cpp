/*
 * Keeps shared counts of connections per address and in total, before and after login, behind one
 * mutex so that any listener's thread may call it. A connection is admitted into the pre-login
 * counts, moved by promote into the logged-in counts, and released from whichever side it last
 * held.
 */
#include "meterserver/ConnectionBudget.h"

#include <QCoreApplication>

namespace quellit::meterserver {

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}
} // namespace

std::optional<QString> ConnectionBudget::admit(const QString& address) {
    const std::lock_guard lock(m_mutex);
    if (m_preLogin >= m_limits.maxPreLogin)
        return tr("the server is full: %1 clients are waiting to log in; try again later")
            .arg(m_preLogin);
    // operator[] inserts a zero entry for an unseen address; the refusal below drops it again if
    // it still counts nothing.
    Counts& c = m_byAddress[address];
    if (c.preLogin >= m_limits.maxPreLoginPerAddress) {
        if (c.preLogin == 0 && c.loggedIn == 0)
            m_byAddress.remove(address);
        return tr("too many connections from %1: at most %2 at a time before logging in")
            .arg(address)
            .arg(m_limits.maxPreLoginPerAddress);
    }
    ++c.preLogin;
    ++m_preLogin;
    return std::nullopt;
}

std::optional<QString> ConnectionBudget::promote(const QString& address) {
    const std::lock_guard lock(m_mutex);
    Counts& c = m_byAddress[address];
    // A refused promotion leaves the pre-login counts as they were, so that connection must later
    // be released with loggedIn false.
    if (m_loggedIn >= m_limits.maxConnections)
        return tr("the server is full: %1 clients are connected; try again later").arg(m_loggedIn);
    if (c.loggedIn >= m_limits.maxPerAddress)
        return tr("too many connections from %1: at most %2 at a time")
            .arg(address)
            .arg(m_limits.maxPerAddress);
    --c.preLogin;
    --m_preLogin;
    ++c.loggedIn;
    ++m_loggedIn;
    return std::nullopt;
}

void ConnectionBudget::release(const QString& address, bool loggedIn) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_byAddress.find(address);
    if (it == m_byAddress.end())
        return;
    if (loggedIn) {
        --it->loggedIn;
        --m_loggedIn;
    } else {
        --it->preLogin;
        --m_preLogin;
    }
    // Dropping an address once both counts reach zero keeps the table to addresses that still hold
    // connections.
    if (it->preLogin <= 0 && it->loggedIn <= 0)
        m_byAddress.erase(it);
}

} // namespace quellit::meterserver
