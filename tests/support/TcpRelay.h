#pragma once

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <thread>

// A loopback TCP relay on a thread of its own that keeps every byte it passes in both
// directions, so a test can see what an eavesdropper on the line would.
class TcpRelay final {
  public:
    explicit TcpRelay(quint16 upstreamPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    quint16 port() const { return m_port; }
    QByteArray captured() const;

  private:
    void run();

    int m_listen = -1;
    quint16 m_port = 0;
    quint16 m_upstream;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QByteArray m_captured;
    std::thread m_thread;
};
