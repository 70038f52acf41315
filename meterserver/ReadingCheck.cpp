/*
 * Checks reading texts column by column and turns them into the values to store, through three
 * entry points: checkReadingText on UTF-8 text with an optional QVariant out, storeReadingText
 * into a ReadingRow, and readingValue on a QString. All three trim the text and go through
 * checkTrimmed, so they accept and refuse the same texts and differ only in the form of the stored
 * value. ReadingCheck maps a header of column names to schema positions once, and check() then
 * runs readingValue on every text of a row in that order. Times are parsed by hand into zone-free
 * seconds, so no local clock change can reject a time or make it twofold.
 */
#include "meterserver/ReadingCheck.h"

#include "meterserver/Schema.h"

#include <QCoreApplication>

#include <charconv>
#include <cmath>

namespace quellit::meterserver {

namespace {

// Every message here is looked up under the one QuellitServer translation context.
QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

// from_chars refuses a leading plus, so it is dropped first; empty text, any stray character or a
// value beyond qint64 gives nullopt, e.g. "+42" gives 42 and "42x" gives nothing.
std::optional<qint64> wholeNumberOf(QByteArrayView text) {
    if (text.startsWith('+'))
        text = text.sliced(1);
    qint64 value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.isEmpty() || ec != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// The C locale's numbers: digits, a point, an exponent; nothing infinite.
std::optional<double> numberOf(QByteArrayView text) {
    if (text.startsWith('+'))
        text = text.sliced(1);
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    // Overflow makes from_chars fail, and isfinite refuses texts such as "inf" or "nan" that
    // from_chars would read.
    if (text.isEmpty() || ec != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

// Linear scan of the schema's names; the index found is the column's place in the schema.
int readingColumnPosition(QStringView name) {
    for (qsizetype i = 0; i < schema::ReadingColumns.size(); ++i) {
        if (QStringView(schema::ReadingColumns[i]).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

std::optional<qint64> wallClockSeconds(QByteArrayView t) {
    // QDateTime would place the text in the local time zone, where a skipped hour is invalid.
    if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' ||
        t[16] != ':')
        return std::nullopt;
    // Reads `count` digits from `from`; any non-digit makes the result -1, which the hour, minute
    // and second bounds or QDate's validity then refuse.
    const auto digits = [&](int from, int count) {
        int value = 0;
        for (int i = from; i < from + count; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return -1;
            value = value * 10 + (t[i] - '0');
        }
        return value;
    };
    const int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    // A day the month does not have makes the date invalid, so it is refused here.
    const QDate date(digits(0, 4), digits(5, 2), digits(8, 2));
    if (!date.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59)
        return std::nullopt;
    // Julian day times the seconds of a day, plus the clock time: 01:02:03 adds 3723, so a later
    // wall-clock time always gives a larger number.
    return date.toJulianDay() * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<std::pair<QDate, QTime>> wallClockTime(QStringView text) {
    const QByteArray latin = text.toLatin1();
    // wallClockSeconds works on bytes, so the text is checked through its Latin-1 copy.
    const auto seconds = text.size() == latin.size() ? wallClockSeconds(latin) : std::nullopt;
    if (!seconds)
        return std::nullopt;
    // Division and remainder by 86400 undo the sum in wallClockSeconds: the quotient is the Julian
    // day, the remainder the seconds into that day, as milliseconds.
    return std::make_pair(QDate::fromJulianDay(*seconds / 86400),
                          QTime::fromMSecsSinceStartOfDay(int(*seconds % 86400) * 1000));
}

namespace {

enum class TextProblem { None, Time, Whole, Flag, Number };

// What checkTrimmed found, for the caller to store; which field is set depends on the column, and
// an empty flag leaves flag at -1 with null true.
struct CheckedText {
    qint64 whole = 0;
    double real = 0;
    int flag = -1; // -1: null
    bool null = false;
};

// The one check of a column's (trimmed) text, whatever the value is then kept in.
TextProblem checkTrimmed(int position, QByteArrayView text, CheckedText& out) {
    // The time column is tested first because its position is above 1; positions 0 and 1 are
    // whole-number keys and may not be empty.
    if (position == schema::TimeColumn)
        return wallClockSeconds(text) ? TextProblem::None : TextProblem::Time;
    if (position <= 1) {
        const auto key = wholeNumberOf(text);
        out.whole = key.value_or(0);
        return key ? TextProblem::None : TextProblem::Whole;
    }
    // For every other column an empty text is a null value, not an error.
    if (text.isEmpty()) {
        out.null = true;
        return TextProblem::None;
    }
    if (position >= schema::FirstFlagColumn && position <= schema::LastFlagColumn) {
        // Flags are texts: only "1" raises an alarm.
        if (text != "0" && text != "1")
            return TextProblem::Flag;
        out.flag = text == "1";
        return TextProblem::None;
    }
    const auto number = numberOf(text);
    out.real = number.value_or(0);
    return number ? TextProblem::None : TextProblem::Number;
}

} // namespace

QString checkReadingText(int position, QByteArrayView text, QVariant* value) {
    text = text.trimmed();
    CheckedText checked;
    const TextProblem problem = checkTrimmed(position, text, checked);
    if (problem != TextProblem::None) {
        // At most 60 bytes of the refused text are quoted, so a long field cannot swell the
        // message.
        const QString quoted = QString::fromUtf8(text.first(std::min<qsizetype>(text.size(), 60)));
        switch (problem) {
        case TextProblem::Time:
            return tr("\"%1\" is not a time of the form yyyy-MM-dd hh:mm:ss").arg(quoted);
        case TextProblem::Whole:
            return tr("\"%1\" is not a whole number").arg(quoted);
        case TextProblem::Flag:
            return tr("\"%1\" is not an alarm flag (0 or 1)").arg(quoted);
        default:
            return tr("\"%1\" is not a number").arg(quoted);
        }
    }
    // Without `value` the call only checks.
    if (!value)
        return {};
    if (position == schema::TimeColumn) {
        // A view: the caller keeps the text until the value is stored.
        *value = QByteArray::fromRawData(text.data(), text.size());
    } else if (position <= 1) {
        *value = qlonglong(checked.whole);
    } else if (checked.null) {
        *value = QVariant();
    } else if (checked.flag >= 0) {
        // Shared, so a flag costs no allocation.
        static const QVariant flags[] = {QByteArray("0"), QByteArray("1")};
        *value = flags[checked.flag];
    } else {
        *value = checked.real;
    }
    return {};
}

bool storeReadingText(int position, QByteArrayView text, ReadingRow& row) {
    text = text.trimmed();
    CheckedText checked;
    // Position 0 and anything past the time column have no place in ReadingRow, so they are
    // refused like bad text.
    if (position < 1 || position > schema::TimeColumn ||
        checkTrimmed(position, text, checked) != TextProblem::None)
        return false;
    if (position == 1) {
        row.device = checked.whole;
    } else if (position == schema::TimeColumn) {
        // wallClockSeconds only accepts 19 bytes, so exactly that many are copied into row.time.
        std::copy(text.begin(), text.end(), row.time.begin());
    } else if (position >= schema::FirstFlagColumn) {
        // Positions from FirstFlagColumn up to the time column; an empty flag leaves checked.flag
        // at -1, which is stored as it is.
        row.flags[size_t(position - schema::FirstFlagColumn)] = qint8(checked.flag);
    } else if (checked.null) {
        row.numbers[size_t(position - schema::FirstNumberColumn)] = 0;
        // Clears this number's bit in numbersGiven: the third number column clears bit 2.
        row.numbersGiven &= ~(1U << (position - schema::FirstNumberColumn));
    } else {
        row.setNumber(position - schema::FirstNumberColumn, checked.real);
    }
    return true;
}

QVariant readingValue(int position, const QString& text, QString& problem) {
    QVariant value;
    problem = checkReadingText(position, text.toUtf8(), &value);
    // Times and flags as texts of their own (the view into the UTF-8 copy ends here).
    if (value.typeId() == QMetaType::QByteArray)
        value = QString::fromUtf8(*static_cast<const QByteArray*>(value.constData()));
    return value;
}

// Stops at the first bad name, with m_namesProblem set and m_columns holding only the names before
// it.
ReadingCheck::ReadingCheck(const QStringList& names) {
    for (const QString& name : names) {
        const QString n = name.trimmed();
        const int position = readingColumnPosition(n);
        if (position < 0) {
            m_namesProblem = tr("unknown column \"%1\"; the columns are %2")
                                 .arg(n, schema::ReadingColumns.join(QStringLiteral(", ")));
            return;
        }
        const QString& column = schema::ReadingColumns[position];
        // Duplicates are compared in the schema's spelling, so the same name in two letter cases
        // counts as the same column.
        if (m_columns.contains(column)) {
            m_namesProblem = tr("column %1 appears twice").arg(column);
            return;
        }
        m_columns << column;
        m_positions.push_back(position);
    }
    // Position 1 and the time column must both be named; position 0 is not required.
    for (const int needed : {1, schema::TimeColumn}) {
        if (!m_columns.contains(schema::ReadingColumns[needed])) {
            m_namesProblem = tr("the column %1 is missing").arg(schema::ReadingColumns[needed]);
            return;
        }
    }
}

bool ReadingCheck::check(const QStringList& texts, std::vector<QVariant>& values,
                         QString& problem) const {
    // On failure `values` keeps what was converted so far, including the failing column's value.
    values.clear();
    if (!m_namesProblem.isEmpty()) {
        problem = m_namesProblem;
        return false;
    }
    if (texts.size() != m_columns.size()) {
        problem = tr("%1 values for %2 columns").arg(texts.size()).arg(m_columns.size());
        return false;
    }
    values.reserve(m_positions.size());
    for (size_t i = 0; i < m_positions.size(); ++i) {
        QString why;
        values.push_back(readingValue(m_positions[i], texts[qsizetype(i)], why));
        if (!why.isEmpty()) {
            problem = tr("column %1: %2").arg(m_columns[qsizetype(i)], why);
            return false;
        }
    }
    return true;
}

} // namespace quellit::meterserver
