#pragma once

#include "meterserver/Storage.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quellit::meterserver {

// Every database connection is in use and none came free within the wait.
class ServerBusy : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A bounded set of database connections shared by all client connections. A call holds one only
// while it runs, so hundreds of mostly idle clients need no more than a few database connections.
class ConnectionPool final {
  public:
    ConnectionPool(Storage& storage, int size, std::chrono::milliseconds wait);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // One connection for the holder alone; it goes back when the lease ends, unless it is broken.
    class Lease final {
      public:
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        StorageConnection* operator->() const { return m_connection.get(); }
        StorageConnection& operator*() const { return *m_connection; }

      private:
        friend class ConnectionPool;
        Lease(ConnectionPool& pool, std::unique_ptr<StorageConnection> connection)
            : m_pool(&pool), m_connection(std::move(connection)) {}
        ConnectionPool* m_pool;
        std::unique_ptr<StorageConnection> m_connection;
    };

    // Waits at most the pool's wait for a free connection, then throws ServerBusy; a connection
    // that cannot be opened throws StorageError.
    Lease acquire();

    int size() const { return m_size; }
    static int defaultSize(); // twice the cores, at least 4

    // Logs when the database stops or starts answering: one line per change, not per call.
    // The event loops' own connections report here too.
    void reachable(bool yes, const QString& why = {});

  private:
    void giveBack(std::unique_ptr<StorageConnection> connection);

    Storage& m_storage;
    const int m_size;
    const std::chrono::milliseconds m_wait;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::vector<std::unique_ptr<StorageConnection>> m_idle;
    int m_lent = 0; // handed out or being opened
    bool m_unreachable = false;
};

} // namespace quellit::meterserver
