#include "meterserver/AdminCommands.h"

#include "meterserver/AccountCommands.h"
#include "meterserver/Credentials.h"
#include "meterserver/CsvLine.h"
#include "meterserver/Schema.h"
#include "meterserver/Storage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTextStream>

#include <cmath>
#include <vector>

namespace quellit::meterserver {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

QString readPassword(QTextStream& in) {
    QString password = in.readLine();
    if (password.isNull() || password.isEmpty())
        throw AdminError(tr("no password on standard input; give it as the first line"));
    return password;
}

void requireName(const QString& classId, const QString& name) {
    if (classId.isEmpty() || name.isEmpty())
        throw AdminError(tr("both --class ID and --name NAME are needed"));
}

QVariant readingValue(int column, const QString& text, QString& problem) {
    const QString t = text.trimmed();
    if (column == schema::TimeColumn) {
        const QDateTime when =
            QDateTime::fromString(t, QString::fromLatin1(schema::DateTimeFormat));
        if (!when.isValid())
            problem = tr("\"%1\" is not a time of the form yyyy-MM-dd hh:mm:ss").arg(t);
        return t;
    }
    if (column <= 1) {
        bool ok = false;
        const qlonglong key = t.toLongLong(&ok);
        if (!ok)
            problem = tr("\"%1\" is not a whole number").arg(t);
        return key;
    }
    if (t.isEmpty())
        return QVariant();
    if (column >= schema::FirstFlagColumn && column <= schema::LastFlagColumn) {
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

} // namespace

void initDatabase(Storage& storage, QTextStream& out) {
    storage.createSchema();
    storage.connect()->tokenSecret();
    out << tr("database %1 is ready").arg(storage.describe()) << Qt::endl;
}

void addUser(Storage& storage, const QString& classId, const QString& name, QTextStream& in,
             QTextStream& out) {
    requireName(classId, name);
    auto db = storage.connect();
    if (db->accountByName(name))
        throw AdminError(
            tr("account %1 exists already; change its password with: user passwd").arg(name));
    const QString password = readPassword(in);
    if (!db->classExists(classId))
        out << tr("note: device class %1 does not exist yet; the account sees no devices until "
                  "it does (QuellitServer class add --id %1 --name NAME)")
                   .arg(classId)
            << Qt::endl;
    db->addAccount(classId, name, hashPassword(password));
    out << tr("account %1 added to class %2").arg(name, classId) << Qt::endl;
}

void changePassword(Storage& storage, const QString& classId, const QString& name, QTextStream& in,
                    QTextStream& out) {
    requireName(classId, name);
    auto db = storage.connect();
    const auto account = db->accountByName(name);
    if (!account || account->classId != classId)
        throw AdminError(tr("there is no account %1 in class %2").arg(name, classId));
    const QString password = readPassword(in);
    // A new password does not enable a disabled account: that is for user enable to say.
    const bool off = account->passwordHash.startsWith(DisabledMark);
    QByteArray hash = hashPassword(password);
    if (off)
        hash.prepend(DisabledMark);
    if (!db->replacePasswordHash(account->id, account->passwordHash, hash))
        throw AdminError(tr("account %1 changed while the password was set; try again").arg(name));
    out << (off ? tr("password of %1 changed; the account stays disabled").arg(name)
                : tr("password of %1 changed").arg(name))
        << Qt::endl;
}

void importReadings(Storage& storage, const QString& csvPath, QTextStream& out) {
    QFile file(csvPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw AdminError(tr("cannot read %1: %2").arg(csvPath, file.errorString()));
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    const auto refuse = [&](qint64 line, const QString& why) {
        return AdminError(tr("%1:%2: %3; nothing was imported").arg(csvPath).arg(line).arg(why));
    };

    bool ok = false;
    const QStringList header = splitCsv(in.readLine(), ok);
    std::vector<int> positions;
    QStringList columns;
    for (const QString& name : header) {
        const QString n = name.trimmed();
        const auto found =
            std::find_if(schema::ReadingColumns.cbegin(), schema::ReadingColumns.cend(),
                         [&](const QString& c) { return c.compare(n, Qt::CaseInsensitive) == 0; });
        if (found == schema::ReadingColumns.cend())
            throw refuse(1, tr("unknown column \"%1\"; the columns are %2")
                                .arg(n, schema::ReadingColumns.join(QStringLiteral(", "))));
        if (columns.contains(*found))
            throw refuse(1, tr("column %1 appears twice").arg(*found));
        columns << *found;
        positions.push_back(int(found - schema::ReadingColumns.cbegin()));
    }
    for (const char* needed : {"Sb_Id", "Sb_Data_Time"}) {
        if (!columns.contains(QLatin1String(needed)))
            throw refuse(1, tr("the header lacks the column %1").arg(QLatin1String(needed)));
    }

    auto db = storage.connect();
    db->begin();
    qint64 lineNo = 1;
    qint64 rows = 0;
    try {
        while (!in.atEnd()) {
            const QString line = in.readLine();
            ++lineNo;
            if (line.trimmed().isEmpty())
                continue;
            const QStringList fields = splitCsv(line, ok);
            if (!ok)
                throw refuse(lineNo, tr("a quoted value is not closed"));
            if (fields.size() != columns.size())
                throw refuse(lineNo,
                             tr("%1 values for %2 columns").arg(fields.size()).arg(columns.size()));
            std::vector<QVariant> values;
            values.reserve(positions.size());
            for (size_t i = 0; i < positions.size(); ++i) {
                QString problem;
                values.push_back(readingValue(positions[i], fields[qsizetype(i)], problem));
                if (!problem.isEmpty())
                    throw refuse(lineNo, tr("column %1: %2").arg(columns[qsizetype(i)], problem));
            }
            try {
                db->insert(QStringLiteral("Sb_Data_Tb"), columns, values);
            } catch (const StorageError& e) {
                throw refuse(lineNo, QString::fromUtf8(e.what()));
            }
            ++rows;
        }
        db->commit();
    } catch (...) {
        db->rollback();
        throw;
    }
    out << tr("%1 readings imported from %2").arg(rows).arg(csvPath) << Qt::endl;
}

} // namespace quellit::meterserver
