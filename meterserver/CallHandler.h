#pragma once

#include "meterserver/Catalogue.h"
#include "meterserver/ConnectionPool.h"
#include "meterserver/Credentials.h"
#include "meterserver/Log.h"
#include "meterserver/LoginThrottle.h"
#include "meterserver/Storage.h"
#include "protocol/AnswerWriter.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quellit::meterserver {

class Outbox;
class QueryBatcher;
class TlsContext;

// What every connection of one server shares.
struct ServerContext {
    TokenSigner signer;
    LoginThrottle throttle;
    ConnectionPool& pool;
    RefusalLog refusals;
    // Watches idle logged-in connections; takes the short queries read there, and on a back end
    // that shares round trips (PostgreSQL) those of connection threads too.
    QueryBatcher* batcher = nullptr;
    const TlsContext* tls = nullptr; // set: every client must speak TLS
};

// Longest account name or password the server checks; longer ones are refused unhashed.
inline constexpr qsizetype MaxCredentialLength = 256;

// Thrown by an answer sink when the client can no longer be written to.
struct ConnectionLost {};

// Answers the requests of one connection, one at a time, and keeps its session.
class CallHandler final {
  public:
    // peer: address and port, for the log; address: the client's address alone.
    CallHandler(ServerContext& context, QString peer, QString address = {});

    // Writes the whole answer to one request line through the sink. Returns false when the
    // connection must be closed (an answer broke off after part of it had been sent). A
    // notification (no id) is carried out but gets no answer.
    bool handle(QByteArrayView line, const protocol::AnswerWriter::Sink& sink);
    // Lets the server's batcher write answers of short queries straight into the connection's
    // socket; until the outbox has settled, nothing else may be written to it.
    void setOutbox(Outbox* outbox) { m_outbox = outbox; }
    // True for a logged-in client's plain call of a query with a short answer: one the server's
    // batcher may answer on its own thread.
    bool isShortQuery(QByteArrayView line) const;

    struct Session {
        qint64 accountId = 0;
        QString classId;
        QString name;
    };
    const std::optional<Session>& session() const { return m_session; }

    static QString lineTooLongText();
    // What a client hears of any database failure; the details stay in the server's log.
    static QString databaseUnavailableText();

  private:
    struct CallError {
        int code;
        QString message;
    };
    struct BrokenOff {
        QString why;
    };

    // text: the one text parameter, null when the parameters are anything else.
    QByteArray dispatch(const QString& method, const QString* text, QByteArrayView id,
                        const protocol::AnswerWriter::Sink& sink, bool& streamed);
    void selectData(const QString& text, QByteArrayView id, protocol::AnswerWriter& out);
    bool dataCommand(const QString& text);
    bool resume(const QString& token);
    void login(const QString& name, const QString& password, QByteArrayView id,
               protocol::AnswerWriter& out);
    void accountCheck(const QStringList& values, QByteArrayView id, protocol::AnswerWriter& out);
    bool checkNamedPassword(const QString& name, const QString& password,
                            std::optional<Account>& account);
    MatchedStatement checkedStatement(const QString& text) const;
    void refused(const QString& text);
    const Session& requireSession() const;
    void requireClass(const QString& classId) const;
    void requireOwnAccount(const QString& classId, const QString& name) const;
    void writeAccount(const Account* account, const QString& password, protocol::AnswerWriter& out);
    ConnectionPool::Lease database();
    CallError unavailable(const QString& detail) const;

    ServerContext& m_context;
    QString m_peer;
    QString m_address;
    std::optional<Session> m_session;
    Outbox* m_outbox = nullptr;
    bool m_mayDelegate = false; // the current call has an answer that goes to the client
};

} // namespace quellit::meterserver
