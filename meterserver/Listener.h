#pragma once

#include <QHash>
#include <QTcpServer>
#include <QTimer>

#include <atomic>
#include <chrono>

class QThread;

namespace quellit::meterserver {

struct ServerContext;

// What one client may hold of the server. Logged-in connections may stay idle as long as they
// like (the client keeps one for the whole working day); the rest is bounded.
struct ListenerLimits {
    int maxConnections = 500;
    int maxPerAddress = 32;
    // A request line that has begun must be complete within this time.
    std::chrono::milliseconds lineTimeout{30000};
    // A connection that has not logged in may stay silent this long.
    std::chrono::milliseconds loginIdleTimeout{600000};
};

// Accepts connections and serves each on a thread of its own, except that an idle logged-in
// connection is watched by one of the batcher's workers until it sends more than short queries.
// Calls borrow a database connection from the server's pool: one slow client or one long answer
// never holds up the others.
class Listener final : public QTcpServer {
    Q_OBJECT
  public:
    explicit Listener(ServerContext& context, QObject* parent = nullptr);
    ~Listener() override;

    void setLimits(const ListenerLimits& limits) { m_limits = limits; }
    const ListenerLimits& limits() const { return m_limits; }

    // Stops accepting, tells every connection to finish and waits for them.
    void shutdown();

  protected:
    void incomingConnection(qintptr descriptor) override;

  private:
    void refuse(qintptr descriptor, const QString& address, const QString& peer,
                const QString& why);
    void housekeeping();

    ServerContext& m_context;
    ListenerLimits m_limits;
    std::atomic<bool> m_stopping{false};
    QHash<QThread*, QString> m_threads; // each with its client's address
    QHash<QString, int> m_perAddress;
    QTimer m_housekeeping;
    bool m_trimDue = false;
};

// Serves one accepted socket until the client leaves, breaks a limit or the server stops.
void serveConnection(qintptr descriptor, ServerContext& context, const ListenerLimits& limits,
                     const std::atomic<bool>& stopping);

} // namespace quellit::meterserver
