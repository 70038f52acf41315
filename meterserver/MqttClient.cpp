/*
 * Wraps one libmosquitto MQTT 5 client whose socket the owner drives from its own thread.
 * connect() queues CONNECT and flushes it, read() takes in arrived packets and reaches the
 * Handlers through the static callbacks, and only flush() sends what the library has queued,
 * acknowledgements included. The constructor sets protocol, receive maximum, credentials and TLS
 * before any connect. The mosquitto handle carries `this` as its user data so each static callback
 * finds its object. tick() must run regularly for keep-alive pings, and m_unacknowledged rises
 * with each publish and falls with each broker acknowledgement.
 */
#include "meterserver/MqttClient.h"

#include <QCoreApplication>

#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace quellit::meterserver {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

// Callers must call this right after the failing library call: MOSQ_ERR_ERRNO leaves the cause in
// errno, which any later system call may overwrite.
QString errorText(int rc) {
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

// Sent with every CONNECT; tick() passes the time to mosquitto_loop_misc, which sends the pings
// that keep the connection inside this limit.
constexpr int KeepAliveSeconds = 30;
// Room for a whole batch of unacknowledged readings and more: the broker stops sending when
// this many wait for their acknowledgement.
constexpr int ReceiveMaximum = 65535;
// The broker keeps our session for as long as the installation may be down for maintenance.
constexpr int SessionExpirySeconds = 7 * 24 * 3600;

} // namespace

MqttClient::MqttClient(const BrokerAddress& broker, bool persistent, Handlers handlers)
    : m_broker(broker), m_handlers(std::move(handlers)) {
    // mosquitto_lib_init is process-wide and must come before any mosquitto_new; call_once runs it
    // exactly once even when two clients are constructed at the same time.
    static std::once_flag initialised;
    std::call_once(initialised, [] { mosquitto_lib_init(); });
    const QByteArray id = m_broker.clientId.toUtf8();
    // An empty client id becomes nullptr so the library makes one up. clean_session is the inverse
    // of persistent, and libmosquitto refuses a null id when the session is to be kept, which ends
    // in the exception below.
    m_mosq = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), !persistent, this);
    if (!m_mosq)
        throw std::runtime_error(tr("cannot set up an MQTT client (client id \"%1\")")
                                     .arg(m_broker.clientId)
                                     .toStdString());
    // These options only take effect for a later connect. Version 5 is needed for the _v5
    // callbacks and the session-expiry property sent by connect().
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(m_mosq, MOSQ_OPT_RECEIVE_MAXIMUM, ReceiveMaximum);
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    // Queued packets then wait for flush() instead of leaving from inside the library's calls.
    mosquitto_threaded_set(m_mosq, true);
    // The user data given to mosquitto_new comes back as `self` in each of these, and the static
    // functions cast it back to this object.
    mosquitto_connect_v5_callback_set(m_mosq, &MqttClient::onConnect);
    mosquitto_message_v5_callback_set(m_mosq, &MqttClient::onMessage);
    mosquitto_disconnect_v5_callback_set(m_mosq, &MqttClient::onDisconnect);
    mosquitto_publish_v5_callback_set(m_mosq, &MqttClient::onPublish);
    // The QByteArray temporaries live until the end of the full call, so their constData pointers
    // stay valid while the library copies the strings. An empty password is sent as no password
    // field at all.
    if (!m_broker.user.isEmpty())
        mosquitto_username_pw_set(
            m_mosq, m_broker.user.toUtf8().constData(),
            m_broker.password.isEmpty() ? nullptr : m_broker.password.toUtf8().constData());
    if (m_broker.tls) {
        int rc = MOSQ_ERR_SUCCESS;
        // Without a CA file the operating system's trust store is used; with one, only that file's
        // CAs are used.
        if (m_broker.caFile.isEmpty()) {
            mosquitto_int_option(m_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        } else {
            rc = mosquitto_tls_set(m_mosq, m_broker.caFile.toLocal8Bit().constData(), nullptr,
                                   nullptr, nullptr, nullptr);
        }
        // The argument 1 asks for peer verification, so the broker's certificate must check out
        // against those CAs. Null TLS version and ciphers keep the library's defaults.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(m_mosq, 1, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            // A constructor that throws never reaches the destructor, so the handle is freed here.
            mosquitto_destroy(m_mosq);
            throw std::runtime_error(
                tr("cannot set up TLS to the broker with %1: %2")
                    .arg(m_broker.caFile.isEmpty() ? tr("the system's CAs") : m_broker.caFile,
                         errorText(rc))
                    .toStdString());
        }
    }
}

MqttClient::~MqttClient() {
    mosquitto_destroy(m_mosq);
}

// Returns true once CONNECT has left. Whether the broker accepts arrives later, through onConnect
// during read().
bool MqttClient::connect(QString& problem) {
    mosquitto_property* properties = nullptr;
    mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                 SessionExpirySeconds);
    const QByteArray host = m_broker.host.toUtf8();
    // Also to connect again: the properties (our session's lifetime) go with every CONNECT.
    const int rc = mosquitto_connect_bind_v5(m_mosq, host.constData(), m_broker.port,
                                             KeepAliveSeconds, nullptr, properties);
    // Freed on both the success and the failure path, since nothing here keeps the list.
    mosquitto_property_free_all(&properties);
    if (rc != MOSQ_ERR_SUCCESS) {
        problem = errorText(rc);
        return false;
    }
    // The CONNECT packet waits in the queue like everything else.
    if (!flush()) {
        problem = tr("the connection closed at once");
        return false;
    }
    return true;
}

bool MqttClient::isOpen() const {
    return mosquitto_socket(m_mosq) >= 0;
}

int MqttClient::socket() const {
    return mosquitto_socket(m_mosq);
}

bool MqttClient::read() {
    return mosquitto_loop_read(m_mosq, 1) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::flush(int timeoutMs) {
    if (!mosquitto_want_write(m_mosq))
        return true;
    // The library sends packet by packet; a batch's thousand acknowledgements would each be a
    // segment of their own, costing the broker and us far more than the bytes.
    const int fd = socket();
    // Corking holds back partial segments until it is turned off below, so many small queued
    // packets go out in full segments.
    int cork = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
    bool sent = true;
    while (mosquitto_want_write(m_mosq)) {
        if (mosquitto_loop_write(m_mosq, 1) != MOSQ_ERR_SUCCESS) {
            sent = false;
            break;
        }
        // Checked before polling so that a queue drained by the last write does not wait for
        // POLLOUT for nothing.
        if (!mosquitto_want_write(m_mosq))
            break;
        // socket() is read again because loop_write may have closed the connection; -1 then ends
        // the loop as a failure.
        pollfd p{socket(), POLLOUT, 0};
        // A poll timeout counts as a broken connection. With the default of 5000 ms, a broker that
        // takes nothing for five seconds makes flush() return false.
        if (p.fd < 0 || ::poll(&p, 1, timeoutMs) <= 0) {
            sent = false;
            break;
        }
    }
    cork = 0;
    // Uncorked only while the same descriptor is still the client's. After a close, the old number
    // may already belong to something else.
    if (socket() == fd)
        ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
    return sent;
}

bool MqttClient::wantsWrite() const {
    return mosquitto_want_write(m_mosq);
}

void MqttClient::tick() {
    mosquitto_loop_misc(m_mosq);
}

// DISCONNECT only waits in the queue. It is flushed with a one-second bound so that shutting down
// does not hang on a stalled broker.
void MqttClient::disconnect() {
    if (isOpen()) {
        mosquitto_disconnect(m_mosq);
        flush(1000);
    }
}

bool MqttClient::subscribe(const QString& filter, QString& problem) {
    // Sent at QoS 1 without a message id. The SUBSCRIBE leaves with the next flush().
    const int rc = mosquitto_subscribe(m_mosq, nullptr, filter.toUtf8().constData(), 1);
    if (rc != MOSQ_ERR_SUCCESS)
        problem = errorText(rc);
    return rc == MOSQ_ERR_SUCCESS;
}

// QoS 1 and not retained. The count rises once the message is queued and falls in onPublish when
// the broker acknowledges it.
bool MqttClient::publish(const QString& topic, QByteArrayView payload, QString& problem) {
    const int rc = mosquitto_publish(m_mosq, nullptr, topic.toUtf8().constData(),
                                     int(payload.size()), payload.data(), 1, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        problem = errorText(rc);
        return false;
    }
    ++m_unacknowledged;
    return true;
}

int MqttClient::unacknowledged() const {
    return m_unacknowledged;
}

QString MqttClient::reasonText(int reason) {
    return QString::fromUtf8(mosquitto_reason_string(reason));
}

// reason 0 means the broker accepted the connection. A missing handler simply leaves the answer
// unhandled.
void MqttClient::onConnect(mosquitto*, void* self, int reason, int, const mosquitto_property*) {
    auto* c = static_cast<MqttClient*>(self);
    if (c->m_handlers.connected)
        c->m_handlers.connected(reason);
}

void MqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* message,
                           const mosquitto_property*) {
    auto* c = static_cast<MqttClient*>(self);
    if (c->m_handlers.message)
        c->m_handlers.message(*message);
}

void MqttClient::onDisconnect(mosquitto*, void* self, int, const mosquitto_property*) {
    auto* c = static_cast<MqttClient*>(self);
    if (c->m_handlers.disconnected)
        c->m_handlers.disconnected();
}

// Called once per acknowledged QoS 1 message, whatever its reason code. The guard keeps the count
// at zero when an acknowledgement arrives with nothing counted.
void MqttClient::onPublish(mosquitto*, void* self, int, int, const mosquitto_property*) {
    auto* c = static_cast<MqttClient*>(self);
    if (c->m_unacknowledged > 0)
        --c->m_unacknowledged;
}

} // namespace quellit::meterserver
