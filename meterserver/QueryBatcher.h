#pragma once

#include "meterserver/ConnectionPool.h"
#include "meterserver/Log.h"
#include "meterserver/Storage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quellit::meterserver {

class CallHandler;

// Where an answer written by another thread goes: straight into the client's socket, without
// waiting. The connection's own thread takes over what did not fit, and never writes to the
// socket itself while an answer is on its way.
class Outbox final {
  public:
    explicit Outbox(int fd) : m_fd(fd) {}
    ~Outbox(); // waits for an answer still on its way: the writer holds a pointer to this
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Owner: an answer is now on its way.
    void expect();
    bool expecting() const { return m_expecting; }
    // Owner: whether settle() would return at once.
    bool delivered();
    // Owner: waits for the answer; returns its bytes that are still to be written, or throws
    // ConnectionLost when the client could not be written to.
    QByteArray settle();
    // Owner: settles an answer that went out whole; false when something is left to do.
    bool settledWhole();

    // Writing thread: the whole answer line.
    void deliver(QByteArrayView line);

  private:
    const int m_fd;
    // Used only by the thread that holds the connection: its own, or the worker while parked.
    bool m_expecting = false;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_delivered = false;
    bool m_waiting = false;
    bool m_lost = false;
    QByteArray m_rest;
};

// A logged-in connection whose thread sleeps while the batcher watches its socket and answers
// its short queries; anything else hands the connection back to its thread.
class ParkedConnection final {
  public:
    ParkedConnection(int fd, CallHandler& handler, Outbox& outbox)
        : m_fd(fd), m_handler(handler), m_outbox(outbox) {}

    // What the connection's thread finds when it has the connection back.
    struct Return {
        QByteArray received; // bytes read from the client, not handled yet
        bool closed = false; // the client has gone
        int calls = 0;       // calls answered meanwhile
    };

  private:
    friend class QueryBatcher;
    enum class State { Away, Parked, Busy, Back };

    const int m_fd;
    CallHandler& m_handler;
    Outbox& m_outbox;
    std::mutex m_mutex;
    std::condition_variable m_back;
    State m_state = State::Away;
    bool m_wanted = false; // its thread asked for it back
    int m_worker = -1;
    Return m_return;
};

// Short queries of many client connections, run a few at a time on one database connection in
// one round trip. With a database server behind a socket each round trip wakes two processes,
// and each request wakes the thread that reads it; a worker that watches many idle connections
// at once and sends what they asked in one pipeline takes most of that cost off each call.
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

    // workers: how many round trips may run at once, each on a connection of the pool.
    // sharedTrips: queries cost a round trip to a database server, which calls of connection
    // threads then share too; otherwise those run on their own threads.
    QueryBatcher(ConnectionPool& pool, RefusalLog& refusals, int workers, bool sharedTrips);
    ~QueryBatcher(); // answers what is queued, then stops; no connection may be parked
    QueryBatcher(const QueryBatcher&) = delete;
    QueryBatcher& operator=(const QueryBatcher&) = delete;

    // Whether the calling thread should hand this query over with submit().
    bool takes(Query query) const;
    void submit(Job job);

    // The connection's thread: lends the connection to a worker until a request needs the thread
    // or the client goes; asks for it back when `stopping` turns true.
    ParkedConnection::Return park(ParkedConnection& connection, const std::atomic<bool>& stopping);

  private:
    struct Worker {
        int epoll = -1;
        int wake = -1; // eventfd: stop, or a connection wanted back
        std::mutex mutex;
        std::vector<ParkedConnection*> wanted;
        std::atomic<int> parked{0};
    };

    void work(Worker& worker);
    // Reads what a parked client sent; false when the connection goes back to its thread.
    bool take(ParkedConnection& connection, std::vector<Job>& batch);
    void giveBack(Worker& worker, ParkedConnection& connection);
    void handBack(Worker& worker, ParkedConnection& connection); // its lock held

    void run(std::vector<Job>& jobs);
    void answerFailure(const Job& job, const QString& message, const QString& logged);

    ConnectionPool& m_pool;
    RefusalLog& m_refusals;
    const bool m_sharedTrips;
    std::mutex m_mutex;
    std::deque<Job> m_queue;
    int m_queueWake = -1; // eventfd every worker watches, waking one of them
    int m_sleepers = 0;   // workers waiting with nothing to do
    bool m_stopping = false;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::vector<std::thread> m_threads;
};

} // namespace quellit::meterserver
