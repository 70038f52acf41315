/*
 * Turns one broker message into a ReadingRow, with a topic level possibly supplying the device
 * number. `read` first tries readPlain, a scanner over the raw bytes that accepts only a flat
 * object of plain texts, JSON numbers and nulls, one key per column, and fills the row in place;
 * any shortfall makes it give up without a reason. readDocument then parses the payload with
 * QJsonDocument, turns every value into text and passes names and texts through ReadingCheck
 * before storing them, so its failures carry a reason. Both paths reset the row first, and both
 * refuse a reading timed more than MaxSecondsAhead past `now`.
 */
#include "meterserver/LiveMessage.h"

#include "meterserver/ReadingCheck.h"
#include "meterserver/Schema.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

namespace quellit::meterserver {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

// Case-insensitive lookup of a key among the 22 reading columns, giving its position or -1. The
// Latin-1 copies are built once, on the first call. The length and first-letter tests skip most
// names before the full qstrnicmp, so a key that differs from a column name only in letter case
// finds that column.
int columnOf(QByteArrayView key) {
    static const auto names = [] {
        std::array<QByteArray, 22> latin;
        for (size_t i = 0; i < latin.size(); ++i)
            latin[i] = schema::ReadingColumns[qsizetype(i)].toLatin1();
        return latin;
    }();
    if (key.isEmpty())
        return -1;
    const char first = char(key.front() | 0x20); // every name starts with a letter
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].size() == key.size() && (names[i].front() | 0x20) == first &&
            qstrnicmp(names[i].constData(), key.data(), size_t(key.size())) == 0)
            return int(i);
    }
    return -1;
}

// Digits alone, as a device number is written; none too long for a double to hold exactly.
std::optional<qint64> plainWhole(QByteArrayView text) {
    qint64 value = 0;
    // Example: "42" gives 42, while "042", "+42", "4.2" and an empty text give nothing; "0" alone
    // passes.
    if (text.isEmpty() || text.size() > 15 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// One flat JSON object, taking only what needs no decoding: texts of printable ASCII without
// escapes, numbers as JSON writes them, and null.
class PlainJson final {
  public:
    // A cursor over the payload bytes; the views it hands out point into the payload and live only
    // as long as the payload does.
    explicit PlainJson(QByteArrayView text) : m_at(text.data()), m_end(text.data() + text.size()) {}

    // Each reader first skips JSON whitespace; take consumes one expected character and leaves the
    // cursor where it was when that character is not there.
    bool take(char c) {
        space();
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }
    char next() {
        space();
        return m_at == m_end ? '\0' : *m_at;
    }
    bool atEnd() {
        space();
        return m_at == m_end;
    }
    // Gives the view between the quotes. A backslash, a control byte or a non-ASCII byte fails,
    // which leaves the message to readDocument, which decodes such texts.
    bool text(QByteArrayView& out) {
        if (!take('"'))
            return false;
        const char* from = m_at;
        for (; m_at != m_end && *m_at != '"'; ++m_at) {
            if (*m_at < 0x20 || *m_at > 0x7e || *m_at == '\\')
                return false;
        }
        if (m_at == m_end)
            return false;
        out = QByteArrayView(from, m_at - from);
        ++m_at;
        return true;
    }
    // Follows the JSON number grammar: an optional minus, then a lone 0 or a run of digits, then
    // an optional fraction and exponent, each needing at least one digit. "-0.5e3" is taken whole
    // and "1." fails; for "012" only "0" is taken, and the "1" that follows then breaks the
    // object's syntax.
    bool number(QByteArrayView& out) {
        space();
        const char* from = m_at;
        if (m_at != m_end && *m_at == '-')
            ++m_at;
        if (m_at != m_end && *m_at == '0')
            ++m_at;
        else if (!digits())
            return false;
        if (m_at != m_end && *m_at == '.') {
            ++m_at;
            if (!digits())
                return false;
        }
        if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
            ++m_at;
            if (m_at != m_end && (*m_at == '+' || *m_at == '-'))
                ++m_at;
            if (!digits())
                return false;
        }
        out = QByteArrayView(from, m_at - from);
        return true;
    }
    // Matches the four letters only; whatever follows is judged by the caller's next take.
    bool null() {
        space();
        if (m_end - m_at < 4 || std::memcmp(m_at, "null", 4) != 0)
            return false;
        m_at += 4;
        return true;
    }

  private:
    bool digits() {
        const char* from = m_at;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        return m_at != from;
    }
    void space() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }

    const char* m_at;
    const char* m_end;
};

// A JSON number in a column; only the forms that the document path reads alike.
bool storePlainNumber(int position, QByteArrayView token, ReadingRow& row) {
    // Position 1 is the device column, and only plainWhole's bare digits count there, so "1.0" or
    // "-3" fail here and go through the document path.
    if (position == 1) {
        const auto device = plainWhole(token);
        row.device = device.value_or(0);
        return device.has_value();
    }
    // Flag columns take exactly the tokens 0 or 1 and store them as 0 or 1 in the flags array.
    if (position >= schema::FirstFlagColumn && position <= schema::LastFlagColumn) {
        if (token != "0" && token != "1")
            return false;
        row.flags[size_t(position - schema::FirstFlagColumn)] = qint8(token == "1");
        return true;
    }
    if (position < schema::FirstNumberColumn || position > schema::LastNumberColumn)
        return false;
    // from_chars must consume the whole token and give a finite number; a token out of range, such
    // as 1e999, sets an error code and fails.
    double value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(value))
        return false;
    // A -0 is stored as 0.0, since `value == 0` holds for both zeros.
    row.setNumber(position - schema::FirstNumberColumn, value == 0 ? 0.0 : value);
    return true;
}

// Dispatches on the value's first character. A number in any column other than the device, the
// flags or the number columns is refused by storePlainNumber. A null leaves the reset row's
// default, but it may not stand for the device or the time.
bool storePlainValue(PlainJson& json, int position, ReadingRow& row) {
    QByteArrayView text;
    switch (json.next()) {
    case '"':
        return json.text(text) && storeReadingText(position, text, row);
    case 'n':
        return json.null() && position != 1 && position != schema::TimeColumn;
    default:
        return json.number(text) && storePlainNumber(position, text, row);
    }
}

// Zero-based topic level: level 1 of "meters/42/reading" is "42", and asking beyond the last slash
// gives an empty view.
QByteArrayView topicLevel(QByteArrayView topic, int level) {
    for (; level > 0; --level) {
        const qsizetype slash = topic.indexOf('/');
        if (slash < 0)
            return {};
        topic = topic.sliced(slash + 1);
    }
    const qsizetype slash = topic.indexOf('/');
    return slash < 0 ? topic : topic.first(slash);
}

// A JSON number as a column's text: whole numbers plainly, so that device 100000 stays a whole
// number instead of turning into "1e+05".
QString numberText(double value) {
    // Below 2^53 an integral double converts to qint64 exactly. Values such as 2.5, and larger
    // ones, get the shortest text that reads back as the same double.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0)
        return QString::number(qint64(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// When wallClockSeconds gives no value, the reading passes this test.
bool tooFarAhead(const ReadingRow& row, qint64 now) {
    const auto when = wallClockSeconds(row.timeText());
    return when && *when - now > LiveMessage::MaxSecondsAhead;
}

} // namespace

// Only a filter with exactly one "+" level names the device. "meters/+/reading" gives level 1,
// while "+/+/reading" or "meters/#" leave -1, and then the payload must carry the device.
LiveMessage::LiveMessage(const QString& topicFilter) {
    const QStringList levels = topicFilter.split(u'/');
    if (levels.count(QStringLiteral("+")) == 1)
        m_deviceLevel = int(levels.indexOf(QStringLiteral("+")));
}

// Local date and time folded into seconds: the Julian day times 86400, plus the whole seconds of
// the day, with no time-zone offset.
qint64 LiveMessage::wallClockNow() {
    const QDateTime local = QDateTime::currentDateTime();
    return local.date().toJulianDay() * 86400 + local.time().msecsSinceStartOfDay() / 1000;
}

bool LiveMessage::read(QByteArrayView topic, QByteArrayView payload, qint64 now, ReadingRow& row,
                       QString& reason) const {
    // readPlain leaves `reason` untouched; only the document path fills it.
    return readPlain(topic, payload, now, row) || readDocument(topic, payload, now, row, reason);
}

bool LiveMessage::readPlain(QByteArrayView topic, QByteArrayView payload, qint64 now,
                            ReadingRow& row) const {
    // The row is reset because an earlier failed attempt may have left fields set; readDocument
    // resets it again for the same reason.
    row = ReadingRow();
    if (payload.size() > MaxPayload)
        return false;
    PlainJson json(payload);
    if (!json.take('{'))
        return false;
    // Bit n is set once column n has been read, and the 22 columns fit a quint32. A repeated key
    // or an unknown one fails here, and readDocument then takes the message.
    quint32 seen = 0;
    if (!json.take('}')) {
        do {
            QByteArrayView key;
            if (!json.text(key) || !json.take(':'))
                return false;
            const int position = columnOf(key);
            if (position < 1 || (seen >> position & 1U))
                return false;
            seen |= 1U << position;
            if (!storePlainValue(json, position, row))
                return false;
        } while (json.take(','));
        if (!json.take('}'))
            return false;
    }
    if (!json.atEnd())
        return false;
    // When the topic has a "+" level, that level gives the device, and a device also named in the
    // payload must equal it. Topic meters/42/reading with Sb_Id 42 passes; with Sb_Id 43 it fails.
    if (m_deviceLevel >= 0) {
        const QByteArrayView level = topicLevel(topic, m_deviceLevel);
        const auto device = level.size() <= 15 ? plainWhole(level) : std::nullopt;
        if (!device || ((seen & 2U) && row.device != *device))
            return false;
        row.device = *device;
        seen |= 2U;
    }
    // Bit 1 marks the device; the time column must also have been given.
    return (seen & 2U) && (seen >> schema::TimeColumn & 1U) && !tooFarAhead(row, now);
}

bool LiveMessage::readDocument(QByteArrayView topicBytes, QByteArrayView payload, qint64 now,
                               ReadingRow& row, QString& reason) const {
    row = ReadingRow();
    if (payload.size() > MaxPayload) {
        reason = tr("the message is longer than %1 bytes").arg(MaxPayload);
        return false;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        reason = error.error != QJsonParseError::NoError
                     ? tr("not JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset)
                     : tr("not a JSON object");
        return false;
    }
    const QJsonObject object = doc.object();
    // Keys go to `names` and their values, as text, go to `texts` in the same order. `deviceAt`
    // remembers where the device column sits, so the topic check can compare it.
    QStringList names;
    QStringList texts;
    qsizetype deviceAt = -1;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const int position = readingColumnPosition(it.key());
        // Position 0 is the row number the server assigns, so a message that sets it is refused
        // outright.
        if (position == 0) {
            reason = tr("Sb_Data_Id is numbered by the server; leave it out");
            return false;
        }
        if (position == 1)
            deviceAt = names.size();
        names << it.key();
        switch (it.value().type()) {
        case QJsonValue::String:
            texts << it.value().toString();
            break;
        case QJsonValue::Double:
            texts << numberText(it.value().toDouble());
            break;
        case QJsonValue::Null:
            texts << QString();
            break;
        default:
            reason = tr("column %1: a value is a text, a number or null").arg(it.key());
            return false;
        }
    }
    // QString::toLongLong accepts the leading zeros that readPlain refused, so the topic level
    // "007" still names device 7.
    if (m_deviceLevel >= 0) {
        const QString topic = QString::fromUtf8(topicBytes);
        const QString level = topic.section(u'/', m_deviceLevel, m_deviceLevel);
        bool ok = false;
        const qlonglong device = level.toLongLong(&ok);
        if (!ok) {
            reason = tr("the topic level \"%1\" is no device number").arg(level);
            return false;
        }
        // When the payload has no device column, the topic's number is appended as Sb_Id.
        if (deviceAt < 0) {
            names << QStringLiteral("Sb_Id");
            texts << QString::number(device);
        } else if (texts[deviceAt].trimmed().toLongLong(&ok) != device || !ok) {
            reason = tr("the message names device %1, its topic device %2")
                         .arg(texts[deviceAt].trimmed())
                         .arg(device);
            return false;
        }
    }
    // ReadingCheck validates names and texts together, as it does for an import; positions() then
    // gives each name's column, so each text can be stored into the row.
    const ReadingCheck check(names);
    std::vector<QVariant> values;
    if (!check.check(texts, values, reason))
        return false;
    for (size_t i = 0; i < check.positions().size(); ++i)
        storeReadingText(check.positions()[i], texts[qsizetype(i)].toUtf8(), row);
    // The row is cleared again, so the caller never holds a reading it was told to drop.
    if (tooFarAhead(row, now)) {
        reason = tr("the time %1 is more than a day ahead of the server's clock")
                     .arg(QString::fromLatin1(row.timeText()));
        row = ReadingRow();
        return false;
    }
    return true;
}

} // namespace quellit::meterserver
