#include "session/CommandUnit.h"

#include "platform/core/DsConnection.h"
#include "platform/core/Error.h"
#include "platform/core/MemTable.h"
#include "protocol/Rpc.h"

#include <QCoreApplication>
#include <QJsonValue>

using quellit::Error;
namespace rpc = quellit::protocol;

namespace {

QString badAnswer(const char* method) {
    return QCoreApplication::translate("TServerMethodsClient", "服务器对 %1 的应答类型不对。")
        .arg(QString::fromLatin1(method));
}

// A method answering text: anything else is a fault of the server, not an empty text.
QString callText(quellit::DsConnection* connection, const char* method, const QString& value) {
    const QJsonValue result = connection->call(QString::fromLatin1(method), value);
    if (!result.isString())
        throw Error(badAnswer(method));
    return result.toString();
}

} // namespace

TServerMethodsClient::TServerMethodsClient(quellit::DsConnection* connection, bool instanceOwner)
    : m_connection(connection), m_instanceOwner(instanceOwner) {
    // A server restarted since the last action is reached again before the action starts.
    if (m_connection)
        m_connection->reconnectIfDropped();
    if (!m_connection || !m_connection->connected())
        throw Error(QCoreApplication::translate(
            "TServerMethodsClient",
            "Connection cannot be nil.  Make sure the connection has been opened."));
}

TServerMethodsClient::~TServerMethodsClient() = default;

rpc::DatasetList* TServerMethodsClient::Select_Data(const QString& value) {
    // The previous answer is released by the next call, before the new one arrives, so two
    // large answers never live side by side.
    m_lastAnswer.reset();
    bool wasNull = false;
    auto answer = std::make_unique<rpc::DatasetList>(m_connection->selectData(value, &wasNull));
    if (wasNull)
        return nullptr;
    m_lastAnswer = std::move(answer);
    return m_lastAnswer.get();
}

bool TServerMethodsClient::Data_Command(const QString& value) {
    const QJsonValue result =
        m_connection->call(QString::fromLatin1(rpc::Method::DataCommand), value);
    if (!result.isBool())
        throw Error(badAnswer(rpc::Method::DataCommand));
    return result.toBool();
}

QString TServerMethodsClient::EchoString(const QString& value) {
    return callText(m_connection, rpc::Method::EchoString, value);
}

QString TServerMethodsClient::ReverseString(const QString& value) {
    return callText(m_connection, rpc::Method::ReverseString, value);
}

void TServerMethodsClient::DSServerModuleCreate(QObject* sender) {
    const QJsonValue argument =
        sender ? QJsonValue(sender->objectName()) : QJsonValue(QJsonValue::Null);
    // The proxy owns what it is given, also when the call fails.
    if (sender && m_instanceOwner)
        delete sender;
    m_connection->call(QString::fromLatin1(rpc::Method::DSServerModuleCreate), argument);
}

namespace quellit {

void loadInto(TServerMethodsClient& proxy, const QString& statement, MemTable& table) {
    protocol::DatasetList* answer = proxy.Select_Data(statement);
    table.close();
    if (!answer || answer->empty())
        throw Error(
            QCoreApplication::translate("TServerMethodsClient", "服务器的应答中没有数据集。"));
    table.appendDataset(std::move(answer->front()));
    table.open();
}

void selectInto(DsConnection* connection, const QString& statement, MemTable& table) {
    TServerMethodsClient proxy(connection);
    loadInto(proxy, statement, table);
}

} // namespace quellit
