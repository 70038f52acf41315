#include "platform/core/TlsLine.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QStringList>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quellit {

namespace {

// Large answers arrive in few receives; a short one is still read in one.
constexpr int ReadAhead = 256 * 1024;

// The reasons OpenSSL queued on this thread, oldest first; the queue is left empty.
QString openSslReasons() {
    QStringList reasons;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reasons << QString::fromLatin1(text);
    }
    return reasons.join(QStringLiteral("; "));
}

// SSL_get_error needs an empty queue; clearing one that is empty costs more than a look.
void clearErrors() {
    if (ERR_peek_error() != 0)
        ERR_clear_error();
}

// The socket BIO writes with write(2), which raises SIGPIPE on a connection the server reset;
// this one sends with MSG_NOSIGNAL and otherwise behaves the same.
int descriptorOf(BIO* bio) {
    return int(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

int sendSome(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do
        n = ::send(descriptorOf(bio), data, size_t(size), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_write(bio);
    return int(n);
}

int receiveSome(BIO* bio, char* into, int size) {
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do
        n = ::recv(descriptorOf(bio), into, size_t(size), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_read(bio);
    else if (n == 0)
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    return int(n);
}

long control(BIO* bio, int command, long, void*) {
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    default:
        return 0;
    }
}

int created(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* socketMethod() {
    static BIO_METHOD* method = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quellit socket");
        if (method) {
            BIO_meth_set_write(method, sendSome);
            BIO_meth_set_read(method, receiveSome);
            BIO_meth_set_ctrl(method, control);
            BIO_meth_set_create(method, created);
        }
    });
    return method;
}

SSL_CTX* newContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, ReadAhead);
    return context;
}

// Setting a context up costs OpenSSL 3.0 about a millisecond, which every reconnect would pay;
// without a CA file all lines are alike and share one.
SSL_CTX* sharedContext() {
    static SSL_CTX* const shared = newContext();
    return shared;
}

} // namespace

TlsLine::TlsLine() : m_ctx(sharedContext()) {
    if (m_ctx)
        SSL_CTX_up_ref(m_ctx);
}

TlsLine::~TlsLine() {
    if (m_ssl) {
        if (SSL_is_init_finished(m_ssl) && !m_lost) {
            // A goodbye if the socket takes it at once; never a wait.
            ERR_clear_error();
            SSL_shutdown(m_ssl);
            ERR_clear_error();
        }
        SSL_free(m_ssl);
    }
    SSL_CTX_free(m_ctx);
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TlsLine::useCaFile(const QString& path) {
    SSL_CTX* own = newContext();
    if (!own)
        return false;
    ERR_clear_error();
    X509_STORE* store = X509_STORE_new();
    const QByteArray file = QFile::encodeName(path);
    const bool loaded = store && X509_STORE_load_file(store, file.constData()) == 1;
    ERR_clear_error();
    if (!loaded || !X509_STORE_get0_objects(store) ||
        sk_X509_OBJECT_num(X509_STORE_get0_objects(store)) == 0) {
        X509_STORE_free(store);
        SSL_CTX_free(own);
        return false;
    }
    SSL_CTX_set_cert_store(own, store);
    SSL_CTX_set_verify(own, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_free(m_ctx);
    m_ctx = own;
    m_checksCa = true;
    return true;
}

TlsLine::Handshake TlsLine::handshake(int fd, const QString& host, int timeoutMs) {
    m_fd = fd;
    BIO* bio = socketMethod() ? BIO_new(socketMethod()) : nullptr;
    m_ssl = m_ctx ? SSL_new(m_ctx) : nullptr;
    if (!bio || !m_ssl) {
        BIO_free(bio);
        m_lost = true;
        m_failure = QCoreApplication::translate("TlsLine", "内存不足");
        return Handshake::Failed;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(std::intptr_t(fd)));
    SSL_set_bio(m_ssl, bio, bio);
    const QByteArray name = host.toUtf8();
    const bool isAddress = !QHostAddress(host).isNull();
    if (!isAddress)
        SSL_ctrl(m_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(name.constData()));
    if (m_checksCa) {
        // A certificate that chains to the CA must also be this server's.
        if (isAddress)
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), name.constData());
        else
            SSL_set1_host(m_ssl, name.constData());
    }
    SSL_set_connect_state(m_ssl);

    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_do_handshake(m_ssl);
        if (rc == 1)
            return Handshake::Done;
        const int error = SSL_get_error(m_ssl, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (waitFor(error, deadline))
                continue;
            m_lost = true;
            return Handshake::TimedOut;
        }
        const unsigned long first = ERR_peek_error();
        if (ERR_GET_LIB(first) == ERR_LIB_SSL &&
            ERR_GET_REASON(first) == SSL_R_WRONG_VERSION_NUMBER) {
            ERR_clear_error();
            m_lost = true;
            return Handshake::PlainPeer;
        }
        const long verified = SSL_get_verify_result(m_ssl);
        if (m_checksCa && verified != X509_V_OK) {
            ERR_clear_error();
            m_lost = true;
            m_failure = QString::fromLatin1(X509_verify_cert_error_string(verified));
            return Handshake::Untrusted;
        }
        lose(rc, error);
        return Handshake::Failed;
    }
}

QByteArray TlsLine::peerCertificate() const {
    X509* certificate = m_ssl ? SSL_get0_peer_certificate(m_ssl) : nullptr;
    if (!certificate)
        return {};
    const int size = i2d_X509(certificate, nullptr);
    if (size <= 0)
        return {};
    QByteArray der(size, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(certificate, &out);
    return der;
}

void TlsLine::lose(int rc, int error) {
    const int systemError = errno;
    m_lost = true;
    const unsigned long first = ERR_peek_error();
    // A clean goodbye, a hang-up mid-record or a reset: to the operator the server has gone.
    const bool closed =
        error == SSL_ERROR_ZERO_RETURN ||
        (ERR_GET_LIB(first) == ERR_LIB_SSL &&
         ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING) ||
        (error == SSL_ERROR_SYSCALL && first == 0 &&
         (rc == 0 || systemError == 0 || systemError == ECONNRESET || systemError == EPIPE));
    const QString reasons = openSslReasons();
    if (closed)
        m_failure = QCoreApplication::translate("TlsLine", "服务器关闭了连接");
    else if (error == SSL_ERROR_SYSCALL && reasons.isEmpty())
        m_failure = qt_error_string(systemError);
    else
        m_failure = reasons.isEmpty()
                        ? QCoreApplication::translate("TlsLine", "TLS 错误 %1").arg(error)
                        : QCoreApplication::translate("TlsLine", "TLS 错误：%1").arg(reasons);
}

bool TlsLine::waitFor(int error, const QDeadlineTimer& deadline) {
    pollfd p{m_fd, short(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    for (;;) {
        const qint64 left = deadline.remainingTime();
        const int n = ::poll(&p, 1, left < 0 ? -1 : int(std::min<qint64>(left, INT32_MAX)));
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

TlsLine::Result TlsLine::write(QByteArrayView data, const QDeadlineTimer& deadline) {
    if (!open())
        return Result::Lost;
    while (!data.isEmpty()) {
        size_t written = 0;
        clearErrors();
        const int rc = SSL_write_ex(m_ssl, data.data(), size_t(data.size()), &written);
        if (rc == 1) {
            data = data.sliced(qsizetype(written));
            continue;
        }
        const int error = SSL_get_error(m_ssl, rc);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            lose(rc, error);
            return Result::Lost;
        }
        if (!waitFor(error, deadline))
            return Result::TimedOut;
    }
    return Result::Ok;
}

qint64 TlsLine::read(char* into, qint64 max) {
    if (!open())
        return -1;
    // Right after a request the answer cannot be there yet: asking OpenSSL would cost a whole
    // failing read; the wait that follows finds out for less.
    if (!m_mayRead && !SSL_has_pending(m_ssl))
        return 0;
    qint64 got = 0;
    while (got < max) {
        size_t n = 0;
        clearErrors();
        const int rc = SSL_read_ex(m_ssl, into + got, size_t(max - got), &n);
        if (rc == 1) {
            got += qint64(n);
            // An answer's last record has been read: asking again would most likely only hear
            // "nothing yet", at the price of a whole failing read. The wait will tell.
            if (!SSL_has_pending(m_ssl)) {
                m_mayRead = false;
                break;
            }
            continue;
        }
        const int error = SSL_get_error(m_ssl, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            m_mayRead = false;
            break;
        }
        if (got > 0) {
            // What came before the break is delivered first; the next read reports it.
            ERR_clear_error();
            break;
        }
        lose(rc, error);
        return -1;
    }
    return got;
}

TlsLine::Result TlsLine::waitForReadable(const QDeadlineTimer& deadline) {
    if (!open())
        return Result::Lost;
    if (SSL_has_pending(m_ssl))
        return Result::Ok;
    if (!waitFor(SSL_ERROR_WANT_READ, deadline))
        return Result::TimedOut;
    m_mayRead = true;
    return Result::Ok;
}

bool TlsLine::idle() const {
    if (!open() || SSL_has_pending(m_ssl))
        return false;
    char byte = 0;
    const auto n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace quellit
