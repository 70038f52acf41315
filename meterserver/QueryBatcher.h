#pragma once

#include "meterserver/ConnectionPool.h"
#include "meterserver/Log.h"
#include "meterserver/Storage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace quellit::meterserver {

// Where an answer written by another thread goes: straight into the client's socket, without
// waiting. The connection's own thread takes over what did not fit, and never writes to the
// socket itself while an answer is on its way.
class Outbox final {
  public:
    explicit Outbox(int fd) : m_fd(fd) {}
    ~Outbox(); // waits for an answer still on its way: the writer holds a pointer to this
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Connection thread: an answer is now on its way.
    void expect();
    bool expecting() const { return m_expecting; }
    // Connection thread: whether settle() would return at once.
    bool delivered();
    // Connection thread: waits for the answer; returns its bytes that are still to be written,
    // or throws ConnectionLost when the client could not be written to.
    QByteArray settle();

    // Writing thread: the whole answer line.
    void deliver(QByteArrayView line);

  private:
    const int m_fd;
    bool m_expecting = false; // read and written by the connection thread only
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_delivered = false;
    bool m_waiting = false;
    bool m_lost = false;
    QByteArray m_rest;
};

// Short queries of many client connections, run a few at a time on one database connection in
// one round trip. With a database server behind a socket each round trip wakes two processes;
// sharing it among the calls that arrived meanwhile takes most of that cost off each call.
class QueryBatcher final {
  public:
    struct Job {
        Query query;
        QStringList values;
        QByteArray id; // the request's id as the client wrote it
        Outbox* outbox;
        QString peer;    // for the log
        QString address; // for the refusal log
    };

    // threads: how many round trips may run at once, each on a connection of the pool.
    QueryBatcher(ConnectionPool& pool, RefusalLog& refusals, int threads);
    ~QueryBatcher(); // answers what is queued, then stops
    QueryBatcher(const QueryBatcher&) = delete;
    QueryBatcher& operator=(const QueryBatcher&) = delete;

    // Queries whose answers are short enough to be written into a client's socket at once.
    static bool takes(Query query);
    void submit(Job job);

  private:
    void work();
    void run(std::vector<Job>& jobs);
    void answerFailure(const Job& job, const QString& message, const QString& logged);

    ConnectionPool& m_pool;
    RefusalLog& m_refusals;
    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<Job> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace quellit::meterserver
