/*
 * Runs long queries on a fixed set of worker threads fed from one deque under a mutex and
 * condition variable. submit() queues a job and a worker takes it. run() then streams the rows
 * through an AnswerWriter into the job's answer queue, and the job's done callback receives the
 * outcome on that worker. stop() ends intake, abandons queued jobs and joins the workers.
 */
#include "meterserver/LongAnswers.h"

#include "meterserver/AnswerQueue.h"
#include "meterserver/ConnectionPool.h"
#include "protocol/AnswerWriter.h"

#include <QCoreApplication>

namespace quellit::meterserver {

LongAnswers::LongAnswers(ConnectionPool& pool, int workers) : m_pool(pool) {
    // At least one worker is started, even when zero or fewer are asked for.
    for (int i = 0; i < std::max(1, workers); ++i)
        m_threads.emplace_back([this] { work(); });
}

LongAnswers::~LongAnswers() {
    stop();
}

// Queued jobs are taken out under the lock, but their callbacks run after it is released. Workers
// finish the job they hold before they find the deque empty and return. A second call finds no
// threads and nothing queued.
void LongAnswers::stop() {
    std::deque<LongJob> left;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        left.swap(m_jobs);
    }
    m_changed.notify_all();
    for (LongJob& job : left)
        job.done({LongResult::Abandoned,
                  QCoreApplication::translate("QuellitServer", "server stopping")});
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
}

void LongAnswers::submit(LongJob job) {
    {
        const std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_jobs.push_back(std::move(job));
            // Clearing the moved-from callback tells the check below that the job was queued. When
            // stopping, the callback is still set and is answered at once.
            job.done = nullptr;
        }
    }
    if (job.done) {
        job.done({LongResult::Abandoned,
                  QCoreApplication::translate("QuellitServer", "server stopping")});
        return;
    }
    m_changed.notify_one();
}

void LongAnswers::work() {
    for (;;) {
        LongJob job;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            // Only an empty deque ends a worker, and stop() has emptied it.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        LongResult result = run(job);
        job.done(std::move(result));
    }
}

LongResult LongAnswers::run(const LongJob& job) {
    protocol::AnswerWriter out([&](QByteArrayView bytes) { job.queue->append(bytes); });
    // A connection that broke while idle (database restarted) gets one more try on a fresh one,
    // as long as nothing has gone out.
    for (int attempt = 0;; ++attempt) {
        try {
            {
                auto db = m_pool.acquire();
                try {
                    out.beginDatasets(job.id);
                    db->select(job.query, job.values, out);
                } catch (const StorageError&) {
                    // The retry happens only on the first attempt, only when nothing was written,
                    // and only when the connection reports itself unhealthy. The continue leaves
                    // the block, ending db's scope, before the next try.
                    if (attempt > 0 || out.started() || db->healthy())
                        throw;
                    out.discard();
                    continue;
                }
            }
            // The database connection is free again before the rest of the answer goes out.
            out.endDatasets();
            return {LongResult::Done, {}};
        } catch (const QueueClosed&) {
            return {LongResult::Abandoned,
                    QCoreApplication::translate("QuellitServer", "client left mid-answer")};
        } catch (const SpillLimitReached&) {
            return {LongResult::Abandoned,
                    QCoreApplication::translate(
                        "QuellitServer", "client reads too slowly: its unread answer reached the "
                                         "spill limit")};
        } catch (const std::exception& e) {
            const QString why = QString::fromUtf8(e.what());
            // Once bytes went out, the answer can no longer become an error, so the result is
            // BrokenOff rather than Failed.
            if (out.started())
                return {LongResult::BrokenOff, why};
            out.discard();
            return {LongResult::Failed, why};
        }
    }
}

} // namespace quellit::meterserver
