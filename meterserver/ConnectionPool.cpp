#include "meterserver/ConnectionPool.h"

#include <QCoreApplication>

#include <algorithm>
#include <thread>

namespace quellit::meterserver {

ConnectionPool::ConnectionPool(Storage& storage, int size, std::chrono::milliseconds wait)
    : m_storage(storage), m_size(std::max(1, size)), m_wait(wait) {}

ConnectionPool::~ConnectionPool() = default;

int ConnectionPool::defaultSize() {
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
            connection = std::move(m_idle.back());
            m_idle.pop_back();
        }
        ++m_lent;
    }
    if (connection && connection->healthy())
        return Lease(*this, std::move(connection));
    connection.reset(); // broken: a fresh one takes its place
    try {
        return Lease(*this, m_storage.connect());
    } catch (...) {
        {
            const std::lock_guard lock(m_mutex);
            --m_lent;
        }
        m_freed.notify_one();
        throw;
    }
}

void ConnectionPool::giveBack(std::unique_ptr<StorageConnection> connection) {
    const bool keep = connection->healthy();
    if (!keep)
        connection.reset();
    {
        const std::lock_guard lock(m_mutex);
        --m_lent;
        if (keep)
            m_idle.push_back(std::move(connection));
    }
    m_freed.notify_one();
}

} // namespace quellit::meterserver
