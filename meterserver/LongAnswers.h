#pragma once

#include "meterserver/Storage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quellit::meterserver {

class AnswerQueue;
class ConnectionPool;

struct LongResult {
    enum Kind {
        Done,
        Failed,    // nothing of the answer went out: answer the error instead
        BrokenOff, // part of it went out: the connection must close
        Abandoned, // the connection went away, or read too slowly (spill limit)
    };
    Kind kind = Done;
    QString why;
};

struct LongJob {
    Query query;
    QStringList values;
    QByteArray id;
    std::shared_ptr<AnswerQueue> queue;
    std::function<void(LongResult)> done; // on a worker thread
};

// Steps long answers on a bounded pool of workers, each with a database connection of the pool
// only while its query runs: the rows go into the asking connection's queue, which spills to a
// file rather than wait for a slow reader.
class LongAnswers final {
  public:
    LongAnswers(ConnectionPool& pool, int workers);
    ~LongAnswers();
    LongAnswers(const LongAnswers&) = delete;
    LongAnswers& operator=(const LongAnswers&) = delete;

    void submit(LongJob job);
    void stop(); // jobs not started are abandoned; running ones end with their queues closed

  private:
    void work();
    LongResult run(const LongJob& job);

    ConnectionPool& m_pool;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<LongJob> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace quellit::meterserver
