/*
 * PlainTransport maps non-blocking recv and send results onto Transport::Status: bytes give Ok,
 * EINTR is retried, a full or empty buffer gives WouldBlock, end of stream on read gives Closed,
 * and any other error gives Lost with its errno kept for lostError().
 */
#include "meterserver/Transport.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace quellit::meterserver {

PlainTransport::~PlainTransport() {
    ::close(m_fd);
}

qsizetype PlainTransport::read(char* into, qsizetype max, Status& status) {
    for (;;) {
        const ssize_t n = ::recv(m_fd, into, size_t(max), MSG_DONTWAIT);
        if (n > 0) {
            status = Status::Ok;
            return n;
        }
        if (n < 0 && errno == EINTR)
            continue;
        status = n == 0 ? Status::Closed : failed(errno);
        return 0;
    }
}

qsizetype PlainTransport::write(const char* data, qsizetype size, Status& status) {
    for (;;) {
        const ssize_t n = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        // The count may be less than size; only that many bytes were taken.
        if (n >= 0) {
            status = Status::Ok;
            return n;
        }
        if (errno == EINTR)
            continue;
        status = failed(errno);
        return 0;
    }
}

Transport::Status PlainTransport::failed(int error) {
    // WouldBlock leaves m_lostError holding the errno of the last Lost.
    if (error == EAGAIN || error == EWOULDBLOCK)
        return Status::WouldBlock;
    m_lostError = error;
    return Status::Lost;
}

void PlainTransport::shutdownWrite() {
    ::shutdown(m_fd, SHUT_WR);
}

} // namespace quellit::meterserver
