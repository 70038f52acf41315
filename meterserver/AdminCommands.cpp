/*
 * Sets up the database and adds accounts or changes their passwords for the administrator. Any
 * password is read from the first line of standard input, and each outcome is printed as one line.
 * Every refusal is thrown as AdminError, whose text says what to do next. addUser and
 * changePassword write to the database only after all their checks pass.
 */
#include "meterserver/AdminCommands.h"

#include "meterserver/AccountCommands.h"
#include "meterserver/Credentials.h"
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

// End of input gives a null string and a blank first line gives an empty one; both are refused, so
// an account never gets an empty password.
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

} // namespace

void initDatabase(Storage& storage, QTextStream& out) {
    // The schema comes first, then the reading key, then tokenSecret, whose value is dropped here;
    // a note from addReadingKey is printed only when it is non-empty.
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
    // This is checked before the password is read, so a name already taken is refused with
    // standard input still unread.
    if (db->accountByName(name))
        throw AdminError(
            tr("account %1 exists already; change its password with: user passwd").arg(name));
    const QString password = readPassword(in);
    // A missing class is only a note: the account is added anyway, and the command succeeds.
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
    // A wrong class gives the same message as a name that does not exist.
    if (!account || account->classId != classId)
        throw AdminError(tr("there is no account %1 in class %2").arg(name, classId));
    const QString password = readPassword(in);
    // A new password does not enable a disabled account: that is for user enable to say.
    const bool off = account->passwordHash.startsWith(DisabledMark);
    QByteArray hash = hashPassword(password);
    if (off)
        hash.prepend(DisabledMark);
    // The hash read above is passed as the expected one. A false result is reported as a change
    // made by someone else in between, and nothing is printed as done.
    if (!db->replacePasswordHash(account->id, account->passwordHash, hash))
        throw AdminError(tr("account %1 changed while the password was set; try again").arg(name));
    out << (off ? tr("password of %1 changed; the account stays disabled").arg(name)
                : tr("password of %1 changed").arg(name))
        << Qt::endl;
}

} // namespace quellit::meterserver
