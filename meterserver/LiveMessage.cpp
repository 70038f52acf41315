#include "meterserver/LiveMessage.h"

#include "meterserver/ReadingCheck.h"
#include "meterserver/Schema.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace quellit::meterserver {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

} // namespace

LiveMessage::LiveMessage(const QString& topicFilter) {
    const QStringList levels = topicFilter.split(u'/');
    if (levels.count(QStringLiteral("+")) == 1)
        m_deviceLevel = int(levels.indexOf(QStringLiteral("+")));
}

QDateTime LiveMessage::wallClockNow() {
    const QDateTime local = QDateTime::currentDateTime();
    return QDateTime(local.date(), local.time(), Qt::UTC);
}

bool LiveMessage::read(const QString& topic, QByteArrayView payload, const QDateTime& now,
                       std::vector<QVariant>& row, QString& reason) const {
    row.clear();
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
    QStringList names;
    QStringList texts;
    qsizetype deviceAt = -1;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const int position = readingColumnPosition(it.key());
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
            texts << QString::number(it.value().toDouble(), 'g', QLocale::FloatingPointShortest);
            break;
        case QJsonValue::Null:
            texts << QString();
            break;
        default:
            reason = tr("column %1: a value is a text, a number or null").arg(it.key());
            return false;
        }
    }
    if (m_deviceLevel >= 0) {
        const QString level = topic.section(u'/', m_deviceLevel, m_deviceLevel);
        bool ok = false;
        const qlonglong device = level.toLongLong(&ok);
        if (!ok) {
            reason = tr("the topic level \"%1\" is no device number").arg(level);
            return false;
        }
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
    const ReadingCheck check(names);
    std::vector<QVariant> values;
    if (!check.check(texts, values, reason))
        return false;

    row.assign(schema::ReadingColumns.size() - 1, QVariant());
    for (size_t i = 0; i < values.size(); ++i)
        row[size_t(check.positions()[i] - 1)] = std::move(values[i]);
    const QString time = row.back().toString();
    const auto when = wallClockTime(time);
    if (when && now.secsTo(QDateTime(when->first, when->second, Qt::UTC)) > MaxSecondsAhead) {
        reason = tr("the time %1 is more than a day ahead of the server's clock").arg(time);
        row.clear();
        return false;
    }
    return true;
}

} // namespace quellit::meterserver
