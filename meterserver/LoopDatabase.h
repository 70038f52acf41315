#pragma once

#include "meterserver/Storage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace quellit::meterserver {

class ConnectionPool;

// The database connection of one event loop, for short statements. Where a query costs a round
// trip to a database server, the short queries that the loop's connections ask in one wake-up
// go out together as one pipeline at the end of it; otherwise each runs at once, and those of
// one wake-up share a read transaction that ends with it.
class LoopDatabase final {
  public:
    // answer: the whole answer line, or empty with `failure` set.
    using Done = std::function<void(QByteArray answer, QString failure)>;

    // pool: where a lost or regained database is reported, once for the whole server.
    LoopDatabase(Storage& storage, bool batched, ConnectionPool& pool);
    ~LoopDatabase();
    LoopDatabase(const LoopDatabase&) = delete;
    LoopDatabase& operator=(const LoopDatabase&) = delete;

    void select(Query query, QStringList values, QByteArray id, Done done);
    // Runs what select() gathered and ends the wake-up's read transaction; the loop calls it at
    // the end of every wake-up.
    void flush();
    // Throws StorageError after one retry on a fresh connection.
    std::optional<Account> accountById(qint64 id);

  private:
    struct Pending {
        Query query;
        QStringList values;
        QByteArray id;
        Done done;
    };
    StorageConnection& connection();
    void runPending();
    void run(std::vector<Pending>& pending);
    void endReads();
    void dropConnection();

    Storage& m_storage;
    const bool m_batched;
    ConnectionPool& m_pool;
    std::unique_ptr<StorageConnection> m_connection;
    std::vector<Pending> m_pending;
    bool m_reading = false; // in the wake-up's read transaction
};

} // namespace quellit::meterserver
