#pragma once

#include "protocol/Dataset.h"

#include <QString>

#include <memory>

class QObject;

namespace quellit {
class DsConnection;
class MemTable;
} // namespace quellit

// Proxy of the server's methods. Lives for one user action; the answer of Select_Data belongs to
// the proxy and is released by its next Select_Data call or with the proxy.
class TServerMethodsClient final {
  public:
    // Throws Error("Connection cannot be nil.  Make sure the connection has been opened.")
    // when the connection is missing or closed.
    explicit TServerMethodsClient(quellit::DsConnection* connection, bool instanceOwner = true);
    ~TServerMethodsClient();
    TServerMethodsClient(const TServerMethodsClient&) = delete;
    TServerMethodsClient& operator=(const TServerMethodsClient&) = delete;

    quellit::protocol::DatasetList* Select_Data(const QString& value);
    bool Data_Command(const QString& value);
    QString EchoString(const QString& value);
    QString ReverseString(const QString& value);
    void DSServerModuleCreate(QObject* sender);

  private:
    quellit::DsConnection* m_connection;
    bool m_instanceOwner;
    std::unique_ptr<quellit::protocol::DatasetList> m_lastAnswer;
};

namespace quellit {

// The load pattern: send a query, put dataset 0 of the answer into the table (closed, filled,
// opened on its first row). Throws Error when the answer has no dataset 0.
void loadInto(TServerMethodsClient& proxy, const QString& statement, MemTable& table);

// The same with a proxy of its own on the connection, released also on failure.
void selectInto(DsConnection* connection, const QString& statement, MemTable& table);

} // namespace quellit
