/*
 * Runs one client socket on a server event loop. Bytes go into a pending buffer, each complete
 * line is handled in order through dispatch, and answer lines go into a shared AnswerQueue that
 * writeOut moves to the transport. Control keeps returning to pump: socket events and the queue's
 * waker call it, and it runs handleLines, writeOut and updateInterest until a pass asks for
 * nothing more, then sets the loop's timer from checkDeadlines. Database, password and long-answer
 * work finishes elsewhere and comes back through backHere onto the loop thread, where callDone
 * clears m_busy and pumps again. The state moves from Open to Draining (last words queued, input
 * dropped) and then to Closed, where close releases the budget slot and disposes of the
 * connection.
 */
#include "meterserver/ClientConnection.h"

#include "meterserver/AnswerQueue.h"
#include "meterserver/Credentials.h"
#include "meterserver/Log.h"
#include "meterserver/LongAnswers.h"
#include "meterserver/PasswordChecks.h"
#include "meterserver/RequestReader.h"
#include "meterserver/Schema.h"
#include "meterserver/ServerContext.h"
#include "meterserver/ServerLoop.h"
#include "meterserver/StatementKinds.h"
#include "meterserver/Transport.h"
#include "protocol/AnswerWriter.h"
#include "protocol/Rpc.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QRegularExpression>

#include <cerrno>
#include <sys/epoll.h>

namespace quellit::meterserver {

using protocol::AnswerWriter;
using protocol::Statement;
using Clock = EventLoop::Clock;
namespace ErrorCode = protocol::ErrorCode;
namespace Method = protocol::Method;

namespace {

// Requests wait in the socket while this much of the connection's answers is still unsent.
constexpr qint64 OutputHighWater = 512 * 1024;
// A client that takes nothing of its answers for this long is dropped.
constexpr std::chrono::seconds StallLimit{30};
// After the last words, the client's pending bytes are read for this long before closing.
constexpr std::chrono::seconds DrainLimit{2};
// Size of the stack buffer readIn fills per read; with its 16 rounds, one readiness event takes in
// at most 16 × 64 KiB = 1 MiB before the loop moves on.
constexpr qsizetype ReadChunk = 64 * 1024;
// The first byte of a TLS client's greeting; no JSON request starts with it.
constexpr char TlsHandshakeRecord = '\x16';

// Every text of this file is looked up under the single context "QuellitServer".
QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

// Qt's ISO parser also takes "2026/12/11" and "2026.12.11", which the back ends would then read
// differently; only digits and hyphens pass.
bool isIsoDate(const QString& text) {
    // Static, so the pattern is compiled once and shared by every later call.
    static const QRegularExpression form(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    // The pattern checks only the shape; the second test rejects dates the calendar lacks, such as
    // 2026-02-30, which has the right digits but no valid QDate.
    return form.match(text).hasMatch() &&
           QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
}

// Reverses by code point, not by UTF-16 unit: toUcs4 turns a surrogate pair into one value, so
// "a😀" comes back as "😀a" rather than with the emoji's two halves swapped.
QString reversed(const QString& text) {
    const QList<uint> points = text.toUcs4();
    QList<uint> back(points.crbegin(), points.crend());
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(back.constData()), back.size());
}

// Writes one dataset of account columns with either one row or none; a failed check reaches the
// client as an empty dataset, not as an error.
void writeAccount(const Account* account, const QString& password, AnswerWriter& out) {
    out.beginDataset();
    for (const QString& c : schema::AccountColumns)
        out.column(c.toUtf8());
    out.beginRows();
    if (account) {
        // Position 3 carries what the client sent, never the stored hash.
        out.beginRow();
        out.cell(QByteArray::number(account->id));
        out.cell(account->classId.toUtf8());
        out.cell(account->name.toUtf8());
        out.cell(password.toUtf8());
        out.endRow();
    }
    out.endDataset();
}

} // namespace

// The queue is held by shared_ptr because runQuery hands the same queue to long-answer jobs;
// shared ownership keeps it alive for as long as a job holds it.
ClientConnection::ClientConnection(ServerLoop& loop, ServerContext& context, quint64 id,
                                   std::unique_ptr<Transport> transport, QString peer,
                                   QString address)
    : m_loop(loop), m_context(context), m_id(id), m_transport(std::move(transport)),
      m_peer(std::move(peer)), m_address(std::move(address)),
      m_out(std::make_shared<AnswerQueue>(context.limits.answerWindow, context.limits.spillLimit)) {
    // All three clocks start at the accept, so the login-idle and stall limits count from then
    // until the first request or write moves them.
    m_opened = m_lastRequest = m_lastProgress = Clock::now();
}

// close returns at once on a Closed connection, so a budget slot is released and the close is
// logged only once.
ClientConnection::~ClientConnection() {
    if (m_state != State::Closed)
        close(tr("server stopping"));
}

// Captures the loop and the id, never this: a callback carried to another thread holds no pointer
// to the connection, and toConnection finds the connection by id on the loop thread.
std::function<void(std::function<void(ClientConnection&)>)> ClientConnection::backHere() const {
    ServerLoop* loop = &m_loop;
    const quint64 id = m_id;
    return [loop, id](std::function<void(ClientConnection&)> work) {
        loop->toConnection(id, std::move(work));
    };
}

void ClientConnection::begin() {
    // Must run on the loop thread. The waker is installed before the socket is watched, and the
    // final pump handles bytes or answers already present without waiting for an event.
    m_loop.events().assertInLoopThread("ClientConnection::begin");
    // An answer this loop queued itself is written by the pump it runs in; waking the loop
    // for it would cost two system calls and a wake-up per answer.
    m_out->setWaker([this, events = &m_loop.events(), back = backHere()] {
        // On the loop thread during a pump, setting m_pumpAgain makes the running pump go round
        // once more and write the new answer itself.
        if (events->inLoopThread() && m_inPump) {
            m_pumpAgain = true;
            return;
        }
        // From any other thread, such as a long-answer job, the waker posts a pump to the loop by
        // id.
        back([](ClientConnection& c) { c.pump(); });
    });
    // Write interest starts off; updateInterest asks for EPOLLOUT only once a write would block or
    // the transport wants one.
    m_interest = EPOLLIN | EPOLLRDHUP;
    m_loop.events().watch(m_transport->descriptor(), m_interest, this);
    pump();
}

void ClientConnection::ready(std::uint32_t events) {
    m_loop.events().assertInLoopThread("ClientConnection::ready");
    if (m_state == State::Closed)
        return;
    // EPOLLOUT means the socket takes bytes again, so writeOut may try once more.
    if (events & EPOLLOUT)
        m_blocked = false;
    // A broken connection reports its error to the next read, which closes it saying why.
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
        readIn();
    // readIn may have closed the connection; nothing below may run on a Closed one.
    if (m_state == State::Closed)
        return;
    // An error flag still set after the read closes the connection with the transport's own
    // reason.
    if (events & EPOLLERR) {
        close(vanished());
        return;
    }
    pump();
}

void ClientConnection::readIn() {
    // A call under way reads nothing more, unless the client is gone: that ends it.
    if (m_state == State::Closed)
        return;
    char chunk[ReadChunk];
    // The 16-round cap lets one fast client give the loop back to other connections; bytes left in
    // the socket raise the next event.
    for (int round = 0; round < 16; ++round) {
        Transport::Status status;
        const qsizetype n = m_transport->read(chunk, sizeof chunk, status);
        // While draining, the reason already kept in m_ending is logged instead of "client left"
        // or the vanished text.
        if (status == Transport::Status::Closed || status == Transport::Status::Lost) {
            if (m_state == State::Draining)
                close(m_ending);
            else
                close(status == Transport::Status::Lost ? vanished() : tr("client left"));
            return;
        }
        if (status == Transport::Status::WouldBlock)
            return;
        // The transport's refusal text becomes the connection's last words; drain stops line
        // handling and keeps reading only to discard.
        if (status == Transport::Status::Refused) {
            drain(m_transport->refusal());
            return;
        }
        if (m_state == State::Draining)
            continue; // the last words are out; what the client still sends is dropped
        // The chunk is appended whole; the checks below only decide whether to read another chunk.
        m_pending.append(chunk, n);
        // Enough for the current line and a little more: the rest waits in the socket.
        if (m_busy || m_pending.size() - m_start > protocol::MaxRequestLine)
            return;
        // The socket gave less than asked: it is empty now, and asking again only hears so.
        if (n < qsizetype(sizeof chunk) && m_transport->shortReadEmpties())
            return;
    }
}

// A nested call only sets m_pumpAgain, so the pump that is running does the work and no pass runs
// inside another. The loop repeats until a pass raises no new flag or the connection closes.
void ClientConnection::pump() {
    m_loop.events().assertInLoopThread("ClientConnection::pump");
    if (m_inPump) {
        m_pumpAgain = true;
        return;
    }
    m_inPump = true;
    do {
        m_pumpAgain = false;
        // Only an Open connection handles lines; a Draining one still writes out what is queued.
        if (m_state == State::Open)
            handleLines();
        if (m_state != State::Closed)
            writeOut();
        // Room again for answers: lines already read need no new bytes to be handled.
        if (m_state == State::Open && !m_busy && m_out->size() < OutputHighWater &&
            m_pending.indexOf('\n', m_scanned) >= 0)
            m_pumpAgain = true;
        // Once a draining connection has emptied both its queue and the transport, the write side
        // is shut down exactly once (m_drainUntil still at max marks "not yet"), and reading goes
        // on until DrainLimit so closing with unread input does not make the kernel reset the
        // connection before the client has read the last answer.
        if (m_state == State::Draining && m_out->size() == 0 && m_transport->drained() &&
            m_drainUntil == Clock::time_point::max()) {
            m_transport->shutdownWrite();
            m_drainUntil = Clock::now() + DrainLimit;
        }
        if (m_state != State::Closed)
            updateInterest();
    } while (m_pumpAgain && m_state != State::Closed);
    m_inPump = false;
    // The earliest deadline becomes this connection's wake-up time on the loop.
    if (m_state != State::Closed)
        m_loop.rearm(checkDeadlines(Clock::now()));
}

// m_scanned marks how far the buffer has been searched for a newline, so a line arriving in many
// chunks is never searched again from its start; m_start marks the first byte not yet handled.
void ClientConnection::handleLines() {
    while (m_state == State::Open && !m_busy && m_out->size() < OutputHighWater) {
        const qsizetype newline = m_pending.indexOf('\n', m_scanned);
        // Checked only before the first call and only when the server has no TLS context: a client
        // whose first byte opens a TLS handshake gets a JSON refusal instead of a parse error.
        if (m_calls == 0 && !m_context.tls && m_pending.startsWith(TlsHandshakeRecord))
            return refuseTlsClient();
        if (newline < 0) {
            m_scanned = m_pending.size();
            break;
        }
        // A trailing CR is dropped so CRLF-ended lines read like LF-ended ones; a line of just
        // "\r" becomes empty.
        qsizetype end = newline;
        if (end > m_start && m_pending[end - 1] == '\r')
            --end;
        // The limit applies to the line without its end marker; a line one byte over it gets no
        // answer, and the connection is drained with an error.
        if (end - m_start > protocol::MaxRequestLine)
            return fatal(lineTooLongText());
        // The view points into m_pending without copying.
        const QByteArrayView line(m_pending.constData() + m_start, end - m_start);
        const qsizetype next = newline + 1;
        // The partial-line timer stops for each handled line and starts again below only if
        // unfinished bytes remain.
        m_lineBegun = Clock::time_point::max();
        handleLine(line);
        m_start = m_scanned = next;
    }
    // Answered lines go only now, so a burst of pipelined requests costs one move.
    if (m_start > 0) {
        m_pending.remove(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
    }
    if (m_state != State::Open)
        return;
    // More than a line's limit held with no newline at all means the current line can never fit,
    // so the connection ends now rather than waiting for the timeout.
    if (m_pending.size() > protocol::MaxRequestLine && m_pending.indexOf('\n') < 0)
        return fatal(lineTooLongText());
    if (m_pending.isEmpty()) {
        m_lineBegun = Clock::time_point::max();
        // A big line once is no reason to hold its buffer for the rest of the day.
        if (m_pending.capacity() > 64 * 1024)
            m_pending = QByteArray();
    } else if (m_lineBegun == Clock::time_point::max() && !m_busy) {
        // The line timeout starts at the first unfinished bytes, and only while no call runs;
        // checkDeadlines drops the connection if the line is not complete within lineTimeout.
        m_lineBegun = Clock::now();
    }
}

// Writes the front slice of the queue until the queue is empty or the socket would block. An empty
// front with emptyOrWait false means more has just arrived, so the loop looks again; a truly empty
// queue marks output idle and flushes the transport's own buffer.
void ClientConnection::writeOut() {
    while (!m_blocked) {
        const QByteArrayView bytes = m_out->front();
        if (bytes.isEmpty()) {
            if (m_out->emptyOrWait()) {
                m_outputIdle = true;
                flushTransport();
                return;
            }
            continue;
        }
        if (m_outputIdle) {
            // A stall is counted from when there was something to send.
            m_outputIdle = false;
            m_lastProgress = Clock::now();
        }
        Transport::Status status;
        const qsizetype n = m_transport->write(bytes.data(), bytes.size(), status);
        // A partial write consumes only what went out; the rest stays at the front for the next
        // round.
        if (n > 0) {
            m_out->consume(n);
            m_lastProgress = Clock::now();
            continue;
        }
        if (status == Transport::Status::WouldBlock) {
            m_blocked = true;
            return;
        }
        // Any status that wrote nothing and is not WouldBlock means the client can no longer be
        // written to.
        close(status == Transport::Status::Lost ? vanished() : tr("client left"));
        return;
    }
}

void ClientConnection::flushTransport() {
    // Ok means the transport holds nothing back; WouldBlock waits for EPOLLOUT; any other status
    // ends the connection.
    switch (m_transport->flush()) {
    case Transport::Status::Ok:
        return;
    case Transport::Status::WouldBlock:
        m_blocked = true;
        return;
    default:
        close(tr("client stopped reading"));
    }
}

void ClientConnection::updateInterest() {
    // Reading stops while a call runs or the queue holds OutputHighWater bytes, so a pipelining
    // client is held back by its own socket buffer; a Draining connection keeps reading only to
    // discard.
    const bool reading = (m_state == State::Open && !m_busy && m_out->size() < OutputHighWater) ||
                         m_state == State::Draining;
    // Write interest is asked for when a write blocked or when the transport itself asks for it.
    const bool writing = m_blocked || m_transport->wantsWrite();
    const std::uint32_t interest = (reading ? std::uint32_t(EPOLLIN | EPOLLRDHUP) : 0u) |
                                   (writing ? std::uint32_t(EPOLLOUT) : 0u);
    // The epoll registration is changed only when the interest set differs, saving a system call
    // per pass.
    if (interest != m_interest) {
        m_interest = interest;
        m_loop.events().change(m_transport->descriptor(), interest, this);
    }
}

// Returns the earliest coming deadline, or max when there is none, and closes the connection
// itself when a deadline has already passed.
Clock::time_point ClientConnection::checkDeadlines(Clock::time_point now) {
    if (m_state == State::Closed)
        return Clock::time_point::max();
    if (m_state == State::Draining) {
        if (now >= m_drainUntil) {
            close(m_ending);
            return Clock::time_point::max();
        }
    }
    const auto& limits = m_context.limits;
    // The search starts at the drain end, which stays at max until pump has shut the write side.
    Clock::time_point next = m_drainUntil;
    // The stall limit counts only while something is unsent, in the queue or inside the transport.
    if (m_out->size() > 0 || !m_transport->drained()) {
        const auto stalled = m_lastProgress + StallLimit;
        if (now >= stalled) {
            close(tr("client stopped reading"));
            return Clock::time_point::max();
        }
        next = std::min(next, stalled);
    }
    // The line and login timers pause while a call is under way and do not apply to a draining
    // connection.
    if (m_state != State::Open || m_busy)
        return next;
    if (m_lineBegun != Clock::time_point::max()) {
        const auto due = m_lineBegun + limits.lineTimeout;
        if (now >= due) {
            // The limit's count is divided by 1000 for the message; a count of 2500 shows as "2.5
            // s".
            fatal(tr("request line not complete within %1 s; the connection is closed")
                      .arg(double(limits.lineTimeout.count()) / 1000.0));
            // fatal has moved the state to Draining, so the recursive call only weighs the drain
            // and stall deadlines.
            return checkDeadlines(now);
        }
        next = std::min(next, due);
    }
    // A client without a session whose buffer is empty is dropped loginIdleTimeout after its last
    // request or the accept; bytes already pending are left to the line timer.
    if (!m_session && m_pending.isEmpty()) {
        const auto due = m_lastRequest + limits.loginIdleTimeout;
        if (now >= due) {
            close(tr("silent too long without logging in"));
            return Clock::time_point::max();
        }
        next = std::min(next, due);
    }
    return next;
}

// The error line carries the id null because it answers no single request; it is queued only while
// Open, so a second fatal adds no second line, though drain still records the newer reason.
void ClientConnection::fatal(const QString& why, int code) {
    if (m_state == State::Open)
        m_out->append(AnswerWriter::errorLine("null", code, why));
    drain(why);
}

void ClientConnection::refuseTlsClient() {
    m_out->append(AnswerWriter::errorLine("null", ErrorCode::EncryptionMismatch,
                                          tr("this server does not encrypt its connections")));
    drain(tr("client asked for TLS, which this server was started without"));
}

// m_counted is cleared first so close releases no budget slot for this connection; the pump sends
// the refusal at once.
void ClientConnection::refuseAtOnce(const QString& why) {
    m_counted = false;
    fatal(why, ErrorCode::ServerBusy);
    pump();
}

// The reason is always recorded, but only an Open connection moves to Draining: unread input is
// thrown away and m_busy is cleared so a call still running holds nothing back.
void ClientConnection::drain(const QString& why) {
    m_ending = why;
    if (m_state != State::Open)
        return;
    m_state = State::Draining;
    m_busy = false;
    m_pending.clear();
    m_start = m_scanned = 0;
    m_pumpAgain = true;
}

// Maps the transport's last errno to a short reason for the log; any other errno is shown as its
// number.
QString ClientConnection::vanished() const {
    switch (m_transport->lostError()) {
    case ECONNRESET:
    case EPIPE:
        return tr("client vanished (connection reset)");
    case ETIMEDOUT:
        return tr("client vanished (timed out)");
    case EHOSTUNREACH:
    case ENETUNREACH:
        return tr("client vanished (unreachable)");
    default:
        return tr("client vanished (error %1)").arg(m_transport->lostError());
    }
}

void ClientConnection::close(const QString& why) {
    // Returns at once if already Closed, so the budget is released and the end logged only once.
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    m_out->close();
    m_loop.events().unwatch(m_transport->descriptor());
    if (m_counted)
        m_context.budget.release(m_address, m_promoted);
    // Taken before leaveSession clears the session, since it decides which log the line goes to.
    const bool loggedIn = m_session.has_value();
    leaveSession();
    const QString line =
        QStringLiteral("%1 connection closed after %2 calls in %3 s: %4")
            .arg(m_peer)
            .arg(m_calls)
            .arg(std::chrono::duration<double>(Clock::now() - m_opened).count(), 0, 'f', 1)
            .arg(why);
    // Connections that never logged in can be opened as fast as a client likes.
    if (loggedIn)
        logLine(line);
    else
        m_context.refusals.add(m_address, line, RefusalLog::Clock::now());
    m_context.trimDue = true;
    m_loop.dispose(m_id);
}

// Reached through backHere when the session registry ends this session. Keeping the reason in
// m_ended lets requireSession answer SessionEnded instead of "not logged in".
void ClientConnection::endSession(SessionEnd why) {
    if (!m_session)
        return;
    logLine(QStringLiteral("%1 session of %2 ended: %3")
                .arg(m_peer, clipped(m_session->name), sessionEndText(why)));
    m_session.reset(); // the registry has already let go of it
    m_ended = why;
}

void ClientConnection::refused(const QString& text) {
    m_context.refusals.add(m_address, m_peer + QLatin1Char(' ') + text, RefusalLog::Clock::now());
}

void ClientConnection::answer(const Call& call, QByteArrayView line) {
    // Notifications never get an answer, and nothing is queued once the connection is no longer
    // Open.
    if (call.notification || m_state != State::Open)
        return;
    m_out->append(line);
}

// Every refusal goes to the refusal log, notifications included, even though only calls with an id
// hear it.
void ClientConnection::answerError(const Call& call, int code, const QString& message) {
    // Who asked for what: an administrator reading the log must tell a misconfigured account
    // from a probe without the client's side.
    QString what = call.method.isEmpty() ? QStringLiteral("-") : clipped(call.method);
    // Statements are numbered from 1, so 0 means no statement was matched; otherwise the log
    // reads, for example, "Select_Data statement 3".
    if (call.statement)
        what += QStringLiteral(" statement %1").arg(call.statement);
    if (m_session)
        what += QStringLiteral(" by %1 (class %2)")
                    .arg(clipped(m_session->name), clipped(m_session->classId));
    refused(QStringLiteral("%1 refused: %2 %3").arg(what).arg(code).arg(message));
    answer(call, AnswerWriter::errorLine(call.id, code, message));
}

// Host, port and the back end's own words would help an attacker more than the operator: they
// go to the log only.
QString ClientConnection::databaseUnavailableText() {
    return tr("database unavailable");
}

QString ClientConnection::lineTooLongText() {
    return tr("request line longer than 1 MiB; the connection is closed");
}

void ClientConnection::handleLine(QByteArrayView line) {
    // Every line counts as a call and resets the login-idle clock, even one that cannot be read;
    // such a line is answered with whatever id readRequest could recover.
    ++m_calls;
    m_lastRequest = Clock::now();
    Request request;
    RequestError error;
    if (!readRequest(line, request, error)) {
        m_call = Call{error.id, false, {}};
        answerError(m_call, error.code, error.message);
        return;
    }
    m_call = Call{request.id, request.notification, request.method};
    try {
        dispatch(request);
    } catch (const CallError& e) {
        // Clearing m_busy matters when the throw comes after work was started, which would
        // otherwise leave the connection waiting for a callback that may never come.
        m_busy = false;
        answerError(m_call, e.code, e.message);
    } catch (const std::exception& e) {
        // Nothing a client sends may take the whole server down.
        m_busy = false;
        const QString why = QString::fromUtf8(e.what());
        logLine(QStringLiteral("%1 %2 failed: %3").arg(m_peer, clipped(m_call.method), why));
        answer(m_call, AnswerWriter::errorLine(m_call.id, ErrorCode::DatabaseError,
                                               databaseUnavailableText()));
    }
}

// Module creation and health take no parameter check; every other known method needs exactly one
// text parameter, and unknown methods are refused before that check.
void ClientConnection::dispatch(const Request& request) {
    const QString& method = request.method;
    if (method == QLatin1String(Method::DSServerModuleCreate))
        return answer(m_call, AnswerWriter::resultLine(m_call.id, "null"));
    if (method == QLatin1String(Method::ServerHealth))
        return health();
    const bool known = method == QLatin1String(Method::SelectData) ||
                       method == QLatin1String(Method::DataCommand) ||
                       method == QLatin1String(Method::EchoString) ||
                       method == QLatin1String(Method::ReverseString) ||
                       method == QLatin1String(Method::SessionResume);
    if (!known)
        throw CallError{ErrorCode::UnknownMethod, tr("unknown method %1").arg(clipped(method))};
    if (!request.argument)
        throw CallError{ErrorCode::BadParams,
                        tr("method %1 takes exactly one text parameter").arg(method)};
    const QString& argument = *request.argument;
    // Each branch returns at once; methods whose answer comes later set m_busy themselves.
    if (method == QLatin1String(Method::SelectData))
        return selectData(argument);
    if (method == QLatin1String(Method::DataCommand))
        return dataCommand(argument);
    if (method == QLatin1String(Method::SessionResume)) {
        const bool ok = resume(argument);
        return answer(m_call, AnswerWriter::resultLine(m_call.id, ok ? "true" : "false"));
    }
    // Only the echo and reverse methods remain here.
    const QString text =
        method == QLatin1String(Method::EchoString) ? argument : reversed(argument);
    answer(m_call, AnswerWriter::resultLine(m_call.id, AnswerWriter::jsonString(text)));
}

void ClientConnection::health() {
    // m_busy holds further lines until the callback's callDone.
    m_busy = true;
    const Call call = m_call;
    // A key lookup that finds nothing: it shows that the database answers, and nothing it holds.
    m_loop.database().select(
        Query::ClassRecord, {QStringLiteral("0")}, call.id,
        [this, call](const QByteArray&, const QString& failure) {
            // The callback may run after the connection has closed; then it neither answers nor
            // pumps.
            if (m_state == State::Closed)
                return;
            // Only whether the lookup failed counts; the row data, empty or not, is ignored.
            answer(call, AnswerWriter::resultLine(call.id, failure.isEmpty() ? "true" : "false"));
            callDone();
        });
}

const ClientConnection::Session& ClientConnection::requireSession() const {
    // A session that was ended (for example by a password change elsewhere) gets its own code and
    // reason, distinct from never having logged in.
    if (!m_session) {
        if (m_ended)
            throw CallError{ErrorCode::SessionEnded, sessionEndText(*m_ended)};
        throw CallError{ErrorCode::NotAllowed, tr("not logged in: log in first")};
    }
    return *m_session;
}

void ClientConnection::requireClass(const QString& classId) const {
    if (requireSession().classId != classId)
        throw CallError{ErrorCode::NotAllowed,
                        tr("not allowed: this account may only read its own device class")};
}

void ClientConnection::requireOwnAccount(const QString& classId, const QString& name) const {
    requireClass(classId);
    // requireClass has already thrown if there is no session, so m_session is set here.
    if (m_session->name != name)
        throw CallError{ErrorCode::NotAllowed,
                        tr("not allowed: this account may only check or change itself")};
}

void ClientConnection::checkCredentialLength(const QString& text) const {
    // Counted in UTF-16 units, so a name of 257 characters from the Basic Multilingual Plane is
    // refused.
    if (text.size() > MaxCredentialLength)
        throw CallError{
            ErrorCode::BadParams,
            tr("account names and passwords have at most %1 characters").arg(MaxCredentialLength)};
}

MatchedStatement ClientConnection::checkedStatement(const QString& text) {
    auto found = matchStatement(text);
    if (!found)
        throw CallError{ErrorCode::NotInCatalogue, tr("statement is not in the catalogue")};
    // Recorded before the NUL check, so that refusal in the log already names the statement.
    m_call.statement = int(found->statement);
    // Back ends disagree on NUL (PostgreSQL's client library ends a text there), so no value
    // may carry one.
    for (const QString& value : found->values) {
        if (value.contains(QChar(0)))
            throw CallError{ErrorCode::BadParams,
                            tr("a value of the statement contains the character NUL")};
    }
    return std::move(*found);
}

void ClientConnection::selectData(const QString& text) {
    const MatchedStatement matched = checkedStatement(text);
    const QStringList& v = matched.values;
    const StatementKind& kind = kindOf(matched.statement);
    // The login and account checks arrive through Select_Data and are handled before the query
    // test that would otherwise refuse them.
    if (matched.statement == Statement::LoginCheck)
        return startLogin(v[0], v[1]);
    if (matched.statement == Statement::AccountCheck)
        return startAccountCheck(v);
    // Any other statement that is not a query (the password update) is refused here with a hint to
    // use Data_Command.
    if (kind.work != Work::Query)
        throw CallError{ErrorCode::NotInCatalogue,
                        tr("statement is not in the catalogue for Select_Data; the password "
                           "update is sent with Data_Command")};
    QStringList bound;
    switch (matched.statement) {
    case Statement::Announcements:
        break;
    case Statement::LatestDeviceReading:
    case Statement::DeviceNameLookup:
        // Keys outside the session's class are simply not found.
        bound = {v[0], requireSession().classId};
        break;
    case Statement::DeviceByName:
        // For this statement the class is the second value, not the first.
        requireClass(v[1]);
        bound = v;
        break;
    case Statement::PeriodSums:
        // The name is looked up within the session's class only.
        requireSession();
        // Both dates are checked before any work, so a bad date never reaches the database.
        for (const QString& date : {v[0], v[1]}) {
            if (!isIsoDate(date))
                throw CallError{
                    ErrorCode::BadParams,
                    tr("period dates must be written yyyy-MM-dd, not \"%1\"").arg(clipped(date))};
        }
        // The name comes from the client; the session's class is bound as a fourth value.
        bound = {v[0], v[1], v[2], m_session->classId};
        break;
    default: // the class is the first value
        requireClass(v[0]);
        bound = v;
        break;
    }
    runQuery(*kind.query, std::move(bound));
}

void ClientConnection::runQuery(Query query, QStringList bound) {
    // Every path below ends in a callback that calls callDone, which clears m_busy.
    m_busy = true;
    const Call call = m_call;
    // Short answers run on the loop's own database and come back as one finished line; long ones
    // go to the long-answer pool, which writes its rows straight into the queue.
    if (kindOf(query).length == AnswerLength::Short) {
        m_loop.database().select(
            query, std::move(bound), call.id, [this, call](QByteArray line, QString failure) {
                // Runs on this loop, while the connection exists: the loop's own database.
                if (m_state == State::Closed)
                    return;
                if (failure.isEmpty()) {
                    answer(call, line);
                } else {
                    logLine(QStringLiteral("%1 database error: %2").arg(m_peer, failure));
                    answerError(call, ErrorCode::DatabaseError, databaseUnavailableText());
                }
                callDone();
            });
        return;
    }
    // A notification's rows go nowhere: a queue of their own that nobody reads.
    auto queue = call.notification ? std::make_shared<AnswerQueue>(0, 0) : m_out;
    // The private queue is closed at once, so nothing written to it stays.
    if (call.notification)
        queue->close();
    m_context.longAnswers->submit(
        LongJob{query, std::move(bound), call.id, std::move(queue),
                [back = backHere(), call](LongResult result) {
                    // The result comes back through the loop by id, so longDone runs on the loop
                    // thread.
                    back([call, result](ClientConnection& c) { c.longDone(call, result); });
                }});
}

void ClientConnection::longDone(const Call& call, const LongResult& result) {
    switch (result.kind) {
    case LongResult::Done:
        // Done: the rows are already in the queue; only the call is finished.
        break;
    case LongResult::Failed:
        logLine(QStringLiteral("%1 database error: %2").arg(m_peer, result.why));
        answerError(call, ErrorCode::DatabaseError, databaseUnavailableText());
        break;
    case LongResult::BrokenOff:
        // Part of the answer has gone out already: the line cannot carry an error any more.
        logLine(QStringLiteral("%1 %2 failed midway, closing: %3")
                    .arg(m_peer, call.method, result.why));
        close(tr("answer broken off"));
        return;
    case LongResult::Abandoned:
        // An abandoned call closes a connection that expected an answer, giving the job's reason;
        // a notification just finishes.
        if (!call.notification) {
            close(result.why);
            return;
        }
        break;
    }
    callDone();
}

void ClientConnection::callDone() {
    // Resets the login-idle clock and pumps, so lines that waited behind this call are handled
    // now.
    m_busy = false;
    m_lastRequest = Clock::now();
    pump();
}

bool ClientConnection::enterSession(const Account& account) {
    // Only the first successful login or resume of a connection asks the budget to promote it;
    // when that fails, the same steps as drain run, but the error carries this call's id and the
    // reason names the full budget.
    if (!m_promoted) {
        if (const auto full = m_context.budget.promote(m_address)) {
            m_ending = *full;
            refused(QStringLiteral("connection refused: %1").arg(*full));
            m_out->append(AnswerWriter::errorLine(m_call.id, ErrorCode::ServerBusy, *full));
            m_state = State::Draining;
            m_busy = false;
            m_pending.clear();
            m_start = m_scanned = 0;
            return false;
        }
        m_promoted = true;
    }
    // Any earlier session of this connection leaves the registry first, so it holds at most one
    // per connection.
    leaveSession();
    // The generation comes from the stored hash; after a password change it differs, and both
    // resume and the registry compare it.
    const QByteArray generation = passwordGeneration(account.passwordHash);
    Session session{account.id, account.classId, account.name, generation, 0};
    session.handle =
        m_context.sessions.add(account.id, generation, [back = backHere()](SessionEnd why) {
            back([why](ClientConnection& c) { c.endSession(why); });
        });
    m_session = std::move(session);
    m_ended.reset();
    return true;
}

void ClientConnection::leaveSession() {
    if (m_session && m_session->handle)
        m_context.sessions.remove(m_session->handle);
    m_session.reset();
}

void ClientConnection::startLogin(const QString& name, const QString& password) {
    // Lengths are checked before the job is queued, so an overlong value is refused without being
    // hashed.
    checkCredentialLength(name);
    checkCredentialLength(password);
    m_busy = true;
    const Call call = m_call;
    m_context.checks->submit(PasswordJob{
        name, password, m_address.toUtf8(), std::nullopt, std::nullopt,
        [back = backHere(), call, name, password](PasswordOutcome outcome) {
            back([=](ClientConnection& c) { c.loginDone(call, name, password, outcome); });
        },
        nullptr});
}

void ClientConnection::loginDone(const Call& call, const QString& name, const QString& password,
                                 PasswordOutcome outcome) {
    // Restored so that the refusal and enterSession, which reads m_call.id, answer under this
    // call's id.
    m_call = call;
    switch (outcome.result) {
    case PasswordOutcome::DatabaseError:
        logLine(QStringLiteral("%1 database error: %2").arg(m_peer, outcome.error));
        answerError(call, ErrorCode::DatabaseError, databaseUnavailableText());
        return callDone();
    case PasswordOutcome::RefusedUnchecked:
        refused(tr("login for %1 refused unchecked: too many failed logins").arg(clipped(name)));
        break;
    case PasswordOutcome::Wrong:
        refused(tr("wrong name or password for %1").arg(clipped(name)));
        break;
    case PasswordOutcome::Right:
        break;
    }
    // A right password counts only if the outcome also carries the account.
    const bool right = outcome.result == PasswordOutcome::Right && outcome.account;
    // When the budget is full, enterSession has already queued an error and moved to Draining; no
    // account answer follows.
    if (right && !enterSession(*outcome.account))
        return callDone();
    QByteArray line;
    AnswerWriter out([&line](QByteArrayView bytes) { line.append(bytes); });
    out.beginDatasets(call.id);
    // On success the account row carries the password the client sent; on failure the dataset has
    // no rows.
    writeAccount(right ? &*outcome.account : nullptr, password, out);
    if (right) {
        const Account& account = *outcome.account;
        // The token's expiry is now plus SessionLifetimeSecs, in seconds since the epoch.
        const qint64 expires = QDateTime::currentSecsSinceEpoch() + SessionLifetimeSecs;
        const QByteArray token = m_context.signer.issue(
            TokenClaims{account.id, account.classId, passwordGeneration(account.passwordHash)},
            expires);
        out.beginDataset();
        out.column(protocol::SessionTokenColumn);
        out.beginRows();
        out.beginRow();
        out.cell(token);
        out.endRow();
        out.endDataset();
        logLine(QStringLiteral("%1 logged in as %2").arg(m_peer, clipped(name)));
    }
    out.endDatasets();
    answer(call, line);
    callDone();
}

void ClientConnection::startAccountCheck(const QStringList& values) {
    // Both the class and the name must be the session's own; the check job also receives the
    // session's account id.
    requireOwnAccount(values[0], values[1]);
    checkCredentialLength(values[1]);
    checkCredentialLength(values[2]);
    m_busy = true;
    const Call call = m_call;
    const QString password = values[2];
    m_context.checks->submit(PasswordJob{
        values[1], password, m_address.toUtf8(), std::nullopt, m_session->accountId,
        [back = backHere(), call, password](PasswordOutcome outcome) {
            back([=](ClientConnection& c) { c.accountCheckDone(call, password, outcome); });
        },
        nullptr});
}

void ClientConnection::accountCheckDone(const Call& call, const QString& password,
                                        PasswordOutcome outcome) {
    if (outcome.result == PasswordOutcome::DatabaseError) {
        logLine(QStringLiteral("%1 database error: %2").arg(m_peer, outcome.error));
        answerError(call, ErrorCode::DatabaseError, databaseUnavailableText());
        return callDone();
    }
    if (outcome.result == PasswordOutcome::Wrong)
        refused(tr("wrong name or password for %1")
                    .arg(clipped(m_session ? m_session->name : QString())));
    // The session may have ended while the check ran, so success also requires a live session and
    // an account that matches its id.
    const bool ok = outcome.result == PasswordOutcome::Right && outcome.account && m_session &&
                    outcome.account->id == m_session->accountId;
    QByteArray line;
    AnswerWriter out([&line](QByteArrayView bytes) { line.append(bytes); });
    out.beginDatasets(call.id);
    writeAccount(ok ? &*outcome.account : nullptr, password, out);
    out.endDatasets();
    answer(call, line);
    callDone();
}

void ClientConnection::dataCommand(const QString& text) {
    const MatchedStatement matched = checkedStatement(text);
    // Only the password update is accepted as a change; every other catalogue statement is refused
    // here.
    if (matched.statement != Statement::PasswordUpdate)
        throw CallError{ErrorCode::NotInCatalogue,
                        tr("statement is not in the catalogue for Data_Command; only the "
                           "password update is a change")};
    const QStringList& v = matched.values; // new, class, name, old
    // Only the logged-in account may change its own password.
    requireOwnAccount(v[1], v[2]);
    checkCredentialLength(v[0]);
    checkCredentialLength(v[2]);
    checkCredentialLength(v[3]);
    m_busy = true;
    const Call call = m_call;
    // Other servers may see the new hash before this loop hears of it: this session must not
    // look stale to them meanwhile.
    auto storing = [sessions = &m_context.sessions,
                    handle = m_session->handle](const QByteArray& hash) {
        sessions->expect(handle, passwordGeneration(hash));
    };
    m_context.checks->submit(
        PasswordJob{v[2], v[3], m_address.toUtf8(), v[0], m_session->accountId,
                    [back = backHere(), call](PasswordOutcome outcome) {
                        back([=](ClientConnection& c) { c.passwordUpdateDone(call, outcome); });
                    },
                    storing});
}

void ClientConnection::passwordUpdateDone(const Call& call, PasswordOutcome outcome) {
    bool changed = false;
    // A database error answers false rather than an error; the details go only to the log.
    if (outcome.result == PasswordOutcome::DatabaseError) {
        logLine(QStringLiteral("%1 password update failed: %2").arg(m_peer, outcome.error));
    } else if (outcome.result == PasswordOutcome::Wrong) {
        refused(tr("wrong name or password for %1")
                    .arg(clipped(m_session ? m_session->name : QString())));
    } else if (outcome.result == PasswordOutcome::Right && outcome.updated && outcome.account) {
        changed = true;
        const Account& account = *outcome.account;
        const QByteArray generation = passwordGeneration(account.passwordHash);
        // This connection goes on under the new password; every other session of the account
        // ends, here and (through the database) on every other server.
        const quint64 keep = m_session ? m_session->handle : 0;
        if (m_session) {
            m_session->generation = generation;
            m_context.sessions.renew(keep, generation);
        }
        const int ended =
            m_context.sessions.endSessions(account.id, SessionEnd::PasswordChanged, keep);
        logLine(QStringLiteral("%1 changed the password of %2; %3 other sessions end")
                    .arg(m_peer, clipped(account.name))
                    .arg(ended));
    }
    answer(call, AnswerWriter::resultLine(call.id, changed ? "true" : "false"));
    callDone();
}

bool ClientConnection::resume(const QString& token) {
    // Verified against the current time; claims are empty for a token that fails verification.
    const auto claims = m_context.signer.verify(token.toUtf8(), QDateTime::currentSecsSinceEpoch());
    std::optional<Account> account;
    try {
        // The account is looked up synchronously on the loop's own database; a failure is logged
        // and reaches the client only as the generic text.
        if (claims)
            account = m_loop.database().accountById(claims->accountId);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("%1 database error: %2").arg(m_peer, QString::fromUtf8(e.what())));
        throw CallError{ErrorCode::DatabaseError, databaseUnavailableText()};
    }
    // A password changed since the token was issued ends the session, on every server.
    if (!account || account->classId != claims->classId ||
        passwordGeneration(account->passwordHash) != claims->passwordGeneration) {
        // A refused resume also ends any session this connection already had.
        leaveSession();
        // A disabled account keeps its row, its hash behind a mark.
        const bool disabled = account && account->passwordHash.startsWith('!');
        refused(
            !claims ? tr("session token refused")
            : disabled
                ? tr("session of %1 refused: the account is disabled").arg(clipped(account->name))
                : tr("session token of account %1 refused: password changed or "
                     "account gone")
                      .arg(claims->accountId));
        return false;
    }
    // A full budget refuses the resume after enterSession has queued its error.
    if (!enterSession(*account))
        return false;
    logLine(QStringLiteral("%1 resumed the session of %2 (class %3)")
                .arg(m_peer, clipped(account->name), account->classId));
    return true;
}

} // namespace quellit::meterserver
