/*
 * Wraps OpenSSL for the server side. TlsContext loads the certificate chain and key once, pins the
 * protocol to TLS 1.3, turns off tickets and the session cache, and computes a SHA-256
 * fingerprint. TlsSession drives one SSL object over two memory buffers: feed checks the first
 * byte, writes ciphertext in and pumps the handshake and reads, write encrypts into the outgoing
 * buffer, and appendOutgoing drains it for the caller to send. State runs from Handshaking to Open
 * and on to PeerClosed, or ends in PlainClient or Failed, after which feed ignores input.
 * OpenSSL's per-thread error queue is emptied before each call that reads it.
 */
#include "meterserver/TlsSession.h"

#include "protocol/AnswerWriter.h"
#include "protocol/Rpc.h"

#include <QCoreApplication>
#include <QFile>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace quellit::meterserver {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

// The reasons OpenSSL queued on this thread, oldest first; the queue is left empty.
QString openSslReasons() {
    QStringList reasons;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reasons << QString::fromLatin1(text);
    }
    // An empty queue still yields text, so a message never ends in a bare colon.
    return reasons.isEmpty() ? tr("no reason given") : reasons.join(QStringLiteral("; "));
}

constexpr char HandshakeRecord = 0x16;

// SSL_get_error needs an empty queue. It is empty after every success and every failure here
// reads it out, so a look is enough; clearing it outright costs more than the record's cipher.
void clearErrors() {
    if (ERR_peek_error() != 0)
        ERR_clear_error();
}

} // namespace

TlsContext::TlsContext(const QString& certificateFile, const QString& keyFile) {
    // Starts from an empty queue so the reasons reported below belong to this setup only.
    ERR_clear_error();
    m_ctx = SSL_CTX_new(TLS_server_method());
    if (!m_ctx)
        throw TlsSetupError(tr("cannot set up TLS: %1").arg(openSslReasons()));
    // Minimum and maximum are both TLS 1.3, so older clients fail the handshake.
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(m_ctx, TLS1_3_VERSION);
    // Clients keep one connection for the day: tickets would only be unasked bytes on the line.
    SSL_CTX_set_num_tickets(m_ctx, 0);
    SSL_CTX_set_session_cache_mode(m_ctx, SSL_SESS_CACHE_OFF);
    // File names are passed in the local 8-bit encoding OpenSSL expects.
    const QByteArray cert = QFile::encodeName(certificateFile);
    const QByteArray key = QFile::encodeName(keyFile);
    if (SSL_CTX_use_certificate_chain_file(m_ctx, cert.constData()) != 1) {
        const QString why = openSslReasons();
        // Freed here because a constructor that throws gets no destructor call.
        SSL_CTX_free(m_ctx);
        throw TlsSetupError(tr("cannot use the TLS certificate %1: %2").arg(certificateFile, why));
    }
    // Also checks that the key belongs to the certificate just loaded.
    if (SSL_CTX_use_PrivateKey_file(m_ctx, key.constData(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(m_ctx) != 1) {
        const QString why = openSslReasons();
        SSL_CTX_free(m_ctx);
        throw TlsSetupError(tr("cannot use the TLS key %1: %2").arg(keyFile, why));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest leaves the fingerprint empty; a good one turns 32 bytes into 95 characters
    // such as "AB:CD:...".
    if (X509_digest(SSL_CTX_get0_certificate(m_ctx), EVP_sha256(), digest, &length) == 1)
        m_fingerprint = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex(':').toUpper());
}

TlsContext::~TlsContext() {
    SSL_CTX_free(m_ctx);
}

TlsSession::TlsSession(const TlsContext& context) {
    m_ssl = SSL_new(context.handle());
    m_in = BIO_new(BIO_s_mem());
    m_out = BIO_new(BIO_s_mem());
    // Buffers not yet attached to the SSL object are freed here and their pointers reset, so
    // hasOutgoing and appendOutgoing skip them; as Failed, feed does nothing.
    if (!m_ssl || !m_in || !m_out) {
        BIO_free(m_in);
        BIO_free(m_out);
        m_in = m_out = nullptr;
        fail(tr("out of memory"));
        return;
    }
    // An empty buffer means "wait for more", not end of stream.
    BIO_set_mem_eof_return(m_in, -1);
    // From here SSL_free releases both buffers.
    SSL_set_bio(m_ssl, m_in, m_out);
    SSL_set_accept_state(m_ssl);
}

TlsSession::~TlsSession() {
    SSL_free(m_ssl); // frees both buffers
}

QString TlsSession::plainClientText() {
    return tr("this server accepts only encrypted (TLS) connections; switch encryption on in the "
              "client's server settings");
}

void TlsSession::fail(const QString& why) {
    m_state = State::Failed;
    m_failure = why;
}

TlsSession::State TlsSession::feed(QByteArrayView cipher, QByteArray& plain) {
    // Terminal states ignore further input, and empty input changes nothing.
    if (m_state == State::Failed || m_state == State::PlainClient || m_state == State::PeerClosed ||
        cipher.isEmpty())
        return m_state;
    if (!m_firstByteSeen) {
        m_firstByteSeen = true;
        // A client without TLS starts with its JSON request: tell it so in words it can show.
        if (cipher.front() != HandshakeRecord) {
            m_state = State::PlainClient;
            m_failure = tr("client did not encrypt");
            // Held in m_plainReply, which appendOutgoing hands out unencrypted in place of
            // ciphertext.
            m_plainReply = protocol::AnswerWriter::errorLine(
                "null", protocol::ErrorCode::EncryptionMismatch, plainClientText());
            return m_state;
        }
    }
    // A memory buffer that takes fewer bytes than given can only have failed to allocate.
    if (BIO_write(m_in, cipher.data(), int(cipher.size())) != int(cipher.size())) {
        fail(tr("out of memory"));
        return m_state;
    }
    pump(plain);
    return m_state;
}

void TlsSession::pump(QByteArray& plain) {
    clearErrors();
    if (m_state == State::Handshaking) {
        const int rc = SSL_do_handshake(m_ssl);
        if (rc != 1) {
            const int error = SSL_get_error(m_ssl, rc);
            // WANT_READ or WANT_WRITE means the handshake waits for more bytes from the peer; any
            // other error ends the session.
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                fail(tr("TLS handshake failed: %1").arg(openSslReasons()));
            return;
        }
        // Falls through to reading, because the same chunk may already carry application data
        // after the handshake's last flight.
        m_state = State::Open;
    }
    char buffer[16 * 1024];
    for (;;) {
        size_t got = 0;
        // Reads up to 16 KiB at a time and loops while SSL holds decrypted bytes or the input
        // buffer holds unread ciphertext.
        const int rc = SSL_read_ex(m_ssl, buffer, sizeof buffer, &got);
        if (rc == 1) {
            plain.append(buffer, qsizetype(got));
            // A request is one record: asking again only to hear "want more" costs a failing
            // read and its error queue on every call.
            if (!SSL_has_pending(m_ssl) && BIO_ctrl_pending(m_in) == 0)
                return;
            continue;
        }
        const int error = SSL_get_error(m_ssl, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            return;
        // ZERO_RETURN is the peer's close_notify; the session may still send its own.
        if (error == SSL_ERROR_ZERO_RETURN)
            m_state = State::PeerClosed;
        else
            fail(tr("TLS error: %1").arg(openSslReasons()));
        return;
    }
}

bool TlsSession::write(QByteArrayView plain) {
    // Nothing is encrypted before the handshake finishes, or after failure or close.
    if (m_state != State::Open)
        return false;
    clearErrors();
    while (!plain.isEmpty()) {
        size_t written = 0;
        // Loops until every byte is consumed, advancing past partial writes.
        if (SSL_write_ex(m_ssl, plain.data(), size_t(plain.size()), &written) != 1) {
            fail(tr("TLS error: %1").arg(openSslReasons()));
            return false;
        }
        plain = plain.sliced(qsizetype(written));
    }
    return true;
}

void TlsSession::close() {
    // Only a session that finished its handshake sends close_notify; errors are cleared before and
    // after so later calls start from an empty queue.
    if (m_state == State::Open || m_state == State::PeerClosed) {
        ERR_clear_error();
        SSL_shutdown(m_ssl);
        ERR_clear_error();
    }
}

bool TlsSession::hasOutgoing() const {
    return !m_plainReply.isEmpty() || (m_out && BIO_ctrl_pending(m_out) > 0);
}

QByteArray TlsSession::takeOutgoing() {
    QByteArray out;
    appendOutgoing(out);
    return out;
}

void TlsSession::appendOutgoing(QByteArray& into) {
    // The plain client's line is handed out alone and only once, since exchange leaves
    // m_plainReply empty.
    if (!m_plainReply.isEmpty()) {
        into.append(std::exchange(m_plainReply, {}));
        return;
    }
    if (!m_out)
        return;
    const size_t pending = BIO_ctrl_pending(m_out);
    if (pending == 0)
        return;
    const qsizetype at = into.size();
    // Grows by what is pending, reads it, then trims to what was actually read, or back to the old
    // size if the read failed.
    into.resize(at + qsizetype(pending));
    const int n = BIO_read(m_out, into.data() + at, int(pending));
    into.resize(at + (n > 0 ? n : 0));
}

} // namespace quellit::meterserver
