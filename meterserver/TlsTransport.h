#pragma once

#include "meterserver/TlsSession.h"
#include "meterserver/Transport.h"

#include <QByteArray>

namespace quellit::meterserver {

// TLS 1.3 on a connected, non-blocking socket, on the connection's loop like the plain one: the
// socket is read and written only in these calls, the cipher work done in memory by TlsSession.
// A client that does not encrypt is told so in one plain line and refused. Closes the socket
// when destroyed.
class TlsTransport final : public Transport {
  public:
    TlsTransport(int fd, const TlsContext& context);
    ~TlsTransport() override;
    TlsTransport(const TlsTransport&) = delete;
    TlsTransport& operator=(const TlsTransport&) = delete;

    int descriptor() const override { return m_fd; }
    qsizetype read(char* into, qsizetype max, Status& status) override;
    // Only when the last receive found the socket drained and all it carried was handed on.
    bool shortReadEmpties() const override {
        return m_socketDrained && m_plainIn.isEmpty() && !m_peerClosed;
    }
    qsizetype write(const char* data, qsizetype size, Status& status) override;
    Status flush() override;
    bool wantsWrite() const override { return !m_cipherOut.isEmpty(); }
    bool drained() const override;
    void shutdownWrite() override;
    QString refusal() const override { return m_refusal; }

  private:
    // Encrypts what was written so far, once the handshake allows it.
    void seal();
    Status send();
    void takeOutgoing();

    int m_fd;
    TlsSession m_tls;
    QByteArray m_cipherIn;  // reused receive buffer
    QByteArray m_plainIn;   // what one receive carried, handed on at once
    QByteArray m_plainOut;  // written, not yet sealed into records
    QByteArray m_cipherOut; // sealed, not yet taken by the socket
    qsizetype m_cipherSent = 0;
    bool m_peerClosed = false;
    bool m_socketDrained = false; // the last receive got less than it asked for
    bool m_shut = false;
    QString m_refusal;
};

} // namespace quellit::meterserver
