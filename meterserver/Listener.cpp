#include "meterserver/Listener.h"

#include "meterserver/CallHandler.h"
#include "meterserver/Log.h"
#include "protocol/Rpc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace quellit::meterserver {

namespace {

constexpr int PollMs = 200;
constexpr int StallMs = 30000; // a client that takes nothing for this long is dropped
constexpr qint64 WriteHighWater = 512 * 1024; // keep at most this much queued per connection

struct LineTooLong {};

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

void serveConnection(qintptr descriptor, ServerContext& context,
                     const std::atomic<bool>& stopping) {
    QTcpSocket socket;
    if (!socket.setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        return;
    }
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.setReadBufferSize(256 * 1024);
    const QString peer =
        socket.peerAddress().toString() + QLatin1Char(':') + QString::number(socket.peerPort());

    CallHandler handler(context, peer);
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
    int calls = 0;
    QString ending = QCoreApplication::translate("QuellitServer", "client left");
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
                if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(PollMs)) {
                    if (socket.state() != QAbstractSocket::ConnectedState)
                        break;
                    continue;
                }
                pending += socket.readAll();
                continue;
            }
            qsizetype end = newline;
            if (end > start && pending[end - 1] == '\r')
                --end;
            if (end - start > protocol::MaxRequestLine)
                throw LineTooLong{};
            ++calls;
            const bool keep =
                handler.handle(QByteArrayView(pending.constData() + start, end - start), sink);
            start = newline + 1;
            scanned = start;
            if (!keep || !drainWrites(socket, stopping, 0)) {
                ending = QCoreApplication::translate("QuellitServer", "answer broken off");
                break;
            }
        }
        if (stopping.load(std::memory_order_relaxed))
            ending = QCoreApplication::translate("QuellitServer", "server stopping");
    } catch (const LineTooLong&) {
        ending = CallHandler::lineTooLongText();
        socket.write(
            protocol::AnswerWriter::errorLine("null", protocol::ErrorCode::InvalidRequest, ending));
        closeGently(socket, stopping);
    } catch (const ConnectionLost&) {
        ending = QCoreApplication::translate("QuellitServer", "client stopped reading");
    } catch (const std::exception& e) {
        // Nothing a client sends may take the whole server down.
        ending = QString::fromUtf8(e.what());
    }
    logLine(QStringLiteral("%1 connection closed after %2 calls in %3 s: %4")
                .arg(peer)
                .arg(calls)
                .arg(double(alive.elapsed()) / 1000.0, 0, 'f', 1)
                .arg(ending));
}

Listener::Listener(ServerContext& context, QObject* parent)
    : QTcpServer(parent), m_context(context) {}

Listener::~Listener() {
    shutdown();
}

void Listener::incomingConnection(qintptr descriptor) {
    if (m_threads.size() >= MaxConnections) {
        logLine(QCoreApplication::translate("QuellitServer",
                                            "connection refused: %1 clients are connected already")
                    .arg(m_threads.size()));
        ::close(int(descriptor));
        return;
    }
    QThread* thread =
        QThread::create([this, descriptor] { serveConnection(descriptor, m_context, m_stopping); });
    m_threads.append(thread);
    connect(thread, &QThread::finished, this, [this, thread] {
        // After shutdown() the list no longer holds it and the thread is already gone.
        if (m_threads.removeOne(thread))
            thread->deleteLater();
    });
    thread->start();
}

void Listener::shutdown() {
    close();
    m_stopping = true;
    const QList<QThread*> threads = std::exchange(m_threads, {});
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
}

} // namespace quellit::meterserver
