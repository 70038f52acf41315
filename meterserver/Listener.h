#pragma once

#include <QTcpServer>

namespace quellit::meterserver {

class ServerLoops;
struct ServerContext;

// Accepts connections on one address and deals them to the server's event loops in turn; a
// client over its budget hears why in one line and is closed.
class Listener final : public QTcpServer {
    Q_OBJECT
  public:
    Listener(ServerContext& context, ServerLoops& loops, QObject* parent = nullptr);

  protected:
    void incomingConnection(qintptr descriptor) override;

  private:
    void refuse(int fd, const QString& address, const QString& peer, const QString& why);

    ServerContext& m_context;
    ServerLoops& m_loops;
};

} // namespace quellit::meterserver
