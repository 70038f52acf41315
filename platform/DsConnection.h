#pragma once

#include "protocol/Dataset.h"

#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class QTcpSocket;

namespace quellit {

// The client's one connection to the meter data server: JSON-RPC over TCP, one synchronous call
// at a time with a bounded wait. Keeps the session token of a login answer and resumes it on
// every open. Every failure is thrown as Error with a text for the operator.
class DsConnection final : public QObject {
    Q_OBJECT
public:
    explicit DsConnection(QObject* parent = nullptr);
    ~DsConnection() override;

    void setDriverName(const QString& name) { m_driverName = name; }
    const QString& driverName() const { return m_driverName; }
    void setParam(const QString& name, const QString& value) { m_params[name] = value; }
    QString param(const QString& name) const { return m_params.value(name); }

    void open(); // nothing happens when already open
    void close();
    bool connected() const;

    // Select_Data: the answer decoded straight into datasets (streamed, no JSON tree).
    protocol::DatasetList selectData(const QString& statement);
    // Any other method: the JSON result.
    QJsonValue call(const QString& method, const QJsonValue& argument);

    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

private:
    QString m_driverName;
    QMap<QString, QString> m_params;
    std::unique_ptr<QTcpSocket> m_socket;
    QString m_sessionToken;
    int m_timeoutMs = 30000;
    qint64 m_nextId = 1;
};

} // namespace quellit
