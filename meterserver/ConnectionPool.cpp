/*
 * Hands out a bounded number of database connections as move-only leases and takes each back when
 * its lease is destroyed. acquire waits on m_freed until a connection is idle or fewer than m_size
 * are lent plus idle, and reserves the slot by raising m_lent under m_mutex. It then checks health
 * outside the lock and opens a fresh connection when none was idle or the idle one is broken.
 * giveBack lowers m_lent, keeps a healthy connection, and discards all idle ones after a failure.
 * reachable logs only changes of state.
 */
#include "meterserver/ConnectionPool.h"

#include "meterserver/Log.h"

#include <QCoreApplication>

#include <algorithm>
#include <thread>
#include <utility>

namespace quellit::meterserver {

namespace {
thread_local const StorageConnection* lastUsed = nullptr;
}

// A size below 1 becomes 1, so the wait predicate can come true.
ConnectionPool::ConnectionPool(Storage& storage, int size, std::chrono::milliseconds wait)
    : m_storage(storage), m_size(std::max(1, size)), m_wait(wait) {}

ConnectionPool::~ConnectionPool() = default;

int ConnectionPool::defaultSize() {
    // With 8 hardware threads this gives 16; hardware_concurrency may return 0 when unknown, which
    // gives 4.
    return std::max(4, 2 * int(std::thread::hardware_concurrency()));
}

ConnectionPool::Lease::~Lease() {
    if (m_pool && m_connection)
        m_pool->giveBack(std::move(m_connection));
}

ConnectionPool::Lease ConnectionPool::acquire() {
    std::unique_ptr<StorageConnection> connection;
    {
        std::unique_lock lock(m_mutex);
        // Room exists when a connection is idle or one more may be opened: with size 4, 3 lent and
        // none idle, 3 < 4 lets this caller open a fourth.
        const bool free = m_freed.wait_for(
            lock, m_wait, [&] { return !m_idle.empty() || m_lent + int(m_idle.size()) < m_size; });
        if (!free)
            throw ServerBusy(QCoreApplication::translate(
                                 "QuellitServer",
                                 "server busy: all %1 database connections stayed in use for %2 "
                                 "s; try again")
                                 .arg(m_size)
                                 .arg(double(m_wait.count()) / 1000.0)
                                 .toStdString());
        if (!m_idle.empty()) {
            // The connection this thread used last still has its statements and pages in this
            // core's cache.
            auto pick = std::find_if(m_idle.begin(), m_idle.end(),
                                     [](const auto& c) { return c.get() == lastUsed; });
            // No match: take the last one pushed back, the most recently returned.
            if (pick == m_idle.end())
                pick = m_idle.end() - 1;
            connection = std::move(*pick);
            m_idle.erase(pick);
        }
        // Counted before unlocking, so the slot stays reserved while a connection is opened
        // outside the mutex.
        ++m_lent;
    }
    if (connection && connection->healthy()) {
        lastUsed = connection.get();
        return Lease(*this, std::move(connection));
    }
    connection.reset(); // broken: a fresh one takes its place
    try {
        auto fresh = m_storage.connect();
        reachable(true);
        lastUsed = fresh.get();
        return Lease(*this, std::move(fresh));
    } catch (const StorageError& e) {
        // Both failure paths give the reserved slot back and wake one waiter before rethrowing.
        reachable(false, QString::fromUtf8(e.what()));
        {
            const std::lock_guard lock(m_mutex);
            --m_lent;
        }
        m_freed.notify_one();
        throw;
    } catch (...) {
        {
            const std::lock_guard lock(m_mutex);
            --m_lent;
        }
        m_freed.notify_one();
        throw;
    }
}

void ConnectionPool::reachable(bool yes, const QString& why) {
    {
        const std::lock_guard lock(m_mutex);
        // Only a change of state logs: three failures in a row log once.
        if (m_unreachable == !yes)
            return;
        m_unreachable = !yes;
    }
    logLine(yes ? QCoreApplication::translate("QuellitServer", "database %1 answers again")
                      .arg(m_storage.describe())
                : QCoreApplication::translate("QuellitServer", "database %1 lost: %2")
                      .arg(m_storage.describe(), why));
}

void ConnectionPool::giveBack(std::unique_ptr<StorageConnection> connection) {
    const bool keep = connection->healthy();
    // Only a connection that reports the database lost marks it unreachable; other unhealthy ones
    // are just dropped.
    if (!keep && connection->lost())
        reachable(false, QCoreApplication::translate("QuellitServer", "a connection broke"));
    std::vector<std::unique_ptr<StorageConnection>> dropped;
    {
        const std::lock_guard lock(m_mutex);
        --m_lent;
        if (keep)
            m_idle.push_back(std::move(connection));
        else
            // Whatever broke this one (a database restart) has most likely broken the idle ones
            // too: open fresh ones as needed rather than hand each out to fail once.
            dropped = std::exchange(m_idle, {});
    }
    // One place came free, or (after a drop) as many as there were idle connections.
    if (dropped.empty())
        m_freed.notify_one();
    else
        m_freed.notify_all();
}

} // namespace quellit::meterserver
