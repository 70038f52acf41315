/*
 * Administrative commands on suser_tb accounts: list, disable, enable and remove. Each command
 * opens its own storage connection and writes translated text to out. All but the list first find
 * the account through existing, which throws AdminError for an empty or unknown name. Disable and
 * enable call replacePasswordHash with the hash just read as the expected old value. If the hash
 * changed in between, the call returns false and the command reports it rather than writing over
 * it.
 */
#include "meterserver/AccountCommands.h"

#include "meterserver/AdminCommands.h"
#include "meterserver/Credentials.h"
#include "meterserver/Storage.h"

#include <QCoreApplication>
#include <QTextStream>

namespace quellit::meterserver {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

Account existing(StorageConnection& db, const QString& name) {
    if (name.isEmpty())
        throw AdminError(tr("--name NAME is needed"));
    auto account = db.accountByName(name);
    if (!account)
        throw AdminError(tr("there is no account %1").arg(name));
    return *account;
}

bool disabled(const Account& a) {
    // The original hash stays unchanged after the first character, so removing the mark would give
    // it back.
    return a.passwordHash.startsWith(DisabledMark);
}

} // namespace

void listAccounts(Storage& storage, const QString& classId, QTextStream& out) {
    auto db = storage.connect();
    std::vector<std::vector<QVariant>> rows;
    // An empty classId lists every account; otherwise a value that wholeNumber rejects throws
    // AdminError before any query runs.
    if (classId.isEmpty()) {
        rows = db->fetch(
            "SELECT suser_id, sb_class_id, suser_name, suser_pass FROM suser_tb ORDER BY suser_id",
            {});
    } else {
        const auto key = wholeNumber(classId);
        if (!key)
            throw AdminError(tr("--class: \"%1\" is not a whole number").arg(classId));
        rows = db->fetch("SELECT suser_id, sb_class_id, suser_name, suser_pass FROM suser_tb "
                         "WHERE sb_class_id = $1 ORDER BY suser_id",
                         {qlonglong(*key)});
    }
    out << tr("id") << '\t' << tr("class") << '\t' << tr("name") << '\t' << tr("state") << '\n';
    for (const auto& r : rows) {
        // The hash itself is never shown.
        const bool off = r[3].toString().startsWith(QLatin1Char(DisabledMark));
        out << r[0].toString() << '\t' << r[1].toString() << '\t' << r[2].toString() << '\t'
            << (off ? tr("disabled") : tr("enabled")) << '\n';
    }
    out.flush();
}

void disableAccount(Storage& storage, const QString& name, QTextStream& out) {
    auto db = storage.connect();
    const Account a = existing(*db, name);
    // Disabling twice is reported rather than treated as an error, so the hash never carries two
    // marks.
    if (disabled(a)) {
        out << tr("account %1 is disabled already").arg(name) << Qt::endl;
        return;
    }
    // The new value is the mark followed by the hash just read, which also serves as the expected
    // old value.
    if (!db->replacePasswordHash(a.id, a.passwordHash, DisabledMark + a.passwordHash))
        throw AdminError(tr("account %1 changed meanwhile; try again").arg(name));
    out << tr("account %1 disabled: it can no longer log in, and its sessions end").arg(name)
        << Qt::endl;
}

void enableAccount(Storage& storage, const QString& name, QTextStream& in, QTextStream& out) {
    auto db = storage.connect();
    const Account a = existing(*db, name);
    if (!disabled(a)) {
        out << tr("account %1 is enabled already").arg(name) << Qt::endl;
        return;
    }
    // Only the first line of in is read; an empty line or the end of input is refused.
    const QString password = in.readLine();
    if (password.isEmpty())
        throw AdminError(tr("enabling needs a new password on standard input (first line)"));
    // The marked hash is replaced by a fresh hash of the new password; the mark is not simply
    // removed.
    if (!db->replacePasswordHash(a.id, a.passwordHash, hashPassword(password)))
        throw AdminError(tr("account %1 changed meanwhile; try again").arg(name));
    out << tr("account %1 enabled with the new password").arg(name) << Qt::endl;
}

void removeAccount(Storage& storage, const QString& name, QTextStream& out) {
    auto db = storage.connect();
    const Account a = existing(*db, name);
    // Removal does not look at the disabled state; an enabled account is deleted just the same.
    db->change("DELETE FROM suser_tb WHERE suser_id = $1", {a.id});
    out << tr("account %1 removed").arg(name) << Qt::endl;
}

} // namespace quellit::meterserver
