#pragma once

#include <QString>
#include <QtGlobal>

namespace quellit::meterserver {

// The byte stream of one client connection, used only on its loop's thread: plain TCP, or TLS
// (TlsTransport) behind the same calls without the connection's protocol noticing.
class Transport {
  public:
    // Closed: the client ended the connection in order. Lost: it broke under us (reset, timed
    // out, unreachable): the client vanished, which the log tells apart. Refused: the transport
    // turned the peer away and told it why (refusal()); the connection sends nothing more and
    // drains what the peer still sends.
    enum class Status { Ok, WouldBlock, Closed, Lost, Refused };

    virtual ~Transport() = default;
    virtual int descriptor() const = 0;
    // Bytes read into `into` (0 with a status other than Ok).
    virtual qsizetype read(char* into, qsizetype max, Status& status) = 0;
    // A read that returned less than asked left nothing to read behind it. Not so where the
    // transport keeps bytes of its own (a TLS record read whole, delivered in parts).
    virtual bool shortReadEmpties() const { return false; }
    // Bytes taken from `data` (0 with a status other than Ok).
    virtual qsizetype write(const char* data, qsizetype size, Status& status) = 0;
    // The transport has bytes of its own to send (handshakes, records) and wants the socket to
    // become writable even when the connection has nothing queued.
    virtual bool wantsWrite() const { return false; }
    // Sends what the transport holds of its own; WouldBlock waits for the socket to be writable.
    virtual Status flush() { return Status::Ok; }
    // Everything written has been handed to the socket (or can never be).
    virtual bool drained() const { return true; }
    // Why the peer was refused, after Status::Refused.
    virtual QString refusal() const { return {}; }
    // No more bytes from this side; the client's bytes may still be read.
    virtual void shutdownWrite() = 0;
    // The errno behind the last Lost, 0 when it is not known.
    virtual int lostError() const { return 0; }
};

// Plain TCP on a connected, non-blocking socket. Closes it when destroyed.
class PlainTransport final : public Transport {
  public:
    explicit PlainTransport(int fd) : m_fd(fd) {}
    ~PlainTransport() override;
    PlainTransport(const PlainTransport&) = delete;
    PlainTransport& operator=(const PlainTransport&) = delete;

    int descriptor() const override { return m_fd; }
    qsizetype read(char* into, qsizetype max, Status& status) override;
    bool shortReadEmpties() const override { return true; }
    qsizetype write(const char* data, qsizetype size, Status& status) override;
    void shutdownWrite() override;
    int lostError() const override { return m_lostError; }

  private:
    Status failed(int error);

    int m_fd;
    int m_lostError = 0;
};

} // namespace quellit::meterserver
