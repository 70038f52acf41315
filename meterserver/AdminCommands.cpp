#include "meterserver/AdminCommands.h"

#include "meterserver/Credentials.h"
#include "meterserver/ReadingCheck.h"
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

// Splits one CSV line; a quoted field may hold commas and doubled quotes.
QStringList splitCsv(const QString& line, bool& ok) {
    QStringList fields;
    QString field;
    bool quoted = false;
    ok = true;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"' && field.isEmpty()) {
            quoted = true;
        } else if (c == u',') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    ok = !quoted;
    fields << field;
    return fields;
}

} // namespace

void initDatabase(Storage& storage, QTextStream& out) {
    storage.createSchema();
    if (const QString note = storage.addReadingKey(); !note.isEmpty())
        out << note << Qt::endl;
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
                  "it does")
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
    if (!db->replacePasswordHash(account->id, account->passwordHash, hashPassword(password)))
        throw AdminError(tr("account %1 changed while the password was set; try again").arg(name));
    out << tr("password of %1 changed").arg(name) << Qt::endl;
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
    const ReadingCheck check(splitCsv(in.readLine(), ok));
    if (!check.namesProblem().isEmpty())
        throw refuse(1, check.namesProblem());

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
            std::vector<QVariant> values;
            QString problem;
            if (!check.check(fields, values, problem))
                throw refuse(lineNo, problem);
            try {
                db->insert(QStringLiteral("Sb_Data_Tb"), check.columns(), values);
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
