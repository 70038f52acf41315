#include "meterserver/TlsTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace quellit::meterserver {

namespace {

// One record's worth of ciphertext per receive: what it decrypts to always fits the caller's
// buffer, so no plaintext is left waiting where the socket's readiness would not announce it.
constexpr qsizetype ReceiveChunk = 16 * 1024;
// Answers are sealed into records of this size; smaller pieces are gathered first.
constexpr qsizetype RecordChunk = 16 * 1024;
// Ciphertext the socket has not taken yet; beyond it writes wait, the rest stays in the caller's
// queue (which spills to disk for slow readers).
constexpr qsizetype CipherHighWater = 256 * 1024;

} // namespace

TlsTransport::TlsTransport(int fd, const TlsContext& context) : m_fd(fd), m_tls(context) {}

TlsTransport::~TlsTransport() {
    ::close(m_fd);
}

qsizetype TlsTransport::read(char* into, qsizetype max, Status& status) {
    if (!m_refusal.isEmpty()) {
        // Refused: what the client still sends is only read so that closing does not reset
        // the connection before it has read why.
        for (;;) {
            const ssize_t n = ::recv(m_fd, into, size_t(max), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            status = n > 0                                                ? Status::Ok
                     : n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Status::WouldBlock
                                                                          : Status::Closed;
            return std::max<qsizetype>(n, 0);
        }
    }
    for (;;) {
        if (!m_plainIn.isEmpty()) {
            const qsizetype n = std::min(max, m_plainIn.size());
            std::memcpy(into, m_plainIn.constData(), size_t(n));
            m_plainIn.remove(0, n);
            status = Status::Ok;
            return n;
        }
        if (m_peerClosed) {
            status = Status::Closed;
            return 0;
        }
        m_cipherIn.resize(std::min(max, ReceiveChunk));
        const ssize_t n = ::recv(m_fd, m_cipherIn.data(), size_t(m_cipherIn.size()), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            status = Status::WouldBlock;
            return 0;
        }
        if (n <= 0) {
            status = Status::Closed;
            return 0;
        }
        m_socketDrained = n < m_cipherIn.size();
        const TlsSession::State state =
            m_tls.feed(QByteArrayView(m_cipherIn.constData(), n), m_plainIn);
        takeOutgoing(); // handshake answers, tickets, alerts, or the plain client's line
        if (state == TlsSession::State::PlainClient || state == TlsSession::State::Failed) {
            m_refusal = m_tls.failure();
            if (send() == Status::Closed) {
                status = Status::Closed;
                return 0;
            }
            status = Status::Refused;
            return 0;
        }
        seal(); // what was written while the handshake ran can go now
        // A full socket only delays these bytes: wantsWrite() asks for the socket.
        if (send() == Status::Closed) {
            status = Status::Closed;
            return 0;
        }
        if (state == TlsSession::State::PeerClosed)
            m_peerClosed = true;
    }
}

qsizetype TlsTransport::write(const char* data, qsizetype size, Status& status) {
    if (!m_refusal.isEmpty() || m_tls.state() == TlsSession::State::Failed || m_shut) {
        status = Status::Closed;
        return 0;
    }
    if (m_cipherOut.size() - m_cipherSent >= CipherHighWater) {
        status = send();
        if (status != Status::Ok && m_cipherOut.size() - m_cipherSent >= CipherHighWater)
            return 0;
    }
    if (m_plainOut.isEmpty() && size >= RecordChunk && m_tls.state() == TlsSession::State::Open) {
        // A long answer's pieces are sealed straight from the caller's buffer.
        if (!m_tls.write(QByteArrayView(data, size))) {
            status = Status::Closed;
            return 0;
        }
        takeOutgoing();
    } else {
        m_plainOut.append(data, size);
        if (m_plainOut.size() < RecordChunk) {
            status = Status::Ok;
            return size;
        }
        seal();
    }
    if (send() == Status::Closed) {
        status = Status::Closed;
        return 0;
    }
    status = Status::Ok;
    return size;
}

TlsTransport::Status TlsTransport::flush() {
    seal();
    return send();
}

bool TlsTransport::drained() const {
    // Written plaintext waits for the handshake; a refused or failed session never sends it.
    const bool plainWaits =
        !m_plainOut.isEmpty() && m_refusal.isEmpty() && m_tls.state() != TlsSession::State::Failed;
    return !plainWaits && m_cipherOut.size() == m_cipherSent;
}

void TlsTransport::shutdownWrite() {
    if (m_shut)
        return;
    seal();
    if (m_refusal.isEmpty())
        m_tls.close();
    takeOutgoing();
    send(); // the goodbye is a courtesy: a full socket loses it, not the answers before it
    m_shut = true;
    ::shutdown(m_fd, SHUT_WR);
}

void TlsTransport::seal() {
    if (m_plainOut.isEmpty() || m_tls.state() != TlsSession::State::Open)
        return;
    m_tls.write(m_plainOut);
    m_plainOut.clear();
    takeOutgoing();
}

void TlsTransport::takeOutgoing() {
    if (!m_tls.hasOutgoing())
        return;
    if (m_cipherSent == m_cipherOut.size()) {
        m_cipherOut.clear();
        m_cipherSent = 0;
    }
    m_tls.appendOutgoing(m_cipherOut);
}

TlsTransport::Status TlsTransport::send() {
    while (m_cipherSent < m_cipherOut.size()) {
        const ssize_t n =
            ::send(m_fd, m_cipherOut.constData() + m_cipherSent,
                   size_t(m_cipherOut.size() - m_cipherSent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_cipherSent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Status::WouldBlock
                                                                  : Status::Closed;
    }
    m_cipherOut.clear();
    m_cipherSent = 0;
    return Status::Ok;
}

} // namespace quellit::meterserver
