#pragma once

#include "meterserver/Catalogue.h"
#include "meterserver/EventLoop.h"
#include "meterserver/SessionRegistry.h"
#include "meterserver/Storage.h"
#include "protocol/Rpc.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace quellit::meterserver {

class AnswerQueue;
class ServerLoop;
class Transport;
struct LongResult;
struct PasswordOutcome;
struct Request;
struct ServerContext;

// One client's connection and its protocol: JSON-RPC lines in, answers out in the order asked,
// the session, and the limits of one connection. It lives on one event loop and is touched only
// there; work done elsewhere (long answers, password checks) comes back to it through that loop.
// One request is carried out at a time; the next line is read once the answer of the one before
// is queued.
class ClientConnection final : public Watched {
  public:
    ClientConnection(ServerLoop& loop, ServerContext& context, quint64 id,
                     std::unique_ptr<Transport> transport, QString peer, QString address);
    ~ClientConnection() override;
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    quint64 id() const { return m_id; }
    bool closed() const { return m_state == State::Closed; }

    void begin();
    void ready(std::uint32_t events) override;
    // Acts on the limits due by `now`; the next moment it needs the loop again, or max().
    EventLoop::Clock::time_point checkDeadlines(EventLoop::Clock::time_point now);
    // The account's session ends (password changed, account disabled): its next call is told.
    void endSession(SessionEnd why);
    void close(const QString& why);
    // For a client over the connection budget on an encrypting server: the one line saying so
    // goes through the handshake, as the client expects. Not counted in the budget.
    void refuseAtOnce(const QString& why);
    QString vanished() const; // why, for a connection that broke rather than closed
    // Handles what is due: lines, answers, the socket's interest. Safe to call at any time on
    // the loop's thread.
    void pump();

    static QString lineTooLongText();
    // What a client hears of any database failure; the details stay in the server's log.
    static QString databaseUnavailableText();

  private:
    enum class State { Open, Draining, Closed };
    struct CallError {
        int code;
        QString message;
    };
    struct Session {
        qint64 accountId = 0;
        QString classId;
        QString name;
        QByteArray generation;
        quint64 handle = 0; // in the server's session registry
    };
    // The call under way: its answer goes under this id, unless it is a notification.
    struct Call {
        QByteArray id;
        bool notification = false;
        QString method;
        int statement = 0; // its number in the catalogue, once matched
    };

    void readIn();
    void writeOut();
    void handleLines();
    void handleLine(QByteArrayView line);
    void dispatch(const Request& request);
    void health();
    void selectData(const QString& text);
    void dataCommand(const QString& text);
    bool resume(const QString& token);
    void startLogin(const QString& name, const QString& password);
    void startAccountCheck(const QStringList& values);
    void runQuery(Query query, QStringList bound);
    void loginDone(const Call& call, const QString& name, const QString& password,
                   PasswordOutcome outcome);
    void accountCheckDone(const Call& call, const QString& password, PasswordOutcome outcome);
    void passwordUpdateDone(const Call& call, PasswordOutcome outcome);
    void longDone(const Call& call, const LongResult& result);
    void callDone();

    MatchedStatement checkedStatement(const QString& text);
    const Session& requireSession() const;
    void requireClass(const QString& classId) const;
    void requireOwnAccount(const QString& classId, const QString& name) const;
    void checkCredentialLength(const QString& text) const;
    bool enterSession(const Account& account);
    void leaveSession();

    void answer(const Call& call, QByteArrayView line);
    void answerError(const Call& call, int code, const QString& message);
    void refused(const QString& text);
    // One error line, then closes gently.
    void fatal(const QString& why, int code = protocol::ErrorCode::InvalidRequest);
    // Sends nothing more of its own, reads and drops what the client still sends, then closes.
    void drain(const QString& why);
    void refuseTlsClient();
    void flushTransport();
    void updateInterest();
    // Runs `work` on this connection's loop later, if the connection still exists then.
    std::function<void(std::function<void(ClientConnection&)>)> backHere() const;

    ServerLoop& m_loop;
    ServerContext& m_context;
    const quint64 m_id;
    std::unique_ptr<Transport> m_transport;
    const QString m_peer;
    const QString m_address;
    std::shared_ptr<AnswerQueue> m_out;

    State m_state = State::Open;
    std::uint32_t m_interest = 0;
    bool m_busy = false; // a call's answer is not queued yet
    bool m_inPump = false;
    bool m_pumpAgain = false;
    bool m_counted = true;    // admitted by the connection budget
    bool m_promoted = false;  // counted with the logged-in connections
    bool m_blocked = false;   // the last write found the socket full
    bool m_outputIdle = true; // nothing was queued when last looked
    std::optional<Session> m_session;
    std::optional<SessionEnd> m_ended;
    Call m_call;

    QByteArray m_pending;
    qsizetype m_start = 0;   // first byte of the next request in m_pending
    qsizetype m_scanned = 0; // bytes before this hold no line end
    int m_calls = 0;
    EventLoop::Clock::time_point m_opened;
    EventLoop::Clock::time_point m_lastRequest;
    EventLoop::Clock::time_point m_lineBegun = EventLoop::Clock::time_point::max();
    EventLoop::Clock::time_point m_lastProgress;
    EventLoop::Clock::time_point m_drainUntil = EventLoop::Clock::time_point::max();
    QString m_ending;
};

} // namespace quellit::meterserver
