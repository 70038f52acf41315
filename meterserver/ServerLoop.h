#pragma once

#include "meterserver/EventLoop.h"
#include "meterserver/LoopDatabase.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace quellit::meterserver {

class ClientConnection;
class Storage;
struct ServerContext;

// One event loop of the server with the client connections dealt to it and its own database
// connection for their short statements.
class ServerLoop final {
  public:
    ServerLoop(int index, ServerContext& context, Storage& storage);
    ~ServerLoop();
    ServerLoop(const ServerLoop&) = delete;
    ServerLoop& operator=(const ServerLoop&) = delete;

    void start();
    // Closes every connection ("server stopping") and ends the thread.
    void stop();

    // Any thread: the loop takes over the accepted socket.
    void adopt(int fd, QString address, QString peer);
    // Any thread: runs `work` on the connection on its loop, if it is still there then.
    void toConnection(quint64 id, std::function<void(ClientConnection&)> work);

    EventLoop& events() { return m_events; }
    LoopDatabase& database() { return m_database; }
    // Loop thread: the connection is destroyed once the current wake-up is over.
    void dispose(quint64 id);
    void rearm(EventLoop::Clock::time_point when);

  private:
    void onDeadline(EventLoop::Clock::time_point now);
    void afterWake();

    ServerContext& m_context;
    EventLoop m_events;
    LoopDatabase m_database;
    QHash<quint64, std::shared_ptr<ClientConnection>> m_connections;
    std::vector<std::shared_ptr<ClientConnection>> m_disposed;
};

// The server's event loops; accepted connections are dealt to them in turn.
class ServerLoops final {
  public:
    ServerLoops(int count, ServerContext& context, Storage& storage);
    ~ServerLoops();
    void stop();
    ServerLoop& next();
    static int defaultCount(); // one per core

  private:
    std::vector<std::unique_ptr<ServerLoop>> m_loops;
    std::atomic<unsigned> m_next{0};
};

} // namespace quellit::meterserver
