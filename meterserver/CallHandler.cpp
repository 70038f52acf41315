/*
 * Answers one connection's JSON-RPC requests a line at a time and keeps that connection's login
 * session. handle() first tries a strict hand-written reader for the common request shape and
 * falls back to QJsonDocument for anything else; dispatch() then routes by method name. SelectData
 * answers are streamed through an AnswerWriter, either from a pooled database connection or, when
 * allowed, through the shared batcher. A login sets the session and issues a signed token, which a
 * later resume checks against the account's current password generation. Refusals go to the
 * refusal log and back as error lines; database details go only to the log.
 */
#include "meterserver/CallHandler.h"

#include "meterserver/Log.h"
#include "meterserver/QueryBatcher.h"
#include "meterserver/Schema.h"
#include "protocol/Rpc.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <thread>

namespace quellit::meterserver {

using protocol::AnswerWriter;
using protocol::Statement;
namespace ErrorCode = protocol::ErrorCode;
namespace Method = protocol::Method;

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

// The raw text of a top-level member of a JSON object that has already parsed cleanly; empty
// when absent. Of duplicate members the last counts.
QByteArrayView rawMember(QByteArrayView json, QLatin1StringView key) {
    // The text is scanned by hand. After the opening brace, each member is a quoted key, a colon
    // and a value whose extent is found below. The loop stops at the first thing that is not a
    // further member.
    qsizetype i = 0;
    const qsizetype n = json.size();
    const auto blanks = [&] {
        while (i < n && (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r'))
            ++i;
    };
    const auto skipString = [&] { // at the opening quote
        // A backslash skips the character after it, so an escaped quote does not end the string; i
        // ends just past the closing quote.
        for (++i; i < n && json[i] != '"'; ++i) {
            if (json[i] == '\\')
                ++i;
        }
        ++i;
    };
    QByteArrayView found;
    blanks();
    if (i >= n || json[i] != '{')
        return found;
    ++i;
    while (i < n) {
        blanks();
        if (i >= n || json[i] != '"')
            break;
        const qsizetype keyStart = i;
        skipString();
        const QByteArrayView rawKey = json.sliced(keyStart, i - keyStart);
        blanks();
        ++i; // the colon
        blanks();
        const qsizetype valueStart = i;
        int depth = 0;
        // A string value ends after its closing quote, and a nested one after its matching brace
        // or bracket. A bare number or word ends before a comma, blank or closing brace. Strings
        // inside nested values are skipped whole, so brackets within them do not count.
        while (i < n) {
            const char c = json[i];
            if (c == '"') {
                skipString();
                if (depth == 0)
                    break;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    break;
                if (--depth == 0) {
                    ++i;
                    break;
                }
            } else if (depth == 0 &&
                       (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
                break;
            }
            ++i;
        }
        // For {"id": 12345678901234567890, "x": 1}, the value found for id is the twenty digits,
        // untouched.
        const QByteArrayView value = json.sliced(valueStart, std::min(i, n) - valueStart);
        // The raw key includes its quotes, hence the size plus two. A key written with escapes is
        // decoded by parsing it as a one-element JSON array, then compared as text.
        bool same = rawKey.size() == key.size() + 2 && rawKey.sliced(1, key.size()) == key;
        if (!same && rawKey.contains('\\')) {
            const QJsonDocument decoded = QJsonDocument::fromJson('[' + rawKey.toByteArray() + ']');
            same = decoded.array().first().toString() == key;
        }
        // Later matches overwrite earlier ones, which is what makes the last duplicate count.
        if (same)
            found = value;
        blanks();
        if (i >= n || json[i] != ',')
            break;
        ++i;
    }
    return found;
}

// The id to answer with: numbers exactly as the client wrote them, since a double cannot hold
// every id beyond 2^53.
QByteArray rawId(const QJsonValue& id, QByteArrayView line, bool& ok) {
    // Numbers prefer the raw text, so 9007199254740993 is echoed as written, where the double
    // would give 9007199254740992. If the raw text is not found or does not start like a number,
    // the double is written with 17 significant digits.
    ok = true;
    switch (id.type()) {
    case QJsonValue::Double: {
        const QByteArrayView raw = rawMember(line, QLatin1StringView("id"));
        if (!raw.isEmpty() && (raw.front() == '-' || (raw.front() >= '0' && raw.front() <= '9')))
            return raw.toByteArray();
        return QByteArray::number(id.toDouble(), 'g', 17);
    }
    case QJsonValue::String:
        return AnswerWriter::jsonString(id.toString());
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QByteArrayLiteral("null");
    // Booleans, arrays and objects are not valid ids; ok becomes false and the id written is null.
    default:
        ok = false;
        return QByteArrayLiteral("null");
    }
}

// The usual request, {"id":7,"jsonrpc":"2.0","method":"...","params":["..."]} in any member
// order, read without building a JSON tree. Anything else (other members, escapes beyond the
// simple ones, text that is not ASCII, a notification) is left to the full parser, which also
// words the errors.
struct PlainRequest {
    QByteArray id;
    QLatin1StringView method;
    QString argument;
};

// Any deviation returns false rather than an error, leaving the request to the full parser. True
// means all four members were present exactly once and only blanks follow the closing brace.
bool readPlainRequest(QByteArrayView line, PlainRequest& out) {
    const char* p = line.data();
    const char* const end = p + line.size();
    const auto blanks = [&] {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    };
    // take skips blanks before looking, so whitespace is allowed around every token.
    const auto take = [&](char c) {
        blanks();
        if (p == end || *p != c)
            return false;
        ++p;
        return true;
    };
    // A string of printable ASCII; `text` gets its value, `raw` its bytes within the quotes.
    const auto string = [&](QByteArray* text, QByteArrayView* raw) {
        if (!take('"'))
            return false;
        const char* const begin = p;
        bool plain = true;
        for (; p < end && *p != '"'; ++p) {
            // Control characters and every byte from 0x80 up fail the fast path, so the later
            // Latin-1 conversion of the argument is exact for everything that passes.
            const auto c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c >= 0x80)
                return false;
            if (c == '\\') {
                if (++p == end || (*p != '"' && *p != '\\' && *p != '/'))
                    return false;
                plain = false;
            }
        }
        if (p == end)
            return false;
        if (raw)
            *raw = QByteArrayView(begin, p - begin);
        if (text) {
            if (plain) {
                *text = QByteArray(begin, p - begin);
            } else {
                text->clear();
                for (const char* q = begin; q < p; ++q)
                    text->append(*q == '\\' ? *++q : *q);
            }
        }
        ++p;
        return true;
    };
    enum : unsigned { Id = 1, Version = 2, MethodName = 4, Params = 8 };
    unsigned seen = 0;
    if (!take('{'))
        return false;
    do {
        QByteArrayView key;
        if (!string(nullptr, &key) || !take(':'))
            return false;
        unsigned member = 0;
        if (key == "id") {
            member = Id;
            blanks();
            const char* const begin = p;
            if (p < end && *p == '-')
                ++p;
            const char* const digits = p;
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
            // The id keeps its bytes as written: 0 and -42 pass. 007, a bare minus, 1.5, 1e3 and
            // whole numbers of more than 18 digits are left to the full parser.
            const qsizetype count = p - digits;
            // Whole numbers only, as JSON writes them; fractions and exponents go the long way.
            if (count == 0 || count > 18 || (count > 1 && *digits == '0') ||
                (p < end && (*p == '.' || *p == 'e' || *p == 'E')))
                return false;
            out.id = QByteArray(begin, p - begin);
        } else if (key == "jsonrpc") {
            member = Version;
            QByteArray version;
            if (!string(&version, nullptr) || version != "2.0")
                return false;
        } else if (key == "method") {
            member = MethodName;
            QByteArrayView raw;
            // A method with escapes is refused so that the view into the line is exactly the name.
            // out.method points into line and is valid only as long as line is.
            if (!string(nullptr, &raw) || raw.contains('\\'))
                return false;
            out.method = QLatin1StringView(raw.data(), raw.size());
        } else if (key == "params") {
            member = Params;
            QByteArray argument;
            // params must be an array holding exactly one string, with nothing else in it.
            if (!take('[') || !string(&argument, nullptr) || !take(']'))
                return false;
            out.argument = QString::fromLatin1(argument);
        }
        // Both an unknown member and a member seen twice fail, through the bit mask.
        if (member == 0 || (seen & member))
            return false;
        seen |= member;
    } while (take(','));
    if (!take('}'))
        return false;
    blanks();
    return p == end && seen == (Id | Version | MethodName | Params);
}

// Qt's ISO parser also takes "2026/12/11" and "2026.12.11", which the back ends would then read
// differently; only digits and hyphens pass.
bool isIsoDate(const QString& text) {
    // The pattern allows only digits and hyphens, and the date must then exist. 2026-02-30 matches
    // the pattern but is refused by QDate.
    static const QRegularExpression form(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    return form.match(text).hasMatch() &&
           QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
}

QString reversed(const QString& text) {
    // Reverses by code point, not by UTF-16 unit, so a character outside the Basic Multilingual
    // Plane keeps its surrogate pair in order.
    const QList<uint> points = text.toUcs4();
    QList<uint> back(points.crbegin(), points.crend());
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(back.constData()), back.size());
}

} // namespace

bool CallHandler::isShortQuery(QByteArrayView line) const {
    PlainRequest plain;
    // True only on a logged-in connection, and only for a line that passes the fast reader as a
    // SelectData call with one of the statements listed below. Anything the fast reader rejects
    // counts as not short.
    if (!m_session || !readPlainRequest(line, plain) ||
        plain.method != QLatin1String(Method::SelectData))
        return false;
    const auto found = matchStatement(plain.argument);
    if (!found)
        return false;
    switch (found->statement) {
    case Statement::ClassRecord:
    case Statement::LatestDeviceReading:
    case Statement::DeviceNameLookup:
    case Statement::DeviceByName:
    case Statement::PeriodSums:
    case Statement::Announcements:
        return true;
    default:
        return false;
    }
}

CallHandler::CallHandler(ServerContext& context, QString peer, QString address)
    : m_context(context), m_peer(std::move(peer)), m_address(std::move(address)) {
    // Without an explicit address, the peer text is cut at its last colon, so host:51234 gives
    // host and [::1]:51234 gives [::1].
    if (m_address.isEmpty())
        m_address = m_peer.left(m_peer.lastIndexOf(QLatin1Char(':')));
}

ConnectionPool::Lease CallHandler::database() {
    // A busy pool keeps its own message for the client; any other failure becomes the generic
    // unavailable error, with the detail logged.
    try {
        return m_context.pool.acquire();
    } catch (const ServerBusy& e) {
        throw CallError{ErrorCode::DatabaseError, QString::fromUtf8(e.what())};
    } catch (const std::exception& e) {
        throw unavailable(QString::fromUtf8(e.what()));
    }
}

QString CallHandler::databaseUnavailableText() {
    return tr("database unavailable");
}

// Host, port and the back end's own words would help an attacker more than the operator: they
// go to the log only.
CallHandler::CallError CallHandler::unavailable(const QString& detail) const {
    logLine(QStringLiteral("%1 database error: %2").arg(m_peer, detail));
    return CallError{ErrorCode::DatabaseError, databaseUnavailableText()};
}

void CallHandler::refused(const QString& text) {
    // Refusals are recorded under the address, with the peer prefixed to the text.
    m_context.refusals.add(m_address, m_peer + QLatin1Char(' ') + text, RefusalLog::Clock::now());
}

QString CallHandler::lineTooLongText() {
    return tr("request line longer than 1 MiB; the connection is closed");
}

bool CallHandler::handle(QByteArrayView line, const AnswerWriter::Sink& sink) {
    // The id stays null until it is read, so a request that fails before that is answered with a
    // null id.
    QByteArray id = QByteArrayLiteral("null");
    QString method;
    bool notification = false;
    // A notification's answer, errors included, goes nowhere.
    const AnswerWriter::Sink nowhere = [](QByteArrayView) {};
    try {
        // The fast reader requires an id, so this path is never a notification. The answer always
        // goes to the sink, and delegation is allowed.
        if (PlainRequest plain; readPlainRequest(line, plain)) {
            id = std::move(plain.id);
            method = plain.method;
            bool streamed = false;
            m_mayDelegate = true;
            const QByteArray result = dispatch(method, &plain.argument, id, sink, streamed);
            if (!streamed)
                sink(AnswerWriter::resultLine(id, result));
            return true;
        }
        QJsonParseError parseError;
        const QJsonDocument doc =
            QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw CallError{ErrorCode::ParseError,
                            tr("request is not valid JSON: %1").arg(parseError.errorString())};
        if (!doc.isObject())
            throw CallError{ErrorCode::InvalidRequest, tr("request is not a JSON-RPC object")};
        const QJsonObject request = doc.object();
        bool idOk = false;
        id = rawId(request.value(QLatin1String("id")), line, idOk);
        const QJsonValue methodValue = request.value(QLatin1String("method"));
        if (!idOk || !methodValue.isString() ||
            request.value(QLatin1String("jsonrpc")) != QLatin1String("2.0"))
            throw CallError{ErrorCode::InvalidRequest,
                            tr("request needs \"jsonrpc\":\"2.0\", a method name and an id "
                               "that is a number, a text or null")};
        // Only an absent id makes a notification; an explicit null id is still answered. Errors
        // raised before this line are answered even when the request had no id, with a null id.
        notification = !request.contains(QLatin1String("id"));
        method = methodValue.toString();
        bool streamed = false;
        // Notifications may not be delegated, because the batcher is handed m_outbox, not the sink
        // chosen below.
        m_mayDelegate = !notification;
        const QJsonValue params = request.value(QLatin1String("params"));
        const QJsonArray args = params.toArray();
        // Anything but an array holding exactly one string gives a null text, which dispatch
        // refuses for every method that needs one.
        const bool oneText = params.isArray() && args.size() == 1 && args.first().isString();
        const QString argument = oneText ? args.first().toString() : QString();
        const QByteArray result = dispatch(method, oneText ? &argument : nullptr, id,
                                           notification ? nowhere : sink, streamed);
        if (!streamed && !notification)
            sink(AnswerWriter::resultLine(id, result));
        return true;
    } catch (const CallError& e) {
        // The method is clipped, and an empty one shows as a dash; the code and message follow it.
        refused(QStringLiteral("%1 refused: %2 %3")
                    .arg(method.isEmpty() ? QStringLiteral("-") : clipped(method))
                    .arg(e.code)
                    .arg(e.message));
        if (!notification)
            sink(AnswerWriter::errorLine(id, e.code, e.message));
        return true;
    } catch (const BrokenOff& e) {
        // Part of the answer has gone out already: the line cannot carry an error any more.
        logLine(QStringLiteral("%1 %2 failed midway, closing: %3").arg(m_peer, method, e.why));
        // False tells the caller to close the connection; this is the only path that returns
        // false.
        return false;
    } catch (const ConnectionLost&) {
        throw;
    } catch (const std::exception& e) {
        const QString why = QString::fromUtf8(e.what());
        logLine(QStringLiteral("%1 %2 failed: %3").arg(m_peer, clipped(method), why));
        // The client gets the generic text while the logged line keeps the real reason.
        if (!notification)
            sink(AnswerWriter::errorLine(id, ErrorCode::DatabaseError, databaseUnavailableText()));
        return true;
    }
}

QByteArray CallHandler::dispatch(const QString& method, const QString* text, QByteArrayView id,
                                 const AnswerWriter::Sink& sink, bool& streamed) {
    // This method is answered null before any parameter check, so it needs no argument.
    if (method == QLatin1String(Method::DSServerModuleCreate))
        return QByteArrayLiteral("null");

    const bool known = method == QLatin1String(Method::SelectData) ||
                       method == QLatin1String(Method::DataCommand) ||
                       method == QLatin1String(Method::EchoString) ||
                       method == QLatin1String(Method::ReverseString) ||
                       method == QLatin1String(Method::SessionResume);
    if (!known)
        throw CallError{ErrorCode::UnknownMethod, tr("unknown method %1").arg(clipped(method))};
    // This is checked after the method name, so an unknown method with bad parameters is reported
    // as unknown.
    if (!text)
        throw CallError{ErrorCode::BadParams,
                        tr("method %1 takes exactly one text parameter").arg(method)};
    const QString& argument = *text;

    if (method == QLatin1String(Method::SelectData)) {
        AnswerWriter out(sink);
        try {
            selectData(argument, id, out);
        } catch (const ConnectionLost&) {
            throw;
        } catch (const std::exception& e) {
            // Once part of the answer has been sent, no error line can follow it, so the failure
            // becomes BrokenOff. Before that point the partial output is dropped and an ordinary
            // error is sent.
            if (out.started())
                throw BrokenOff{QString::fromUtf8(e.what())};
            out.discard();
            throw unavailable(QString::fromUtf8(e.what()));
        }
        // streamed tells handle not to write a result line, because the writer already did.
        streamed = true;
        return {};
    }
    if (method == QLatin1String(Method::DataCommand))
        return dataCommand(argument) ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    if (method == QLatin1String(Method::SessionResume))
        return resume(argument) ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    if (method == QLatin1String(Method::EchoString))
        return AnswerWriter::jsonString(argument);
    // ReverseString is the only known method left by this point.
    return AnswerWriter::jsonString(reversed(argument));
}

const CallHandler::Session& CallHandler::requireSession() const {
    if (!m_session)
        throw CallError{ErrorCode::NotAllowed, tr("not logged in: log in first")};
    return *m_session;
}

void CallHandler::requireClass(const QString& classId) const {
    if (requireSession().classId != classId)
        throw CallError{ErrorCode::NotAllowed,
                        tr("not allowed: this account may only read its own device class")};
}

void CallHandler::requireOwnAccount(const QString& classId, const QString& name) const {
    requireClass(classId);
    // m_session holds a value here, because requireClass has already called requireSession.
    if (m_session->name != name)
        throw CallError{ErrorCode::NotAllowed,
                        tr("not allowed: this account may only check or change itself")};
}

MatchedStatement CallHandler::checkedStatement(const QString& text) const {
    auto found = matchStatement(text);
    if (!found)
        throw CallError{ErrorCode::NotInCatalogue, tr("statement is not in the catalogue")};
    // Back ends disagree on NUL (PostgreSQL's client library ends a text there), so no value
    // may carry one.
    for (const QString& value : found->values) {
        if (value.contains(QChar(0)))
            throw CallError{ErrorCode::BadParams,
                            tr("a value of the statement contains the character NUL")};
    }
    return std::move(*found);
}

void CallHandler::selectData(const QString& text, QByteArrayView id, AnswerWriter& out) {
    const MatchedStatement matched = checkedStatement(text);
    const QStringList& v = matched.values;

    // Login needs no session; AccountCheck applies its own session rules.
    if (matched.statement == Statement::LoginCheck)
        return login(v[0], v[1], id, out);
    if (matched.statement == Statement::AccountCheck)
        return accountCheck(v, id, out);

    Query query;
    QStringList bound;
    switch (matched.statement) {
    case Statement::Announcements:
        query = Query::Announcements;
        break;
    case Statement::ClassRecord:
    case Statement::ClassDevices:
    case Statement::ClassDevicesLj:
    case Statement::ClassReadings:
    case Statement::LatestClassReadings:
        requireClass(v[0]);
        // ClassDevicesLj and ClassDevices share the same query, and all five statements bind the
        // request's values after the class check.
        query = matched.statement == Statement::ClassRecord           ? Query::ClassRecord
                : matched.statement == Statement::ClassReadings       ? Query::ClassReadings
                : matched.statement == Statement::LatestClassReadings ? Query::LatestClassReadings
                                                                      : Query::ClassDevices;
        bound = v;
        break;
    case Statement::LatestDeviceReading:
    case Statement::DeviceNameLookup:
        // Keys outside the session's class are simply not found.
        query = matched.statement == Statement::LatestDeviceReading ? Query::LatestReading
                                                                    : Query::DeviceName;
        // The class is taken from the session rather than from the request.
        bound = {v[0], requireSession().classId};
        break;
    case Statement::DeviceByName:
        requireClass(v[1]);
        query = Query::DevicesByName;
        bound = v;
        break;
    case Statement::DeviceReadings:
        requireClass(v[0]);
        query = Query::DeviceReadings;
        bound = v;
        break;
    case Statement::PeriodSums:
        // The name is looked up within the session's class only.
        requireSession();
        // Both dates are checked before anything is sent, and the name in v[2] is bound together
        // with the session's class.
        for (const QString& date : {v[0], v[1]}) {
            if (!isIsoDate(date))
                throw CallError{
                    ErrorCode::BadParams,
                    tr("period dates must be written yyyy-MM-dd, not \"%1\"").arg(clipped(date))};
        }
        query = Query::PeriodSums;
        bound = {v[0], v[1], v[2], m_session->classId};
        break;
    default:
        // Everything else in the catalogue, including the password update, is refused here.
        throw CallError{ErrorCode::NotInCatalogue,
                        tr("statement is not in the catalogue for Select_Data; the password "
                           "update is sent with Data_Command")};
    }
    // Delegation needs all four: a request that may be delegated, an outbox, a batcher, and a
    // query the batcher takes. The batcher is then given the id and the outbox, and nothing is
    // written to out here.
    if (m_mayDelegate && m_outbox && m_context.batcher && m_context.batcher->takes(query)) {
        m_context.batcher->submit({query, bound, id.toByteArray(), m_outbox, m_peer, m_address});
        return;
    }
    // There are at most two attempts. If attempt 0 fails on a connection that broke while idle,
    // nothing has gone out and db->healthy() is false, so the output is discarded and attempt 1
    // runs on a fresh lease. Any other failure is rethrown.
    for (int attempt = 0;; ++attempt) {
        auto db = database();
        try {
            out.beginDatasets(id);
            db->select(query, bound, out);
            break;
        } catch (const StorageError&) {
            // A connection that broke while idle (database restarted) gets one more try on a
            // fresh one, as long as nothing has gone out.
            if (attempt > 0 || out.started() || db->healthy())
                throw;
            out.discard();
        }
    }
    // The database connection is free again before the rest of the answer goes out.
    out.endDatasets();
}

void CallHandler::writeAccount(const Account* account, const QString& password, AnswerWriter& out) {
    out.beginDataset();
    // The column names come from schema::AccountColumns; when the check fails they are written
    // with no rows.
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

void CallHandler::login(const QString& name, const QString& password, QByteArrayView id,
                        AnswerWriter& out) {
    std::optional<Account> account;
    // The lookup may have filled account even though the password was wrong. Resetting it makes a
    // failed login produce an empty dataset and no session.
    if (!checkNamedPassword(name, password, account))
        account.reset();
    out.beginDatasets(id);
    writeAccount(account ? &*account : nullptr, password, out);
    if (account) {
        // A successful login replaces any earlier session on this connection.
        m_session = Session{account->id, account->classId, account->name};
        const qint64 expires = QDateTime::currentSecsSinceEpoch() + SessionLifetimeSecs;
        // The token carries the account id, its class and the generation derived from the current
        // hash, and expires SessionLifetimeSecs from now. resume compares that generation again
        // later.
        const QByteArray token = m_context.signer.issue(
            TokenClaims{account->id, account->classId, passwordGeneration(account->passwordHash)},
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
}

bool CallHandler::checkNamedPassword(const QString& name, const QString& password,
                                     std::optional<Account>& account) {
    // A name or password that is too long is refused before the throttle, so it counts as no
    // attempt.
    if (name.size() > MaxCredentialLength || password.size() > MaxCredentialLength)
        throw CallError{
            ErrorCode::BadParams,
            tr("account names and passwords have at most %1 characters").arg(MaxCredentialLength)};
    const QByteArray address = m_address.toUtf8();
    const auto admission = m_context.throttle.admit(name, address, LoginThrottle::Clock::now());
    // A refused admission does no database work and records no further failure.
    if (admission.refused) {
        refused(tr("login for %1 refused unchecked: too many failed logins").arg(clipped(name)));
        return false;
    }
    bool ok = false;
    try {
        // The throttle's delay is slept here, on this thread, before the lookup.
        if (admission.wait.count() > 0)
            std::this_thread::sleep_for(admission.wait);
        account = database()->accountByName(name);
        // An unknown name still runs verifyAgainstNothing on the password, then counts as a
        // failure.
        ok = account ? verifyPassword(account->passwordHash, password)
                     : (verifyAgainstNothing(password), false);
    } catch (...) {
        m_context.throttle.failed(name, address, LoginThrottle::Clock::now());
        throw;
    }
    if (ok) {
        m_context.throttle.succeeded(name, address);
    } else {
        m_context.throttle.failed(name, address, LoginThrottle::Clock::now());
        refused(tr("wrong name or password for %1").arg(clipped(name)));
    }
    return ok;
}

void CallHandler::accountCheck(const QStringList& values, QByteArrayView id, AnswerWriter& out) {
    requireOwnAccount(values[0], values[1]);
    std::optional<Account> account;
    // Besides a matching password, the account found by name must have the session's own id. A
    // different account row that now holds that name does not pass.
    const bool ok =
        checkNamedPassword(values[1], values[2], account) && account->id == m_session->accountId;
    out.beginDatasets(id);
    // As in login, the row echoes the password that was sent, and no rows means the check failed.
    writeAccount(ok ? &*account : nullptr, values[2], out);
    out.endDatasets();
}

bool CallHandler::dataCommand(const QString& text) {
    const MatchedStatement matched = checkedStatement(text);
    if (matched.statement != Statement::PasswordUpdate)
        throw CallError{ErrorCode::NotInCatalogue,
                        tr("statement is not in the catalogue for Data_Command; only the "
                           "password update is a change")};
    const QStringList& v = matched.values; // new, class, name, old
    // The caller may change only its own password. The new password's length is checked here; the
    // old one's is checked in checkNamedPassword.
    requireOwnAccount(v[1], v[2]);
    if (v[0].size() > MaxCredentialLength)
        throw CallError{
            ErrorCode::BadParams,
            tr("account names and passwords have at most %1 characters").arg(MaxCredentialLength)};
    std::optional<Account> account;
    try {
        // A wrong old password, or an id other than the session's, ends with false and no change.
        if (!checkNamedPassword(v[2], v[3], account) || account->id != m_session->accountId)
            return false;
        const QByteArray hash = hashPassword(v[0]);
        // As in changePassword, the hash read during the check is passed as the expected one, so
        // false also comes back if the account changed in between.
        const bool changed =
            database()->replacePasswordHash(account->id, account->passwordHash, hash);
        // The account only: never a password.
        if (changed)
            logLine(QStringLiteral("%1 password of %2 changed; its other sessions end")
                        .arg(m_peer, clipped(account->name)));
        return changed;
    } catch (const StorageError& e) {
        logLine(QStringLiteral("%1 password update failed: %2")
                    .arg(m_peer, QString::fromUtf8(e.what())));
        return false;
    }
}

bool CallHandler::resume(const QString& token) {
    // A token that does not verify at the current time gives no claims, and the lookup is then
    // skipped.
    const auto claims = m_context.signer.verify(token.toUtf8(), QDateTime::currentSecsSinceEpoch());
    std::optional<Account> account;
    try {
        if (claims)
            account = database()->accountById(claims->accountId);
    } catch (const StorageError& e) {
        throw unavailable(QString::fromUtf8(e.what()));
    }
    // A password changed since the token was issued ends the session, on every server.
    if (!account || account->classId != claims->classId ||
        passwordGeneration(account->passwordHash) != claims->passwordGeneration) {
        // The session is cleared even if this connection had one, so a failed resume leaves it
        // logged out.
        m_session.reset();
        // A disabled account keeps its row, its hash behind a mark.
        const bool disabled = account && account->passwordHash.startsWith('!');
        // The message is one of three: no valid token, a disabled account named as such, or
        // otherwise only the account id from the token.
        refused(
            !claims ? tr("session token refused")
            : disabled
                ? tr("session of %1 refused: the account is disabled").arg(clipped(account->name))
                : tr("session token of account %1 refused: password changed or "
                     "account gone")
                      .arg(claims->accountId));
        return false;
    }
    // Unlike login, no new token is issued here; only the session is set.
    m_session = Session{account->id, account->classId, account->name};
    logLine(QStringLiteral("%1 resumed the session of %2 (class %3)")
                .arg(m_peer, clipped(account->name), account->classId));
    return true;
}

} // namespace quellit::meterserver
