#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real Mosquitto broker on 127.0.0.1 with a port and configuration of its own, for tests and
// benchmarks. It keeps sessions on disk (persistence), so a restart on the same port keeps the
// messages queued for clients that are away. `extraConfig` lines go into mosquitto.conf after
// the anonymous plain listener on port().
class Broker final {
  public:
    explicit Broker(const QStringList& extraConfig = {});
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    bool start(); // waits until it accepts connections; false with a warning
    void stop();  // SIGTERM: the broker saves its sessions first
    quint16 port() const { return m_port; }
    QString url(const QString& user = {}) const;
    QString dir() const { return m_dir.path(); }
    QString logText() const;
    // mosquitto_sub's arguments for a persistent MQTT 5 session at QoS 1 on `topic`, kept by the
    // broker for `expirySeconds` while the subscriber is away.
    QStringList subscriberArgs(const QString& clientId, const QString& topic,
                               int expirySeconds) const;

    // Publishes each payload as one QoS 1 message with mosquitto_pub and waits until the broker
    // has them all; false with a warning when it could not.
    bool publish(const QString& topic, const QList<QByteArray>& payloads) const;

  private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
