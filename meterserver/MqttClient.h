#pragma once

#include "meterserver/BrokerAddress.h"

#include <QByteArrayView>
#include <QString>

#include <mosquitto.h>

#include <functional>

namespace quellit::meterserver {

// One MQTT 5 connection through libmosquitto, driven by its owner's thread. Nothing goes out
// while the owner reads: packets the library queues (acknowledgements among them) leave only
// when the owner calls flush(), so a reading is acknowledged after it has been committed.
class MqttClient final {
  public:
    struct Handlers {
        std::function<void(int reason)> connected; // 0: accepted
        std::function<void(const mosquitto_message&)> message;
        std::function<void()> disconnected;
    };

    // persistent: the broker keeps the session (subscriptions and unacknowledged messages)
    // while we are away.
    MqttClient(const BrokerAddress& broker, bool persistent, Handlers handlers);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Opens the connection (again); the broker's answer comes through Handlers::connected.
    bool connect(QString& problem);
    bool isOpen() const;
    int socket() const;
    // Handles what has arrived, calling the handlers; false when the connection broke.
    bool read();
    // Sends what is queued, waiting while the socket is full; false when the connection broke.
    bool flush(int timeoutMs = 5000);
    bool wantsWrite() const;
    // Keep-alive pings and their timeouts; call at least once a second.
    void tick();
    void disconnect();

    bool subscribe(const QString& filter, QString& problem);
    bool publish(const QString& topic, QByteArrayView payload, QString& problem);
    // How many of our own QoS 1 messages the broker has not acknowledged yet.
    int unacknowledged() const;

    static QString reasonText(int reason);

  private:
    static void onConnect(mosquitto*, void* self, int reason, int flags, const mosquitto_property*);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mosquitto_property*);
    static void onDisconnect(mosquitto*, void* self, int reason, const mosquitto_property*);
    static void onPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*);

    BrokerAddress m_broker;
    Handlers m_handlers;
    mosquitto* m_mosq = nullptr;
    int m_unacknowledged = 0;
};

} // namespace quellit::meterserver
