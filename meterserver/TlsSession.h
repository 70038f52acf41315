#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <stdexcept>

struct ssl_ctx_st;
struct ssl_st;
struct bio_st;

namespace quellit::meterserver {

class TlsSetupError : public std::runtime_error {
  public:
    explicit TlsSetupError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// The server's certificate and key, read once and shared by every connection. TLS 1.3 only.
class TlsContext final {
  public:
    // Throws TlsSetupError naming the file and the reason when either cannot be used.
    TlsContext(const QString& certificateFile, const QString& keyFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    ssl_ctx_st* handle() const { return m_ctx; }
    // SHA-256 of the certificate, as the client shows and pins it (AB:CD:...).
    const QString& fingerprint() const { return m_fingerprint; }

  private:
    ssl_ctx_st* m_ctx = nullptr;
    QString m_fingerprint;
};

// One connection's TLS state over memory buffers, so it runs over any transport: ciphertext
// from the peer goes in with feed(), plaintext comes out; plaintext for the peer goes in with
// write(), ciphertext to send comes out of takeOutgoing(). Not thread-safe; one per connection.
class TlsSession final {
  public:
    enum class State {
        Handshaking,
        Open,
        PlainClient, // the peer spoke without encryption; takeOutgoing() holds one error line
        PeerClosed,  // close_notify received
        Failed,
    };

    explicit TlsSession(const TlsContext& context);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Takes ciphertext the peer sent and appends the plaintext it carried to `plain`.
    State feed(QByteArrayView cipher, QByteArray& plain);
    // Encrypts plaintext for the peer; false once the session has failed.
    bool write(QByteArrayView plain);
    // Says goodbye (close_notify); what to send comes out of takeOutgoing().
    void close();
    // Ciphertext (or, for a plain client, the error line) waiting to be sent.
    QByteArray takeOutgoing();
    // The same appended to `into`, which saves a copy where the bytes wait anyway.
    void appendOutgoing(QByteArray& into);
    bool hasOutgoing() const;

    State state() const { return m_state; }
    QString failure() const { return m_failure; }

    // What a client that did not encrypt is told.
    static QString plainClientText();

  private:
    void fail(const QString& why);
    void pump(QByteArray& plain);

    ssl_st* m_ssl = nullptr;
    bio_st* m_in = nullptr;  // owned by m_ssl
    bio_st* m_out = nullptr; // owned by m_ssl
    State m_state = State::Handshaking;
    bool m_firstByteSeen = false;
    QByteArray m_plainReply;
    QString m_failure;
};

} // namespace quellit::meterserver
