/*
 * Each ServerLoop owns one event-loop thread and the connections adopted onto it; work for a
 * connection is posted to that thread, so m_connections is touched only there. A closing
 * connection is moved to m_disposed by dispose and released only in afterWake, after the loop's
 * gathered database queries are flushed. ServerLoops creates and starts the loops and hands them
 * out round robin through next().
 */
#include "meterserver/ServerLoop.h"

#include "meterserver/ClientConnection.h"
#include "meterserver/ConnectionPool.h"
#include "meterserver/ServerContext.h"
#include "meterserver/Storage.h"
#include "meterserver/TlsTransport.h"
#include "meterserver/Transport.h"

#include <QCoreApplication>

#include <algorithm>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quellit::meterserver {

namespace {

// One counter for every loop, so connection ids are unique across the server and start at 1.
std::atomic<quint64> nextConnectionId{1};

// A peer that vanished without a word (cable, crash, sleep) frees its slot within minutes.
void tuneSocket(int fd) {
    // Probes start after 60 s idle, repeat every 10 s, and 6 unanswered ones drop the peer: about
    // 60 + 6 × 10 = 120 s. TCP_NODELAY sends short answers at once.
    const int on = 1;
    const int idle = 60;
    const int interval = 10;
    const int count = 6;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

ServerLoop::ServerLoop(int index, ServerContext& context, Storage& storage)
    : m_context(context), m_events(index),
      m_database(storage, storage.sharesRoundTrips(), context.pool) {
    m_events.setDeadlineHandler([this](EventLoop::Clock::time_point now) { onDeadline(now); });
    m_events.setAfterWake([this] { afterWake(); });
}

ServerLoop::~ServerLoop() {
    stop();
}

void ServerLoop::start() {
    m_events.start();
}

void ServerLoop::stop() {
    m_events.stop([this] {
        // Iterating a copy keeps the loop valid if closing a connection changes m_connections.
        const auto connections = m_connections;
        for (const auto& c : connections)
            c->close(QCoreApplication::translate("QuellitServer", "server stopping"));
    });
    m_connections.clear();
    m_disposed.clear();
}

void ServerLoop::adopt(int fd, QString address, QString peer, QString refusal) {
    // Socket setup and connection creation run on the loop thread, where m_connections lives.
    m_events.post([this, fd, address = std::move(address), peer = std::move(peer),
                   refusal = std::move(refusal)]() mutable {
        tuneSocket(fd);
        const quint64 id = nextConnectionId.fetch_add(1);
        std::unique_ptr<Transport> transport;
        if (m_context.tls)
            transport = std::make_unique<TlsTransport>(fd, *m_context.tls);
        else
            transport = std::make_unique<PlainTransport>(fd);
        auto connection = std::make_shared<ClientConnection>(
            *this, m_context, id, std::move(transport), std::move(peer), std::move(address));
        m_connections.insert(id, connection);
        connection->begin();
        // A refusal is sent only after begin, through a connection that is already set up.
        if (!refusal.isEmpty())
            connection->refuseAtOnce(refusal);
    });
}

void ServerLoop::toConnection(quint64 id, std::function<void(ClientConnection&)> work) {
    m_events.post([this, id, work = std::move(work)] {
        const auto it = m_connections.constFind(id);
        // The connection may have closed or gone since the work was posted; the work is then
        // dropped.
        if (it != m_connections.cend() && !(*it)->closed())
            work(**it);
    });
}

void ServerLoop::dispose(quint64 id) {
    m_events.assertInLoopThread("ServerLoop::dispose");
    if (auto c = m_connections.take(id))
        m_disposed.push_back(std::move(c));
}

void ServerLoop::rearm(EventLoop::Clock::time_point when) {
    // max means no connection has a deadline, so no wake-up is set.
    if (when != EventLoop::Clock::time_point::max())
        m_events.wakeAt(when);
}

void ServerLoop::onDeadline(EventLoop::Clock::time_point now) {
    auto next = EventLoop::Clock::time_point::max();
    const auto connections = m_connections;
    for (const auto& c : connections)
        next = std::min(next, c->checkDeadlines(now));
    rearm(next);
}

void ServerLoop::afterWake() {
    // The short queries this wake-up gathered, in one round trip; their connections still
    // exist, since the closed ones are let go only below.
    m_database.flush();
    m_disposed.clear();
}

ServerLoops::ServerLoops(int count, ServerContext& context, Storage& storage) {
    // At least one loop, even when count is 0 or negative.
    for (int i = 0; i < std::max(1, count); ++i)
        m_loops.push_back(std::make_unique<ServerLoop>(i, context, storage));
    for (auto& loop : m_loops)
        loop->start();
}

ServerLoops::~ServerLoops() {
    stop();
}

void ServerLoops::stop() {
    for (auto& loop : m_loops)
        loop->stop();
}

ServerLoop& ServerLoops::next() {
    // Relaxed order is enough, since only distinct counts matter; with 3 loops calls go to 0, 1,
    // 2, 0, and so on.
    return *m_loops[m_next.fetch_add(1, std::memory_order_relaxed) % m_loops.size()];
}

int ServerLoops::defaultCount() {
    // hardware_concurrency returns 0 when unknown, so at least 1.
    return std::max(1, int(std::thread::hardware_concurrency()));
}

} // namespace quellit::meterserver
