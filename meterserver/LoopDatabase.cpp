/*
 * Serves one event loop's short queries on a single database connection, opened lazily and
 * replaced when found broken outside a read transaction. select() queues requests. Unbatched, they
 * run at once inside a read transaction held until flush(); batched, they wait for flush() and go
 * out together through selectBatch(). Each callback receives its answer line or a failure text,
 * and lost or regained connections are reported to the pool.
 */
#include "meterserver/LoopDatabase.h"

#include "meterserver/ConnectionPool.h"
#include "protocol/AnswerWriter.h"

#include <QCoreApplication>

#include <algorithm>

namespace quellit::meterserver {

LoopDatabase::LoopDatabase(Storage& storage, bool batched, ConnectionPool& pool)
    : m_storage(storage), m_batched(batched), m_pool(pool) {}

LoopDatabase::~LoopDatabase() = default;

StorageConnection& LoopDatabase::connection() {
    // Here a connection is never swapped while a read transaction is open, so the answers of one
    // wake-up come from one snapshot.
    if (m_connection && !m_reading && !m_connection->healthy()) {
        if (m_connection->lost())
            m_pool.reachable(false,
                             QCoreApplication::translate("QuellitServer", "a connection broke"));
        dropConnection(); // broken (a database restart): a fresh one takes its place
    }
    if (!m_connection) {
        try {
            m_connection = m_storage.connect();
        } catch (const StorageError& e) {
            m_pool.reachable(false, QString::fromUtf8(e.what()));
            throw;
        }
        // Every newly opened connection reports the database reachable again.
        m_pool.reachable(true);
    }
    return *m_connection;
}

void LoopDatabase::dropConnection() {
    m_connection.reset();
    m_reading = false;
}

void LoopDatabase::select(Query query, QStringList values, QByteArray id, Done done) {
    m_pending.push_back({query, std::move(values), std::move(id), std::move(done)});
    if (!m_batched)
        runPending();
}

// Callbacks may call select() again. exchange moves the current list out, so those new requests
// land in a fresh list and run in the next round.
void LoopDatabase::runPending() {
    while (!m_pending.empty()) {
        std::vector<Pending> pending = std::exchange(m_pending, {});
        run(pending);
    }
}

void LoopDatabase::flush() {
    runPending();
    endReads();
}

// A snapshot held past its wake-up would hide newer readings and keep the log from being
// checkpointed.
void LoopDatabase::endReads() {
    if (!m_reading)
        return;
    // Cleared first, so a throwing endReads() leaves no transaction marked open; the connection is
    // then dropped.
    m_reading = false;
    try {
        m_connection->endReads();
    } catch (const std::exception&) {
        dropConnection();
    }
}

void LoopDatabase::run(std::vector<Pending>& pending) {
    std::vector<QByteArray> lines(pending.size());
    std::vector<std::size_t> open(pending.size());
    std::vector<QString> failures(pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i)
        open[i] = i;
    // A connection that broke while idle (database restarted) gets one more try on a fresh one.
    for (int attempt = 0; !open.empty(); ++attempt) {
        std::vector<std::unique_ptr<protocol::AnswerWriter>> writers;
        std::vector<BatchedQuery> batch;
        for (const std::size_t i : open) {
            lines[i].clear();
            // Each writer appends to its request's line. unique_ptr keeps the writer's address
            // stable while the vector grows, since batch holds raw pointers to it.
            writers.push_back(std::make_unique<protocol::AnswerWriter>(
                [&line = lines[i]](QByteArrayView bytes) { line.append(bytes); }));
            writers.back()->beginDatasets(pending[i].id);
            batch.push_back({pending[i].query, &pending[i].values, writers.back().get(), {}});
        }
        bool broken = false;
        try {
            StorageConnection& db = connection();
            if (!m_batched && !m_reading) {
                db.beginReads();
                m_reading = true;
            }
            db.selectBatch(batch);
            // After a failure the next statement starts afresh, outside this transaction.
            if (std::any_of(batch.begin(), batch.end(),
                            [](const BatchedQuery& q) { return !q.failure.isEmpty(); }))
                endReads();
            // The connection counts as broken when endReads() dropped it, or when it reports
            // itself unhealthy outside a transaction.
            broken = !m_connection || (!m_reading && !m_connection->healthy());
        } catch (const std::exception& e) {
            broken = true;
            for (BatchedQuery& q : batch) {
                // A thrown error fails every query that had no failure of its own.
                if (q.failure.isEmpty())
                    q.failure = QString::fromUtf8(e.what());
            }
        }
        if (broken) {
            if (m_connection && m_connection->lost())
                m_pool.reachable(
                    false, QCoreApplication::translate("QuellitServer", "a connection broke"));
            dropConnection();
        }
        std::vector<std::size_t> again;
        for (std::size_t k = 0; k < open.size(); ++k) {
            const std::size_t i = open[k];
            if (batch[k].failure.isEmpty()) {
                writers[k]->endDatasets();
            } else if (broken && attempt == 0) {
                again.push_back(i);
            } else {
                lines[i].clear();
                failures[i] = batch[k].failure;
            }
        }
        open = std::move(again);
    }
    // Callbacks run after all attempts, in the order select() received the requests.
    for (std::size_t i = 0; i < pending.size(); ++i)
        pending[i].done(std::move(lines[i]), std::move(failures[i]));
}

// Any error drops the connection; the second attempt's error is rethrown.
std::optional<Account> LoopDatabase::accountById(qint64 id) {
    for (int attempt = 0;; ++attempt) {
        try {
            return connection().accountById(id);
        } catch (const std::exception&) {
            dropConnection();
            if (attempt > 0)
                throw;
        }
    }
}

} // namespace quellit::meterserver
