#pragma once

#include <QTcpSocket>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

// A stand-in server on loopback for the misbehaviours a real QuellitServer never shows: silence,
// an answer cut off, a malformed line. Runs in a thread of its own because the client blocks
// the test's thread while it waits.
class FakeServer final {
  public:
    // Called in the server's thread for each accepted connection; returns when done with it.
    using Script = std::function<void(QTcpSocket& socket, const std::atomic_bool& stopping)>;
    // A plain client asks Server.Health before anything else. Answered, the server says it is
    // healthy and the script starts with the client's next request; a connection whose first
    // request is anything else is closed unanswered. PassedOn leaves the probe to the script.
    enum class Probe { Answered, PassedOn };

    explicit FakeServer(Script script, Probe probe = Probe::Answered);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    quint16 port() const { return m_port; }
    QString portText() const { return QString::number(m_port); }
    int connections() const { return m_connections; }
    int finished() const { return m_finished; } // connections the script is done with

    // Reads one request line; empty when the client went away first.
    static QByteArray readLine(QTcpSocket& socket, const std::atomic_bool& stopping);
    // Keeps the connection open without a word until the client leaves or the server stops.
    static void stayQuiet(QTcpSocket& socket, const std::atomic_bool& stopping);
    static void send(QTcpSocket& socket, const QByteArray& bytes);

  private:
    Script m_script;
    Probe m_probe;
    std::atomic_bool m_stopping{false};
    std::atomic_int m_connections{0};
    std::atomic_int m_finished{0};
    quint16 m_port = 0;
    std::thread m_thread;
};
