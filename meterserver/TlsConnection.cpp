/*
 * Runs one TLS client connection to its end on the calling thread. Bytes from the socket go
 * through TlsSession::feed into a plaintext buffer. That buffer is cut into request lines, handed
 * one at a time to CallHandler, and each answer is gathered, encrypted and sent before the next
 * line is looked at. Timers bound the handshake, each request line, the wait for a login and
 * stalled sending; a limit that runs out throws Closing, which may carry an error line for the
 * client. Every ending logs one line naming its reason, to the log for logged-in sessions and to
 * the refusal log otherwise.
 */
#include "meterserver/TlsConnection.h"

#include "meterserver/CallHandler.h"
#include "meterserver/Listener.h"
#include "meterserver/Log.h"
#include "meterserver/TlsSession.h"
#include "protocol/Rpc.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace quellit::meterserver {

namespace {

// Bounds how long a stop request or an expired timer goes unnoticed while waiting on the socket.
constexpr int PollMs = 200;
constexpr int StallMs = 30000; // a client that takes nothing for this long is dropped

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

struct Closing {
    QString why;
    QString lastWords; // an error line for the client, sent encrypted when there is one
};

// Sends all of `bytes`, waiting in short steps so a stop request is seen.
void sendAll(int fd, QByteArrayView bytes, const std::atomic<bool>& stopping) {
    // Restarted on every partial send, so StallMs measures time without progress, not the length
    // of the whole send.
    QElapsedTimer stalled;
    stalled.start();
    while (!bytes.isEmpty()) {
        const ssize_t n =
            ::send(fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes = bytes.sliced(n);
            stalled.restart();
            continue;
        }
        // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE; any error other than a full
        // buffer or an interrupt means the socket is gone.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            throw ConnectionLost{};
        if (stopping.load(std::memory_order_relaxed) || stalled.elapsed() > StallMs)
            throw ConnectionLost{};
        // Waits up to PollMs for room, then loops back to the send and to the stop and stall
        // checks; poll's own result is not needed.
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, PollMs);
    }
}

// Lets the client's last bytes run out before closing, so the kernel does not reset the
// connection and throw away the parting words.
void lingerRead(int fd) {
    ::shutdown(fd, SHUT_WR);
    QElapsedTimer timer;
    timer.start();
    char scrap[4096];
    // Discards whatever arrives for up to 2 s after the write side is shut, and returns early once
    // a receive yields nothing (end of stream or an error).
    while (timer.elapsed() < 2000) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, PollMs) <= 0)
            continue;
        if (::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) <= 0)
            return;
    }
}

} // namespace

void serveTlsConnection(int fd, const QString& peer, const QString& address, ServerContext& context,
                        const ListenerLimits& limits, const std::atomic<bool>& stopping) {
    TlsSession tls(*context.tls);
    CallHandler handler(context, peer, address);
    // Puts everything TlsSession has queued on the socket; sendAll throws ConnectionLost when it
    // cannot.
    const auto flush = [&] {
        if (tls.hasOutgoing())
            sendAll(fd, tls.takeOutgoing(), stopping);
    };
    // An answer comes in several pieces; each sealed alone would cost a record, a send and a
    // wake-up of the client, so pieces gather into records of up to 64 KiB.
    QByteArray answer;
    // A failed write leaves the session unusable, so the connection is given up as lost rather
    // than answered.
    const auto seal = [&] {
        if (answer.isEmpty())
            return;
        if (!tls.write(answer))
            throw ConnectionLost{};
        answer.clear();
        flush();
    };
    const auto sink = [&](QByteArrayView bytes) {
        answer.append(bytes);
        // Example: pieces of 40 KiB and 30 KiB reach 70 KiB and are sealed at once; whatever
        // remains is sealed by the seal() after handle().
        if (answer.size() >= 64 * 1024)
            seal();
    };

    QElapsedTimer alive;
    alive.start();
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    QElapsedTimer lineBegun;
    int calls = 0;
    QString ending = tr("client left");
    QByteArray pending;
    // Offset of the first unconsumed byte in pending; lines are consumed by moving it, and the
    // buffer is compacted only when no complete line is left.
    qsizetype start = 0;
    try {
        while (!stopping.load(std::memory_order_relaxed)) {
            const qsizetype newline = pending.indexOf('\n', start);
            if (newline >= 0) {
                qsizetype end = newline;
                // Strips one CR before the LF: for "ab\r\n" at start 0 the newline is at 3, end
                // becomes 2 and the line is "ab".
                if (end > start && pending[end - 1] == '\r')
                    --end;
                if (end - start > protocol::MaxRequestLine)
                    throw Closing{CallHandler::lineTooLongText(), CallHandler::lineTooLongText()};
                ++calls;
                const bool keep =
                    handler.handle(QByteArrayView(pending.constData() + start, end - start), sink);
                // Sealed before the next line is parsed, so each answer leaves in full before
                // another request is handled.
                seal();
                start = newline + 1;
                sinceRequest.restart();
                lineBegun.invalidate();
                // The handler asked to stop, so the connection ends without an error line.
                if (!keep)
                    throw Closing{tr("answer broken off"), {}};
                continue;
            }
            // Once no complete line is left, consumed bytes are dropped, so a partial line longer
            // than MaxRequestLine is caught here before its newline arrives.
            pending.remove(0, start);
            start = 0;
            if (pending.size() > protocol::MaxRequestLine)
                throw Closing{CallHandler::lineTooLongText(), CallHandler::lineTooLongText()};
            // The handshake counts as a begun line: it too must be finished in time.
            const bool begun = !pending.isEmpty() || tls.state() == TlsSession::State::Handshaking;
            if (!begun) {
                lineBegun.invalidate();
                // Gives back memory kept from a large request while the connection sits idle.
                if (pending.capacity() > 64 * 1024)
                    pending = QByteArray();
                // Only a connection without a session is timed out for silence; a logged-in client
                // may stay idle.
                if (!handler.session() && sinceRequest.elapsed() > limits.loginIdleTimeout.count())
                    throw Closing{tr("silent too long without logging in"), {}};
            } else if (!lineBegun.isValid()) {
                lineBegun.start();
            } else if (lineBegun.elapsed() > limits.lineTimeout.count()) {
                // With a lineTimeout of 10000 ms the text reads "within 10 s"; the same words go
                // to the log and to the client.
                const QString why =
                    tr("request line not complete within %1 s; the connection is closed")
                        .arg(double(limits.lineTimeout.count()) / 1000.0);
                throw Closing{why, why};
            }

            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, PollMs);
            // A timeout or interrupt loops back so the stop flag and timers are checked again; any
            // other poll error ends the loop with "client left".
            if (polled == 0 || (polled < 0 && errno == EINTR))
                continue;
            if (polled < 0)
                break;
            char chunk[16 * 1024];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            // Zero bytes means the client closed its side; a receive error also ends the loop
            // quietly.
            if (n <= 0)
                break;
            const TlsSession::State state = tls.feed(QByteArrayView(chunk, n), pending);
            flush(); // handshake answers, alerts, or the plain client's error line
            // The plain client's error line already went out with the flush above; lingerRead
            // keeps the close from resetting it before the client reads it.
            if (state == TlsSession::State::PlainClient || state == TlsSession::State::Failed) {
                ending = tls.failure();
                lingerRead(fd);
                break;
            }
            if (state == TlsSession::State::PeerClosed)
                break;
        }
        if (stopping.load(std::memory_order_relaxed))
            ending = tr("server stopping");
        // close() queues close_notify only for an open or peer-closed session; flush puts it on
        // the socket.
        tls.close();
        flush();
    } catch (const Closing& closing) {
        ending = closing.why;
        try {
            // The error line can be encrypted only in an open session. Failures while saying
            // goodbye are ignored because the reason is already recorded.
            if (!closing.lastWords.isEmpty() && tls.state() == TlsSession::State::Open)
                tls.write(protocol::AnswerWriter::errorLine(
                    "null", protocol::ErrorCode::InvalidRequest, closing.lastWords));
            tls.close();
            flush();
            lingerRead(fd);
        } catch (const ConnectionLost&) {
        }
    } catch (const ConnectionLost&) {
        // Raised when the client took no bytes within StallMs, the socket failed, the server
        // stopped during a send, or sealing failed.
        ending = tr("client stopped reading");
    } catch (const std::exception& e) {
        // Nothing a client sends may take the whole server down.
        ending = QString::fromUtf8(e.what());
    }
    // Example: 12345 ms alive prints as "12.3 s".
    const QString closed = QStringLiteral("%1 connection closed after %2 calls in %3 s: %4")
                               .arg(peer)
                               .arg(calls)
                               .arg(double(alive.elapsed()) / 1000.0, 0, 'f', 1)
                               .arg(ending);
    // A client that never got a session is recorded in the refusal log under its address instead
    // of the main log.
    if (handler.session())
        logLine(closed);
    else
        context.refusals.add(address, closed, RefusalLog::Clock::now());
}

} // namespace quellit::meterserver
