/*
 * Turns one request line into a Request or a RequestError. readRequest first tries
 * readPlainRequest, a hand-written scanner that accepts only the common four-member shape with a
 * whole-number id and a one-string params array, and fills the request straight from the line's
 * bytes. Any refusal there is not yet an error: the line then goes through QJsonDocument, which
 * parses it whole and supplies the error code and wording. For a numeric id, rawId goes back to
 * the line itself through rawMember, so the answer carries the digits the client sent and not a
 * double's rounding of them.
 */
#include "meterserver/RequestReader.h"

#include "protocol/AnswerWriter.h"
#include "protocol/Rpc.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quellit::meterserver {

using protocol::AnswerWriter;
namespace ErrorCode = protocol::ErrorCode;

namespace {

// Messages are looked up under the "QuellitServer" translation context, the same one ServerLoop
// uses.
QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

// The raw text of a top-level member of a JSON object that has already parsed cleanly; empty
// when absent. Of duplicate members the last counts.
QByteArrayView rawMember(QByteArrayView json, QLatin1StringView key) {
    // i is the scan position shared by the blanks and skipString lambdas and the member loop
    // below.
    qsizetype i = 0;
    const qsizetype n = json.size();
    const auto blanks = [&] {
        while (i < n && (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r'))
            ++i;
    };
    const auto skipString = [&] { // at the opening quote
        // A backslash steps over the character after it, so an escaped quote does not end the
        // string; i ends just past the closing quote.
        for (++i; i < n && json[i] != '"'; ++i) {
            if (json[i] == '\\')
                ++i;
        }
        ++i;
    };
    QByteArrayView found;
    blanks();
    // Only an object has members; a top-level array or scalar yields an empty view.
    if (i >= n || json[i] != '{')
        return found;
    ++i;
    while (i < n) {
        blanks();
        // Anything but a quote where a key should start (such as the '}' of an empty object) ends
        // the scan.
        if (i >= n || json[i] != '"')
            break;
        // keyStart is at the opening quote, so rawKey holds the key with both its quotes.
        const qsizetype keyStart = i;
        skipString();
        const QByteArrayView rawKey = json.sliced(keyStart, i - keyStart);
        blanks();
        // The line has already parsed cleanly, so the first non-blank after a key is always its
        // colon.
        ++i; // the colon
        blanks();
        const qsizetype valueStart = i;
        // depth counts brackets opened inside the value. At depth 0 the value ends at a comma, a
        // blank or the object's closing brace; a bracketed value ends just past its matching
        // bracket. For `"a": [1,2] ,` depth goes to 1 at '[' and back to 0 at ']', and the value
        // is "[1,2]".
        int depth = 0;
        while (i < n) {
            const char c = json[i];
            // A string at depth 0 is the whole value, so the scan stops just past its closing
            // quote.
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
        // std::min keeps the slice inside the line when skipString stepped one past its end.
        const QByteArrayView value = json.sliced(valueStart, std::min(i, n) - valueStart);
        // Without escapes the raw key is the key between two quotes: key "id" matches rawKey
        // `"id"`, 4 bytes.
        bool same = rawKey.size() == key.size() + 2 && rawKey.sliced(1, key.size()) == key;
        // A key written with escapes is decoded by wrapping it in a one-element array and parsing
        // that.
        if (!same && rawKey.contains('\\')) {
            const QJsonDocument decoded = QJsonDocument::fromJson('[' + rawKey.toByteArray() + ']');
            same = decoded.array().first().toString() == key;
        }
        // A later member with the same key overwrites found, which is why the last duplicate
        // counts.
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
    ok = true;
    switch (id.type()) {
    case QJsonValue::Double: {
        // QJsonValue already holds the id as a double, which cannot tell 9007199254740993 from
        // 9007199254740992; the raw text keeps the final 3.
        const QByteArrayView raw = rawMember(line, QLatin1StringView("id"));
        // Raw text is echoed only when it starts like a JSON number; otherwise the double is
        // printed with 17 significant digits, enough to give back the same double.
        if (!raw.isEmpty() && (raw.front() == '-' || (raw.front() >= '0' && raw.front() <= '9')))
            return raw.toByteArray();
        return QByteArray::number(id.toDouble(), 'g', 17);
    }
    case QJsonValue::String:
        // A text id is encoded again with jsonString so the answer holds valid JSON.
        return AnswerWriter::jsonString(id.toString());
    case QJsonValue::Null:
    // An absent id is answered as null too; readRequest marks the request a notification
    // separately.
    case QJsonValue::Undefined:
        return QByteArrayLiteral("null");
    default:
        // Objects, arrays and booleans are no ids: ok is cleared and the error is answered under
        // null.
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

// Every false return means only "not the plain shape", never a client error; p walks the line once
// from left to right.
bool readPlainRequest(QByteArrayView line, PlainRequest& out) {
    const char* p = line.data();
    const char* const end = p + line.size();
    const auto blanks = [&] {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    };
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
            const auto c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c >= 0x80)
                return false;
            if (c == '\\') {
                if (++p == end || (*p != '"' && *p != '\\' && *p != '/'))
                    return false;
                plain = false;
            }
        }
        // Reaching the end inside the quotes means an unterminated string.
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
    // Each member sets one bit in seen; a repeated member or any other key is refused, and the end
    // check needs all four bits.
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
            // begin keeps a leading minus, so out.id is the number exactly as written.
            const char* const begin = p;
            if (p < end && *p == '-')
                ++p;
            const char* const digits = p;
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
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
            // method is a view into line, so an escaped name is refused: the raw bytes must be the
            // name itself. readRequest copies it before the line can go away.
            if (!string(nullptr, &raw) || raw.contains('\\'))
                return false;
            out.method = QLatin1StringView(raw.data(), raw.size());
        } else if (key == "params") {
            member = Params;
            QByteArray argument;
            // params must be an array of exactly one string; an empty array or two arguments go
            // the long way.
            if (!take('[') || !string(&argument, nullptr) || !take(']'))
                return false;
            // string admitted only ASCII, so the Latin-1 conversion gives the same text.
            out.argument = QString::fromLatin1(argument);
        }
        if (member == 0 || (seen & member))
            return false;
        seen |= member;
    } while (take(','));
    if (!take('}'))
        return false;
    blanks();
    // Trailing text after the closing brace, or a missing member, refuses the line.
    return p == end && seen == (Id | Version | MethodName | Params);
}

} // namespace

bool readRequest(QByteArrayView line, Request& request, RequestError& error) {
    // On success the plain reader's fields are moved across and notification stays false, since
    // the id was present.
    if (PlainRequest plain; readPlainRequest(line, plain)) {
        request.id = std::move(plain.id);
        request.method = plain.method;
        request.argument = std::move(plain.argument);
        return true;
    }
    QJsonParseError parseError;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // No id could be read from text that does not parse, so the error goes under null.
        error = {QByteArrayLiteral("null"), ErrorCode::ParseError,
                 tr("request is not valid JSON: %1").arg(parseError.errorString())};
        return false;
    }
    if (!doc.isObject()) {
        error = {QByteArrayLiteral("null"), ErrorCode::InvalidRequest,
                 tr("request is not a JSON-RPC object")};
        return false;
    }
    const QJsonObject object = doc.object();
    bool idOk = false;
    // The id is read before the checks, so an invalid request is still answered under the client's
    // id when it has a usable one.
    const QByteArray id = rawId(object.value(QLatin1String("id")), line, idOk);
    const QJsonValue methodValue = object.value(QLatin1String("method"));
    if (!idOk || !methodValue.isString() ||
        object.value(QLatin1String("jsonrpc")) != QLatin1String("2.0")) {
        error = {id, ErrorCode::InvalidRequest,
                 tr("request needs \"jsonrpc\":\"2.0\", a method name and an id that is a "
                    "number, a text or null")};
        return false;
    }
    request.id = id;
    // Only an absent id makes a notification; "id":null is still answered.
    request.notification = !object.contains(QLatin1String("id"));
    request.method = methodValue.toString();
    const QJsonValue params = object.value(QLatin1String("params"));
    const QJsonArray args = params.toArray();
    // Other params are accepted, but then the method gets no argument.
    if (params.isArray() && args.size() == 1 && args.first().isString())
        request.argument = args.first().toString();
    return true;
}

} // namespace quellit::meterserver
