#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QString>

struct ssl_ctx_st;
struct ssl_st;

namespace quellit {

// The client's end of TLS 1.3 on a connected socket: OpenSSL reads and writes the descriptor
// itself, so a call costs one record each way and nothing in between. Used only by the thread
// that owns the connection; waits are polls on the descriptor, bounded by the caller's deadline.
class TlsLine final {
  public:
    enum class Handshake { Done, TimedOut, PlainPeer, Untrusted, Failed };
    enum class Result { Ok, TimedOut, Lost };

    TlsLine();
    ~TlsLine();
    TlsLine(const TlsLine&) = delete;
    TlsLine& operator=(const TlsLine&) = delete;

    // The server's certificate must then chain to one of these and name the host; without a CA
    // file the certificate is not judged here (the caller pins it). False when the file holds no
    // certificate.
    bool useCaFile(const QString& path);
    // Takes the connected, non-blocking socket (closed with this object) and shakes hands.
    Handshake handshake(int fd, const QString& host, int timeoutMs);
    // The server's certificate (DER) after a handshake.
    QByteArray peerCertificate() const;
    // Why the handshake or the line failed.
    const QString& failure() const { return m_failure; }

    Result write(QByteArrayView data, const QDeadlineTimer& deadline);
    // Plaintext there without waiting: its size, 0 when none has come yet (or none was waited
    // for since the last read found the socket empty), -1 when the line is lost (failure()).
    qint64 read(char* into, qint64 max);
    // Something can be read (or the line broke, which the next read tells).
    Result waitForReadable(const QDeadlineTimer& deadline);
    // Nothing came unasked and the server has not closed its end.
    bool idle() const;
    bool open() const { return m_ssl && !m_lost; }
    // A CA file judges the certificate; otherwise the caller pins it.
    bool checksCa() const { return m_checksCa; }

  private:
    // Waits for the socket as OpenSSL asked after `error`; false on timeout or a failing poll.
    bool waitFor(int error, const QDeadlineTimer& deadline);
    void lose(int rc, int error);

    ssl_ctx_st* m_ctx = nullptr;
    ssl_st* m_ssl = nullptr;
    int m_fd = -1;
    bool m_checksCa = false;
    bool m_lost = false;
    // The socket may hold bytes: a wait said so, or the last read did not find it empty.
    bool m_mayRead = false;
    QString m_failure;
};

} // namespace quellit
