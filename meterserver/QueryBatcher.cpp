/*
 * Answers short database queries in shared rounds on a few worker threads. Outbox lets a worker
 * write an answer straight into a client's socket while the connection's own thread waits in
 * settle() for it, or for the part that did not fit. Connection threads either submit() jobs into
 * m_queue or park() a connection in a worker's epoll set. The worker reads one request line and
 * passes it to the connection's handler, whose queries land in the round being gathered through
 * t_batch. Each round runs as one selectBatch, and connections go back to their threads when they
 * send more than a short request or are wanted.
 */
#include "meterserver/QueryBatcher.h"

#include "meterserver/CallHandler.h"
#include "protocol/AnswerWriter.h"
#include "protocol/Rpc.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quellit::meterserver {

namespace {

// Enough to fill a round trip; more would only hold up the first answers of a batch.
constexpr std::size_t MaxBatch = 64;

// Parked connections a worker takes before the next worker gets any.
constexpr int FillFirst = 4;

// The round a worker is gathering, where calls it hands to a connection's handler end up.
thread_local std::vector<QueryBatcher::Job>* t_batch = nullptr;

} // namespace

// An answer still on its way is waited for, so a worker never delivers into a destroyed outbox. A
// lost connection is swallowed because a destructor must not throw.
Outbox::~Outbox() {
    if (!m_expecting)
        return;
    try {
        settle();
    } catch (const ConnectionLost&) {
    }
}

// Clears the previous answer's result. It must come before the deliver() it waits for, as submit()
// and take() arrange.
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

// True only when the last answer went out whole and unbroken; it then stops expecting, so the
// destructor will not wait. take() uses it to keep a connection with unsent bytes out of a new
// round.
bool Outbox::settledWhole() {
    if (!m_expecting)
        return true;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_delivered || m_lost || !m_rest.isEmpty())
            return false;
    }
    m_expecting = false;
    return true;
}

// Blocks until deliver() has run, then throws on a lost connection or returns the unsent
// remainder. The caller's thread must write that remainder itself.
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

// Sends without blocking so a slow client never holds up a worker. For example, if a 10000-byte
// answer meets EAGAIN after 6000 bytes, m_rest keeps the last 4000 and the connection is not lost.
// A return of 0 counts as lost.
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

// Every worker's epoll watches its own wake eventfd, tagged with the worker, and the shared queue
// eventfd, tagged null. EPOLLEXCLUSIVE lets one write to the queue eventfd wake a single sleeping
// worker rather than all of them.
QueryBatcher::QueryBatcher(ConnectionPool& pool, RefusalLog& refusals, int workers,
                           bool sharedTrips)
    : m_pool(pool), m_refusals(refusals), m_sharedTrips(sharedTrips) {
    m_queueWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    for (int i = 0; i < std::max(1, workers); ++i) {
        auto w = std::make_unique<Worker>();
        w->epoll = ::epoll_create1(EPOLL_CLOEXEC);
        w->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_queueWake < 0 || w->epoll < 0 || w->wake < 0)
            throw std::runtime_error("cannot set up the query batcher: out of file descriptors");
        epoll_event own{};
        own.events = EPOLLIN;
        own.data.ptr = w.get();
        ::epoll_ctl(w->epoll, EPOLL_CTL_ADD, w->wake, &own);
        // One worker is enough to take what was queued.
        epoll_event queued{};
        queued.events = EPOLLIN | EPOLLEXCLUSIVE;
        queued.data.ptr = nullptr;
        ::epoll_ctl(w->epoll, EPOLL_CTL_ADD, m_queueWake, &queued);
        m_workers.push_back(std::move(w));
    }
    // Threads start only after every Worker exists, so none sees m_workers change.
    for (auto& w : m_workers)
        m_threads.emplace_back([this, w = w.get()] { work(*w); });
}

// Each worker is woken through its own eventfd. It returns once it is idle and the queue is empty.
QueryBatcher::~QueryBatcher() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    for (auto& w : m_workers)
        ::eventfd_write(w->wake, 1);
    for (std::thread& t : m_threads)
        t.join();
    for (auto& w : m_workers) {
        ::close(w->epoll);
        ::close(w->wake);
    }
    ::close(m_queueWake);
}

// Outside a worker, only storage that shares round trips takes queries. Inside a worker, the
// listed queries always join the round it is gathering.
bool QueryBatcher::takes(Query query) const {
    if (!t_batch && !m_sharedTrips)
        return false;
    // Answers short enough to be written into a client's socket at once.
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

// expect() comes first so the outbox is already waiting when a worker delivers. The eventfd is
// written only if a worker sleeps; busy workers pick the job up at their next takeQueued.
void QueryBatcher::submit(Job job) {
    job.outbox->expect();
    if (t_batch) { // a worker answering a parked connection: into the round it is gathering
        t_batch->push_back(std::move(job));
        return;
    }
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
        wake = m_sleepers > 0;
    }
    if (wake)
        ::eventfd_write(m_queueWake, 1);
}

// Starting from worker 0, a later worker replaces the current choice only once that choice has at
// least FillFirst parked and the later one has fewer. With counts 4 and 2, the pick is worker 1;
// with 3 and 0, it stays worker 0. The relaxed counts are only a snapshot.
ParkedConnection::Return QueryBatcher::park(ParkedConnection& c,
                                            const std::atomic<bool>& stopping) {
    // Connections fill one worker before the next gets any: calls that share a worker share its
    // wake-ups and round trips, and a second worker only pays once the first has enough to do.
    std::size_t index = 0;
    for (std::size_t i = 1; i < m_workers.size(); ++i) {
        const int here = m_workers[index]->parked.load(std::memory_order_relaxed);
        if (here >= FillFirst && m_workers[i]->parked.load(std::memory_order_relaxed) < here)
            index = i;
    }
    Worker& worker = *m_workers[index];
    worker.parked.fetch_add(1, std::memory_order_relaxed);
    // Lowers the count on every return path, including the failed epoll registration.
    const struct Leave {
        Worker& w;
        ~Leave() { w.parked.fetch_sub(1, std::memory_order_relaxed); }
    } leave{worker};
    {
        const std::lock_guard lock(c.m_mutex);
        c.m_state = ParkedConnection::State::Parked;
        c.m_wanted = false;
        c.m_worker = int(index);
        c.m_return = {};
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = &c;
    // If registration fails, the connection returns at once, unread, to its thread.
    if (::epoll_ctl(worker.epoll, EPOLL_CTL_ADD, c.m_fd, &ev) != 0) {
        const std::lock_guard lock(c.m_mutex);
        c.m_state = ParkedConnection::State::Away;
        return {}; // its thread reads it then, as without a batcher
    }
    std::unique_lock lock(c.m_mutex);
    // Waits in 200 ms steps. Once stopping, the thread lists its connection in worker.wanted
    // exactly once and wakes the worker. It releases c.m_mutex first, because work() takes
    // worker.mutex before a connection's lock.
    while (c.m_state != ParkedConnection::State::Back) {
        if (c.m_back.wait_for(lock, std::chrono::milliseconds(200)) == std::cv_status::timeout &&
            stopping.load(std::memory_order_relaxed) && !c.m_wanted) {
            c.m_wanted = true;
            lock.unlock();
            {
                const std::lock_guard listed(worker.mutex);
                worker.wanted.push_back(&c);
            }
            ::eventfd_write(worker.wake, 1);
            lock.lock();
        }
    }
    // The Return carries what the worker read and learned: received bytes, closed and calls.
    c.m_state = ParkedConnection::State::Away;
    ParkedConnection::Return back = std::exchange(c.m_return, {});
    const bool listed = c.m_wanted;
    lock.unlock();
    if (listed) { // the worker must not find it in its list once it is gone
        const std::lock_guard guard(worker.mutex);
        std::erase(worker.wanted, &c);
    }
    return back;
}

// Each pass gathers queued jobs, sleeps in epoll only when it holds none, takes one request from
// each ready connection, gathers the queue again, runs the round, and then settles the connections
// it answered and those wanted back.
void QueryBatcher::work(Worker& worker) {
    std::vector<Job> batch;
    std::vector<ParkedConnection*> answered;
    t_batch = &batch;
    epoll_event events[64];
    const auto takeQueued = [&] {
        // n = min(queued, 64 - batch size). With 70 queued and an empty batch, 64 are taken and 6
        // stay for the next round or another worker.
        const std::size_t n = std::min(m_queue.size(), MaxBatch - std::min(MaxBatch, batch.size()));
        std::move(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(n), std::back_inserter(batch));
        m_queue.erase(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(n));
    };
    for (;;) {
        bool idle = false;
        {
            const std::lock_guard lock(m_mutex);
            takeQueued();
            idle = batch.empty();
            if (idle && m_stopping)
                return; // every call has its answer, and no connection is parked any more
            // Counted under the same lock as the empty check, so a submit() in between sees the
            // sleeper and writes the eventfd that epoll then reports.
            if (idle)
                ++m_sleepers;
        }
        // With calls in hand, only a look at what else is ready to share their round trip.
        const int ready = ::epoll_wait(worker.epoll, events, 64, idle ? -1 : 0);
        if (idle) {
            const std::lock_guard lock(m_mutex);
            --m_sleepers;
        }
        for (int i = 0; i < ready; ++i) {
            void* const tag = events[i].data.ptr;
            eventfd_t scrap = 0;
            // Reading the eventfd resets it. If another worker read it first, the non-blocking
            // read finds it zero and returns.
            if (tag == nullptr) {
                ::eventfd_read(m_queueWake, &scrap);
            } else if (tag == &worker) {
                ::eventfd_read(worker.wake, &scrap);
            } else {
                auto* c = static_cast<ParkedConnection*>(tag);
                // A connection whose request did not join this round goes straight back to its
                // thread.
                if (take(*c, batch))
                    answered.push_back(c);
                else
                    giveBack(worker, *c);
            }
        }
        {
            const std::lock_guard lock(m_mutex);
            takeQueued();
        }
        if (!batch.empty())
            run(batch);
        // Cleared for the next round; the thread-local pointer keeps pointing at this vector.
        batch.clear();
        // Its next request is looked at only now, so a connection never has two answers on
        // their way.
        for (ParkedConnection* c : answered) {
            // Level-triggered epoll reports again any request that arrived during the round once
            // the connection is Parked. A wanted connection goes back instead.
            const std::lock_guard lock(c->m_mutex);
            if (c->m_wanted)
                handBack(worker, *c);
            else
                c->m_state = ParkedConnection::State::Parked;
        }
        answered.clear();
        const std::lock_guard listed(worker.mutex);
        // Only Parked connections are handed back. Those already Back or Away are skipped, and
        // their threads erase themselves from the list.
        for (ParkedConnection* c : std::exchange(worker.wanted, {})) {
            const std::lock_guard lock(c->m_mutex);
            if (c->m_state == ParkedConnection::State::Parked)
                handBack(worker, *c);
        }
    }
}

// Claims the connection by moving it from Parked to Busy, then reads up to 64 KiB in 16 KiB
// chunks. It stops early when a chunk ends in a newline.
bool QueryBatcher::take(ParkedConnection& c, std::vector<Job>& batch) {
    {
        const std::lock_guard lock(c.m_mutex);
        if (c.m_state != ParkedConnection::State::Parked || c.m_wanted)
            return false;
        c.m_state = ParkedConnection::State::Busy;
    }
    QByteArray& received = c.m_return.received;
    char chunk[16 * 1024];
    while (received.size() < 64 * 1024) {
        const ssize_t n = ::recv(c.m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            received.append(chunk, n);
            if (chunk[n - 1] == '\n')
                break; // the usual whole request: no second call just to hear there is no more
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Closed means end of stream or an error other than EAGAIN. An empty socket just ends the
        // reading.
        c.m_return.closed = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        break;
    }
    // One whole request and nothing else; anything more its thread handles in order.
    if (c.m_return.closed || received.indexOf('\n') != received.size() - 1)
        return false;
    QByteArrayView line(received.constData(), received.size() - 1);
    if (line.endsWith('\r'))
        line.chop(1);
    // It also goes back when the line is too long, an earlier answer still has bytes to send, or
    // the handler does not call it a short query.
    if (line.size() > protocol::MaxRequestLine || !c.m_outbox.settledWhole() ||
        !c.m_handler.isShortQuery(line))
        return false;
    const std::size_t before = batch.size();
    QByteArray direct; // an answer the handler wrote itself (a refusal)
    // Through submit(), the handler puts its queries into this worker's round, or writes an answer
    // itself into direct.
    const bool keep =
        c.m_handler.handle(line, [&direct](QByteArrayView bytes) { direct.append(bytes); });
    received.clear();
    ++c.m_return.calls;
    // A direct answer is written at once and settled like any other.
    if (!direct.isEmpty()) {
        c.m_outbox.expect();
        c.m_outbox.deliver(direct);
    }
    // Without a new job or a direct answer, nothing in this round would answer the connection, so
    // it goes back, as it does when the handler says not to keep it.
    return keep && (batch.size() > before || !direct.isEmpty());
}

void QueryBatcher::giveBack(Worker& worker, ParkedConnection& c) {
    const std::lock_guard lock(c.m_mutex);
    handBack(worker, c);
}

// The caller must hold c.m_mutex. Removal from epoll comes before Back, so the worker sees no more
// of its events once its thread has it.
void QueryBatcher::handBack(Worker& worker, ParkedConnection& c) {
    ::epoll_ctl(worker.epoll, EPOLL_CTL_DEL, c.m_fd, nullptr);
    c.m_state = ParkedConnection::State::Back;
    c.m_back.notify_one();
}

void QueryBatcher::run(std::vector<Job>& jobs) {
    // Sized once and never resized, so the writers' references into lines stay valid across
    // attempts.
    std::vector<QByteArray> lines(jobs.size());
    std::vector<std::size_t> open(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i)
        open[i] = i;
    // A connection that broke while idle (database restarted) gets one more try on a fresh one.
    for (int attempt = 0; !open.empty(); ++attempt) {
        std::vector<std::unique_ptr<protocol::AnswerWriter>> writers;
        std::vector<BatchedQuery> batch;
        for (const std::size_t i : open) {
            // Cleared so a second attempt does not append to a partial answer from the first.
            lines[i].clear();
            writers.push_back(std::make_unique<protocol::AnswerWriter>(
                [&line = lines[i]](QByteArrayView bytes) { line.append(bytes); }));
            writers.back()->beginDatasets(jobs[i].id);
            batch.push_back({jobs[i].query, &jobs[i].values, writers.back().get(), {}});
        }
        bool broken = false;
        try {
            auto db = m_pool.acquire();
            // Each BatchedQuery carries its own failure text. healthy() false marks the connection
            // as broken, even when some queries succeeded.
            db->selectBatch(batch);
            broken = !db->healthy();
        } catch (const ServerBusy& e) {
            // A busy server fails every open job at once, without a retry and without a log line.
            for (const std::size_t i : open)
                answerFailure(jobs[i], QString::fromUtf8(e.what()), {});
            return;
        } catch (const std::exception& e) {
            broken = true;
            // Any other exception gives each unfinished query the exception's text, and the
            // connection counts as broken.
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
                    jobs[i], CallHandler::databaseUnavailableText(),
                    QStringLiteral("%1 database error: %2").arg(jobs[i].peer, batch[k].failure));
            }
        }
        open = std::move(again);
    }
}

// Logged only when a text is given. The refusal log entry is always written, and the error line
// reaches the outbox, so the waiting thread wakes.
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
