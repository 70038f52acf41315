#include "meterserver/QueryBatcher.h"

#include "meterserver/CallHandler.h"
#include "protocol/AnswerWriter.h"
#include "protocol/Rpc.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <sys/socket.h>

namespace quellit::meterserver {

namespace {

// Enough to fill a round trip; more would only hold up the first answers of a batch.
constexpr std::size_t MaxBatch = 64;

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

} // namespace

Outbox::~Outbox() {
    if (!m_expecting)
        return;
    try {
        settle();
    } catch (const ConnectionLost&) {
    }
}

void Outbox::expect() {
    m_expecting = true;
    const std::lock_guard lock(m_mutex);
    m_delivered = false;
    m_lost = false;
    m_rest.clear();
}

bool Outbox::delivered() {
    const std::lock_guard lock(m_mutex);
    return m_delivered;
}

QByteArray Outbox::settle() {
    m_expecting = false;
    std::unique_lock lock(m_mutex);
    m_waiting = true;
    m_done.wait(lock, [this] { return m_delivered; });
    m_waiting = false;
    if (m_lost)
        throw ConnectionLost{};
    return std::exchange(m_rest, {});
}

void Outbox::deliver(QByteArrayView line) {
    qsizetype sent = 0;
    bool lost = false;
    while (sent < line.size()) {
        const ssize_t n = ::send(m_fd, line.data() + sent, size_t(line.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A full socket is left to the connection's thread, which may wait for the client.
            lost = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            break;
        }
    }
    const std::lock_guard lock(m_mutex);
    m_delivered = true;
    m_lost = lost;
    if (!lost)
        m_rest = QByteArray(line.data() + sent, line.size() - sent);
    if (m_waiting)
        m_done.notify_one();
}

QueryBatcher::QueryBatcher(ConnectionPool& pool, RefusalLog& refusals, int threads)
    : m_pool(pool), m_refusals(refusals) {
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this] { work(); });
}

QueryBatcher::~QueryBatcher() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_queued.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

bool QueryBatcher::takes(Query query) {
    switch (query) {
    case Query::ClassRecord:
    case Query::LatestReading:
    case Query::DevicesByName:
    case Query::DeviceName:
    case Query::PeriodSums:
    case Query::Announcements:
        return true;
    default:
        return false;
    }
}

void QueryBatcher::submit(Job job) {
    job.outbox->expect();
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
    }
    m_queued.notify_one();
}

void QueryBatcher::work() {
    std::vector<Job> jobs;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_queued.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return; // stopping, and every call has its answer
            const auto taken = m_queue.begin() + std::ptrdiff_t(std::min(m_queue.size(), MaxBatch));
            jobs.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(taken));
            m_queue.erase(m_queue.begin(), taken);
        }
        run(jobs);
        jobs.clear();
    }
}

void QueryBatcher::run(std::vector<Job>& jobs) {
    std::vector<QByteArray> lines(jobs.size());
    std::vector<std::size_t> open(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i)
        open[i] = i;
    // A connection that broke while idle (database restarted) gets one more try on a fresh one.
    for (int attempt = 0; !open.empty(); ++attempt) {
        std::vector<std::unique_ptr<protocol::AnswerWriter>> writers;
        std::vector<BatchedQuery> batch;
        for (const std::size_t i : open) {
            lines[i].clear();
            writers.push_back(std::make_unique<protocol::AnswerWriter>(
                [&line = lines[i]](QByteArrayView bytes) { line.append(bytes); }));
            writers.back()->beginDatasets(jobs[i].id);
            batch.push_back({jobs[i].query, &jobs[i].values, writers.back().get(), {}});
        }
        bool broken = false;
        try {
            auto db = m_pool.acquire();
            db->selectBatch(batch);
            broken = !db->healthy();
        } catch (const ServerBusy& e) {
            for (const std::size_t i : open)
                answerFailure(jobs[i], QString::fromUtf8(e.what()), {});
            return;
        } catch (const std::exception& e) {
            broken = true;
            for (BatchedQuery& q : batch)
                if (q.failure.isEmpty())
                    q.failure = QString::fromUtf8(e.what());
        }
        std::vector<std::size_t> again;
        for (std::size_t k = 0; k < open.size(); ++k) {
            const std::size_t i = open[k];
            if (batch[k].failure.isEmpty()) {
                writers[k]->endDatasets();
                jobs[i].outbox->deliver(lines[i]);
            } else if (broken && attempt == 0) {
                again.push_back(i);
            } else {
                answerFailure(
                    jobs[i], tr("database error: %1").arg(batch[k].failure),
                    QStringLiteral("%1 database error: %2").arg(jobs[i].peer, batch[k].failure));
            }
        }
        open = std::move(again);
    }
}

void QueryBatcher::answerFailure(const Job& job, const QString& message, const QString& logged) {
    if (!logged.isEmpty())
        logLine(logged);
    m_refusals.add(job.address,
                   QStringLiteral("%1 %2 refused: %3 %4")
                       .arg(job.peer, QLatin1String(protocol::Method::SelectData))
                       .arg(protocol::ErrorCode::DatabaseError)
                       .arg(message),
                   RefusalLog::Clock::now());
    job.outbox->deliver(
        protocol::AnswerWriter::errorLine(job.id, protocol::ErrorCode::DatabaseError, message));
}

} // namespace quellit::meterserver
