#include "meterserver/Listener.h"

#include "meterserver/CallHandler.h"
#include "meterserver/Log.h"
#include "meterserver/QueryBatcher.h"
#include "meterserver/TlsConnection.h"
#include "protocol/Rpc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quellit::meterserver {

namespace {

constexpr int PollMs = 200;
constexpr int StallMs = 30000; // a client that takes nothing for this long is dropped
constexpr qint64 WriteHighWater = 512 * 1024; // keep at most this much queued per connection

struct LineTooLong {};
struct LineTooSlow {};
struct TlsClient {};

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

// A client is counted by its address; IPv4 through an IPv6 socket counts as IPv4.
QString clientAddress(const QHostAddress& address) {
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip4).toString() : address.toString();
}

QHostAddress peerOf(qintptr descriptor, quint16* port = nullptr) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return {};
    QHostAddress address(reinterpret_cast<const sockaddr*>(&storage));
    if (port) {
        *port = storage.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port)
                    : ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    }
    return address;
}

// A peer that vanished without a word (cable, crash, sleep) frees its slot within minutes.
void keepAlive(qintptr descriptor) {
    const int fd = int(descriptor);
    const int on = 1;
    const int idle = 60;
    const int interval = 10;
    const int count = 6;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

bool drainWrites(QTcpSocket& socket, const std::atomic<bool>& stopping, qint64 keep) {
    socket.flush();
    // Short waits, so a stop request is seen even while a client reads nothing.
    QElapsedTimer stalled;
    stalled.start();
    qint64 left = socket.bytesToWrite();
    while (left > keep) {
        if (stopping.load(std::memory_order_relaxed) ||
            socket.state() != QAbstractSocket::ConnectedState)
            return false;
        socket.waitForBytesWritten(PollMs);
        const qint64 now = socket.bytesToWrite();
        if (now < left)
            stalled.restart();
        else if (stalled.elapsed() > StallMs)
            return false;
        left = now;
    }
    return true;
}

enum class Received { Data, Nothing, Closed };

// Waits up to PollMs for bytes from the client and appends what came.
Received receive(int fd, QByteArray& pending) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, PollMs);
    if (polled == 0 || (polled < 0 && errno == EINTR))
        return Received::Nothing;
    if (polled < 0)
        return Received::Closed;
    char chunk[16 * 1024];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
        pending.append(chunk, n);
        return Received::Data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return Received::Nothing;
    return Received::Closed;
}

// Sends the last words, then lets the client's pending data run out before closing, so the
// kernel does not reset the connection and throw away the answer.
void closeGently(QTcpSocket& socket, const std::atomic<bool>& stopping) {
    drainWrites(socket, stopping, 0);
    ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2000 && socket.state() == QAbstractSocket::ConnectedState) {
        socket.readAll();
        if (!socket.waitForReadyRead(PollMs) && socket.state() != QAbstractSocket::ConnectedState)
            break;
    }
    socket.abort();
}

} // namespace

void serveConnection(qintptr descriptor, ServerContext& context, const ListenerLimits& limits,
                     const std::atomic<bool>& stopping) {
    QTcpSocket socket;
    if (!socket.setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        return;
    }
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    keepAlive(descriptor);
    socket.setReadBufferSize(256 * 1024);
    const QString address = clientAddress(socket.peerAddress());
    const QString peer = address + QLatin1Char(':') + QString::number(socket.peerPort());
    if (context.tls)
        return serveTlsConnection(int(descriptor), peer, address, context, limits, stopping);

    Outbox outbox{int(descriptor)};
    CallHandler handler(context, peer, address);
    handler.setOutbox(&outbox);
    ParkedConnection parked(int(descriptor), handler, outbox);
    // An answer the batcher writes must be out whole before anything else goes to the client.
    const auto settle = [&] {
        if (!outbox.expecting())
            return;
        const QByteArray rest = outbox.settle();
        if (!rest.isEmpty() &&
            (socket.write(rest) != rest.size() || !drainWrites(socket, stopping, 0)))
            throw ConnectionLost{};
    };
    const auto settleBeforeClosing = [&] {
        try {
            settle();
            return true;
        } catch (const ConnectionLost&) {
            return false;
        }
    };
    const auto sink = [&](QByteArrayView bytes) {
        // Straight to the kernel while nothing waits in the socket's own buffer: one system call
        // instead of Qt's buffering and notifier round, and no second copy of a long answer.
        qsizetype sent = 0;
        if (socket.bytesToWrite() == 0) {
            const ssize_t n = ::send(int(socket.socketDescriptor()), bytes.data(),
                                     size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                throw ConnectionLost{};
            sent = std::max<qsizetype>(n, 0);
        }
        const qsizetype rest = bytes.size() - sent;
        if (rest == 0)
            return;
        if (socket.write(bytes.data() + sent, rest) != rest ||
            !drainWrites(socket, stopping, WriteHighWater))
            throw ConnectionLost{};
    };

    QElapsedTimer alive;
    alive.start();
    QElapsedTimer sinceRequest; // silence before login is limited
    sinceRequest.start();
    QElapsedTimer lineBegun; // a begun line must be finished in time
    int calls = 0;
    QString ending = tr("client left");
    QByteArray pending;
    qsizetype start = 0;   // first byte of the next request in `pending`
    qsizetype scanned = 0; // bytes before this hold no line end
    try {
        while (!stopping.load(std::memory_order_relaxed)) {
            const qsizetype newline = pending.indexOf('\n', scanned);
            if (newline < 0) {
                // Answered lines go only now, so a burst of pipelined requests costs one move.
                pending.remove(0, start);
                start = 0;
                scanned = pending.size();
                if (pending.size() > protocol::MaxRequestLine)
                    throw LineTooLong{};
                if (pending.isEmpty()) {
                    lineBegun.invalidate();
                    // A big line once is no reason to hold its buffer for the rest of the day.
                    if (pending.capacity() > 64 * 1024)
                        pending = QByteArray();
                    if (!handler.session() &&
                        sinceRequest.elapsed() > limits.loginIdleTimeout.count()) {
                        ending = tr("silent too long without logging in");
                        break;
                    }
                } else if (!lineBegun.isValid()) {
                    lineBegun.start();
                } else if (lineBegun.elapsed() > limits.lineTimeout.count()) {
                    throw LineTooSlow{};
                }
                if (outbox.expecting() && outbox.delivered())
                    settle();                      // the part that did not fit, if any
                if (socket.bytesAvailable() > 0) { // taken in while an answer was drained
                    pending += socket.readAll();
                    continue;
                }
                // An idle logged-in client is watched by the batcher with many others; this
                // thread sleeps until a request needs it.
                if (context.batcher && pending.isEmpty() && handler.session() &&
                    socket.bytesToWrite() == 0) {
                    ParkedConnection::Return back = context.batcher->park(parked, stopping);
                    calls += back.calls;
                    if (back.calls > 0)
                        sinceRequest.restart();
                    if (back.closed)
                        break;
                    pending += back.received;
                    continue;
                }
                // Straight from the kernel: Qt's buffer, size query and signal would cost more
                // than the call itself on a one-row answer.
                const Received got = receive(int(socket.socketDescriptor()), pending);
                if (got == Received::Closed)
                    break;
                // A TLS handshake record: the client expects encryption this server lacks.
                if (calls == 0 && pending.startsWith('\x16'))
                    throw TlsClient{};
                continue;
            }
            qsizetype end = newline;
            if (end > start && pending[end - 1] == '\r')
                --end;
            if (end - start > protocol::MaxRequestLine)
                throw LineTooLong{};
            settle();
            ++calls;
            const bool keep =
                handler.handle(QByteArrayView(pending.constData() + start, end - start), sink);
            start = newline + 1;
            scanned = start;
            sinceRequest.restart();
            lineBegun.invalidate();
            if (!keep || !drainWrites(socket, stopping, 0)) {
                ending = tr("answer broken off");
                break;
            }
        }
        if (stopping.load(std::memory_order_relaxed))
            ending = tr("server stopping");
    } catch (const LineTooLong&) {
        ending = CallHandler::lineTooLongText();
        if (settleBeforeClosing()) {
            socket.write(protocol::AnswerWriter::errorLine(
                "null", protocol::ErrorCode::InvalidRequest, ending));
            closeGently(socket, stopping);
        }
    } catch (const LineTooSlow&) {
        ending = tr("request line not complete within %1 s; the connection is closed")
                     .arg(double(limits.lineTimeout.count()) / 1000.0);
        if (settleBeforeClosing()) {
            socket.write(protocol::AnswerWriter::errorLine(
                "null", protocol::ErrorCode::InvalidRequest, ending));
            closeGently(socket, stopping);
        }
    } catch (const TlsClient&) {
        ending = tr("client asked for TLS, which this server was started without");
        socket.write(
            protocol::AnswerWriter::errorLine("null", protocol::ErrorCode::EncryptionMismatch,
                                              tr("this server does not encrypt its connections")));
        closeGently(socket, stopping);
    } catch (const ConnectionLost&) {
        ending = tr("client stopped reading");
    } catch (const std::exception& e) {
        // Nothing a client sends may take the whole server down.
        ending = QString::fromUtf8(e.what());
    }
    const QString closed = QStringLiteral("%1 connection closed after %2 calls in %3 s: %4")
                               .arg(peer)
                               .arg(calls)
                               .arg(double(alive.elapsed()) / 1000.0, 0, 'f', 1)
                               .arg(ending);
    // Connections that never logged in can be opened as fast as a client likes.
    if (handler.session())
        logLine(closed);
    else
        context.refusals.add(address, closed, RefusalLog::Clock::now());
}

Listener::Listener(ServerContext& context, QObject* parent)
    : QTcpServer(parent), m_context(context) {
    // A burst of clients connecting at once must not be dropped by the kernel's queue.
    setListenBacklogSize(1024);
    // Large buffers go straight back to the system when freed, instead of staying in the
    // thread arenas where glibc would otherwise keep them after a burst.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Every connection holds a socket and database files; the default soft limit of 1024
    // descriptors would stop the server well below its connection limit.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    m_housekeeping.setInterval(2000);
    connect(&m_housekeeping, &QTimer::timeout, this, &Listener::housekeeping);
    m_housekeeping.start();
}

Listener::~Listener() {
    shutdown();
}

void Listener::housekeeping() {
    m_context.refusals.flush(RefusalLog::Clock::now());
    if (m_trimDue) {
        m_trimDue = false;
        malloc_trim(0);
    }
}

void Listener::refuse(qintptr descriptor, const QString& address, const QString& peer,
                      const QString& why) {
    m_context.refusals.add(address, QStringLiteral("%1 connection refused: %2").arg(peer, why),
                           RefusalLog::Clock::now());
    // One line the client can show, sent without waiting: a client that reads nothing must not
    // stall the accepting thread.
    const QByteArray line =
        protocol::AnswerWriter::errorLine("null", protocol::ErrorCode::ServerBusy, why);
    [[maybe_unused]] const auto sent =
        ::send(int(descriptor), line.constData(), size_t(line.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(int(descriptor), SHUT_WR);
    // Unread bytes at close make the kernel reset the connection, which may drop the line.
    char scrap[4096];
    for (int i = 0; i < 16 && ::recv(int(descriptor), scrap, sizeof scrap, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(int(descriptor));
}

void Listener::incomingConnection(qintptr descriptor) {
    quint16 port = 0;
    const QString address = clientAddress(peerOf(descriptor, &port));
    const QString peer = address + QLatin1Char(':') + QString::number(port);
    if (m_threads.size() >= m_limits.maxConnections)
        return refuse(descriptor, address, peer,
                      tr("the server is full: %1 clients are connected; try again later")
                          .arg(m_threads.size()));
    int& fromAddress = m_perAddress[address];
    if (fromAddress >= m_limits.maxPerAddress)
        return refuse(descriptor, address, peer,
                      tr("too many connections from %1: at most %2 at a time")
                          .arg(address)
                          .arg(m_limits.maxPerAddress));
    ++fromAddress;
    QThread* thread = QThread::create(
        [this, descriptor] { serveConnection(descriptor, m_context, m_limits, m_stopping); });
    m_threads.insert(thread, address);
    connect(thread, &QThread::finished, this, [this, thread] {
        // After shutdown() the table no longer holds it and the thread is already gone.
        const auto it = m_threads.constFind(thread);
        if (it == m_threads.cend())
            return;
        const auto count = m_perAddress.find(*it);
        if (count != m_perAddress.end() && --*count <= 0)
            m_perAddress.erase(count);
        m_threads.erase(it);
        thread->deleteLater();
        m_trimDue = true;
    });
    thread->start();
}

void Listener::shutdown() {
    close();
    m_housekeeping.stop();
    m_stopping = true;
    const auto threads = std::exchange(m_threads, {});
    m_perAddress.clear();
    for (QThread* thread : threads.keys()) {
        thread->wait();
        delete thread;
    }
    m_context.refusals.flush(RefusalLog::Clock::now(), true);
}

} // namespace quellit::meterserver
