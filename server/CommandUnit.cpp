/*
 * Forwards each server method by its protocol name over a DsConnection and checks the answer where
 * a type matters. Select_Data answers are owned by the proxy, and each call replaces the previous
 * one. loadInto moves the first dataset of such an answer into a MemTable, and selectInto does the
 * same with a proxy that lasts one call.
 */
#include "server/CommandUnit.h"

#include "platform/DsConnection.h"
#include "platform/Error.h"
#include "platform/MemTable.h"
#include "protocol/Rpc.h"

#include <QJsonValue>

using quellit::Error;
namespace rpc = quellit::protocol;

TServerMethodsClient::TServerMethodsClient(quellit::DsConnection* connection, bool instanceOwner)
    : m_connection(connection), m_instanceOwner(instanceOwner)
{
    // A connection that is null or not yet connected is refused at construction, so no method
    // later has to check it.
    if (!m_connection || !m_connection->connected())
        throw Error(QStringLiteral(
            "Connection cannot be nil.  Make sure the connection has been opened."));
}

TServerMethodsClient::~TServerMethodsClient() = default;

rpc::DatasetList* TServerMethodsClient::Select_Data(const QString& value)
{
    // The previous answer is released by the next call, as the callers expect.
    m_lastAnswer.reset();
    m_lastAnswer = std::make_unique<rpc::DatasetList>(m_connection->selectData(value));
    return m_lastAnswer.get();
}

bool TServerMethodsClient::Data_Command(const QString& value)
{
    const QJsonValue result =
        m_connection->call(QString::fromLatin1(rpc::Method::DataCommand), value);
    // Any other JSON type is an error, not false, so a malformed answer cannot pass for a failed
    // command.
    if (!result.isBool())
        throw Error(QStringLiteral("The server answered Data_Command without a Boolean."));
    return result.toBool();
}

QString TServerMethodsClient::EchoString(const QString& value)
{
    // QJsonValue::toString gives an empty string when the answer is not a string.
    return m_connection->call(QString::fromLatin1(rpc::Method::EchoString), value).toString();
}

QString TServerMethodsClient::ReverseString(const QString& value)
{
    return m_connection->call(QString::fromLatin1(rpc::Method::ReverseString), value).toString();
}

void TServerMethodsClient::DSServerModuleCreate(QObject* sender)
{
    // Without a sender the server receives a JSON null.
    m_connection->call(QString::fromLatin1(rpc::Method::DSServerModuleCreate),
                       sender ? QJsonValue(sender->objectName()) : QJsonValue(QJsonValue::Null));
    // The sender is deleted only after the call has returned, and only when the proxy was built as
    // instance owner.
    if (sender && m_instanceOwner)
        delete sender;
}

namespace quellit {

void loadInto(TServerMethodsClient& proxy, const QString& statement, MemTable& table)
{
    protocol::DatasetList* answer = proxy.Select_Data(statement);
    // The table is closed before the emptiness check, so a failed load leaves it closed.
    table.close();
    if (!answer || answer->empty())
        throw Error(QStringLiteral("The server's answer holds no dataset."));
    // The dataset is moved, not copied; the proxy's answer keeps an emptied dataset until its next
    // call.
    table.appendDataset(std::move(answer->front()));
    table.open();
}

void selectInto(DsConnection* connection, const QString& statement, MemTable& table)
{
    // The local proxy is destroyed on return or on a throw, and that frees its answer list.
    TServerMethodsClient proxy(connection);
    loadInto(proxy, statement, table);
}

} // namespace quellit
