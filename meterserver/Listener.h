#pragma once

#include <QList>
#include <QTcpServer>

#include <atomic>

class QThread;

namespace quellit::meterserver {

struct ServerContext;

// Accepts connections and serves each on a thread of its own; calls borrow a database connection
// from the server's pool: one slow client or one long answer never holds up the others.
class Listener final : public QTcpServer {
    Q_OBJECT
  public:
    explicit Listener(ServerContext& context, QObject* parent = nullptr);
    ~Listener() override;

    // Stops accepting, tells every connection to finish and waits for them.
    void shutdown();

    static constexpr int MaxConnections = 500;

  protected:
    void incomingConnection(qintptr descriptor) override;

  private:
    ServerContext& m_context;
    std::atomic<bool> m_stopping{false};
    QList<QThread*> m_threads;
};

// Serves one accepted socket until the client leaves or the server stops.
void serveConnection(qintptr descriptor, ServerContext& context, const std::atomic<bool>& stopping);

} // namespace quellit::meterserver
