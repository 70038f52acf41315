#pragma once

#include "protocol/Dataset.h"

#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTcpSocket;

namespace quellit::protocol {
class AnswerReader;
}

namespace quellit {

class TlsLine;

// The client's one connection to the meter data server: JSON-RPC over TCP, one synchronous call
// at a time with a bounded wait. Keeps the session token of a login answer and resumes it on
// every open. Every failure is thrown as Error with a text for the operator.
//
// Param Tls "1" encrypts (TLS 1.3). The server's certificate is then either checked against
// CaFile, or its SHA-256 Fingerprint (AB:CD:...) must match the pinned one; with no pin the trust
// hook is asked and an accepted fingerprint becomes the Fingerprint param. Without Tls every open
// first asks Server.Health, which carries nothing secret; a server that wants encryption then
// makes the switch hook ask; agreed, Tls becomes "1" and the connection opens encrypted.
class DsConnection final : public QObject {
    Q_OBJECT
  public:
    explicit DsConnection(QObject* parent = nullptr);
    ~DsConnection() override;

    void setDriverName(const QString& name) { m_driverName = name; }
    const QString& driverName() const { return m_driverName; }
    void setParam(const QString& name, const QString& value) { m_params[name] = value; }
    QString param(const QString& name) const { return m_params.value(name); }

    void open(); // nothing happens when open and not closed by the server meanwhile
    void close();
    bool connected() const;

    // A connection the client opened and has not closed itself, which the server dropped since
    // (a restart, a network outage), is opened again and its session resumed. Every call does
    // this first; a call that loses the line before any of its answer arrived is sent once more
    // on the new line, unless it changes data.
    void reconnectIfDropped();
    // False from a failed attempt to reach the server until the next one succeeds.
    bool serverReachable() const { return m_reachable; }

    // Select_Data: the answer decoded straight into datasets (streamed, no JSON tree). A null
    // result gives no dataset; resultWasNull tells it apart from an empty list.
    protocol::DatasetList selectData(const QString& statement, bool* resultWasNull = nullptr);
    // Any other method: the JSON result.
    QJsonValue call(const QString& method, const QJsonValue& argument);

    // Longest wait for the server, at connecting and between two pieces of an answer. When it
    // runs out the connection is closed, so a late answer can never pass for the next one.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    int timeoutMs() const { return m_timeoutMs; }
    bool hasSessionToken() const { return !m_sessionToken.isEmpty(); }
    // Called with the bytes received so far each time a piece of an answer arrives, so a
    // caller can keep its window painted during a long answer.
    void setReceiveHook(std::function<void(qint64)> hook) { m_receiveHook = std::move(hook); }

    // host, port, fingerprint of a certificate met for the first time; true trusts it.
    using TrustHook = std::function<bool(const QString&, const QString&, const QString&)>;
    void setTrustHook(TrustHook hook) { m_trustHook = std::move(hook); }
    // host, port of a server that asks for encryption; true switches it on.
    using SwitchHook = std::function<bool(const QString&, const QString&)>;
    void setSwitchHook(SwitchHook hook) { m_switchHook = std::move(hook); }
    bool encrypted() const;
    // SHA-256 of a certificate as shown and pinned.
    static QString fingerprintOf(const QByteArray& derCertificate);

  signals:
    void reachableChanged(bool reachable);

  private:
    // Sends one request and reads its answer, first reconnecting a dropped line; repeats it
    // once on a new line when the old one was lost before any answer came and mayRepeat.
    void exchange(const QString& method, const QJsonValue& argument, protocol::AnswerReader& reader,
                  bool mayRepeat = true);
    // Sends one request and reads its answer into reader; failures of the line close the
    // connection, an error object of the server does not.
    void exchangeOnce(const QString& method, const QJsonValue& argument,
                      protocol::AnswerReader& reader);
    std::unique_ptr<TlsLine> tlsLine() const;
    // Moves the connected socket under TLS; the line checks the certificate or it is pinned.
    void handshake(TlsLine& line, QTcpSocket& socket, const QString& host, const QString& portText);
    void checkPin(const TlsLine& line, const QString& host, const QString& portText);
    QString lineError() const;
    [[noreturn]] void failAndClose(const QString& text);
    void dropSocket();
    void setReachable(bool reachable);
    bool reallyOpen() const;
    void resumeSession();
    // Asked first on every plain line, before any login or token is sent.
    bool serverWantsEncryption();

    QString m_driverName;
    QMap<QString, QString> m_params;
    std::unique_ptr<QTcpSocket> m_socket; // plain
    std::unique_ptr<TlsLine> m_tls;       // encrypted, on the socket's descriptor
    QString m_sessionToken;
    int m_timeoutMs = 30000;
    qint64 m_nextId = 1;
    QByteArray m_chunk;   // read buffer, reused by every call
    QByteArray m_pending; // bytes that came after an answer, read first by the next call
    std::function<void(qint64)> m_receiveHook;
    TrustHook m_trustHook;
    SwitchHook m_switchHook;
    bool m_wanted = false; // opened by the client and not closed by it since
    bool m_reachable = true;
};

} // namespace quellit
