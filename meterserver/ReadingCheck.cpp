#include "meterserver/ReadingCheck.h"

#include "meterserver/Schema.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

namespace quellit::meterserver {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

// Digits only: QString::toInt would take signs and blanks.
int digits(QStringView text, qsizetype from, qsizetype count, bool& ok) {
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') {
            ok = false;
            return 0;
        }
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

int readingColumnPosition(QStringView name) {
    for (qsizetype i = 0; i < schema::ReadingColumns.size(); ++i) {
        if (QStringView(schema::ReadingColumns[i]).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

std::optional<std::pair<QDate, QTime>> wallClockTime(QStringView text) {
    // QDateTime would place the text in the local time zone, where a skipped hour is invalid.
    if (text.size() != 19 || text[4] != u'-' || text[7] != u'-' || text[10] != u' ' ||
        text[13] != u':' || text[16] != u':')
        return std::nullopt;
    bool ok = true;
    const QDate date(digits(text, 0, 4, ok), digits(text, 5, 2, ok), digits(text, 8, 2, ok));
    const QTime time(digits(text, 11, 2, ok), digits(text, 14, 2, ok), digits(text, 17, 2, ok));
    if (!ok || !date.isValid() || !time.isValid())
        return std::nullopt;
    return std::make_pair(date, time);
}

QVariant readingValue(int position, const QString& text, QString& problem) {
    const QString t = text.trimmed();
    if (position == schema::TimeColumn) {
        if (!wallClockTime(t))
            problem = tr("\"%1\" is not a time of the form yyyy-MM-dd hh:mm:ss").arg(t);
        return t;
    }
    if (position <= 1) {
        bool ok = false;
        const qlonglong key = t.toLongLong(&ok);
        if (!ok)
            problem = tr("\"%1\" is not a whole number").arg(t);
        return key;
    }
    if (t.isEmpty())
        return QVariant();
    if (position >= schema::FirstFlagColumn && position <= schema::LastFlagColumn) {
        if (t != QLatin1String("0") && t != QLatin1String("1"))
            problem = tr("\"%1\" is not an alarm flag (0 or 1)").arg(t);
        return t; // flags are texts: only "1" raises an alarm
    }
    bool ok = false;
    const double number = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(number))
        problem = tr("\"%1\" is not a number").arg(t);
    return number;
}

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
        if (m_columns.contains(column)) {
            m_namesProblem = tr("column %1 appears twice").arg(column);
            return;
        }
        m_columns << column;
        m_positions.push_back(position);
    }
    for (const int needed : {1, schema::TimeColumn}) {
        if (!m_columns.contains(schema::ReadingColumns[needed])) {
            m_namesProblem = tr("the column %1 is missing").arg(schema::ReadingColumns[needed]);
            return;
        }
    }
}

bool ReadingCheck::check(const QStringList& texts, std::vector<QVariant>& values,
                         QString& problem) const {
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
