#include "meterserver/AdminCommands.h"

#include "meterserver/Schema.h"
#include "meterserver/ServingLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTextStream>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quellit::meterserver {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

void syncPath(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Copies `from` into the new file `to` through SQLite, so whatever state the backup file is in,
// the copy is one consistent database; then checks it whole.
void copyChecked(const QString& from, const QString& to) {
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    const auto close = qScopeGuard([&] {
        sqlite3_close(source);
        sqlite3_close(target);
    });
    const auto refuse = [&](sqlite3* db, const QString& what) {
        return AdminError(tr("%1 cannot be restored: %2: %3")
                              .arg(from, what, QString::fromUtf8(sqlite3_errmsg(db))));
    };
    if (sqlite3_open_v2(QFile::encodeName(from).constData(), &source, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK)
        throw refuse(source, tr("cannot open it"));
    if (sqlite3_open_v2(QFile::encodeName(to).constData(), &target,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        throw refuse(target, to);
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (!backup)
        throw refuse(target, tr("cannot copy it"));
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        throw refuse(target, tr("cannot read it whole"));

    // The copy keeps no log of its own: it is one file when it takes the database's place.
    char* error = nullptr;
    if (sqlite3_exec(target, "PRAGMA journal_mode = DELETE", nullptr, nullptr, &error) !=
        SQLITE_OK) {
        sqlite3_free(error);
        throw refuse(target, tr("cannot prepare the copy"));
    }
    sqlite3_stmt* stmt = nullptr;
    QString verdict;
    if (sqlite3_prepare_v2(target, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW)
            verdict +=
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    if (verdict != QLatin1String("ok"))
        throw AdminError(
            tr("%1 is damaged (%2); nothing was restored").arg(from, verdict.left(200)));
    for (const char* table : {"Sb_Class_Tb", "Sb_Tb", "Sb_Data_Tb", "Suser_Tb", "Gg_Tb"}) {
        const QByteArray sql = QByteArray("SELECT 1 FROM ") + table + " LIMIT 1";
        if (sqlite3_exec(target, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw AdminError(tr("%1 is not a Quellit database (no table %2); nothing was restored")
                                 .arg(from, QLatin1String(table)));
    }
    // Back in the server's own mode, so the first server to open it needs no write to switch.
    if (sqlite3_exec(target, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw refuse(target, tr("cannot prepare the copy"));
}

} // namespace

void restoreDatabase(const QString& backupPath, const QString& dbPath, QTextStream& progress) {
    if (!QFileInfo(backupPath).isFile())
        throw AdminError(tr("backup %1 does not exist").arg(backupPath));
    if (QFileInfo(backupPath).canonicalFilePath() == QFileInfo(dbPath).canonicalFilePath())
        throw AdminError(tr("%1 is the database itself; restore from a backup").arg(backupPath));

    // Held until the new file is in place: no server can start on the old one meanwhile.
    const QByteArray path = QFile::encodeName(dbPath);
    const int held = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    const auto release = qScopeGuard([&] {
        if (held >= 0)
            ::close(held);
    });
    if (held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) != 0)
        throw AdminError(tr("a server is serving %1; stop it first (systemctl stop "
                            "quellit-server) and restore again")
                             .arg(dbPath));
    struct stat old {};
    const bool replacing = held >= 0 && ::fstat(held, &old) == 0;

    const QString part = dbPath + QStringLiteral(".restoring");
    const auto removePart = [&] {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(part + QLatin1String(suffix));
    };
    removePart();
    try {
        copyChecked(backupPath, part);
        // The database's owner stays its owner (a restore run as root must not lock the
        // service out); others get nothing.
        if (replacing && ::geteuid() == 0 &&
            ::chown(QFile::encodeName(part).constData(), old.st_uid, old.st_gid) != 0)
            throw AdminError(tr("cannot give %1 the owner of %2").arg(part, dbPath));
        if (::chmod(QFile::encodeName(part).constData(), 0640) != 0)
            throw AdminError(tr("cannot set the permissions of %1").arg(part));
        syncPath(part);
    } catch (...) {
        removePart();
        throw;
    }
    // A log left from the old file would be replayed into the new one.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QString stale = dbPath + QLatin1String(suffix);
        if (QFile::exists(stale) && !QFile::remove(stale)) {
            removePart();
            throw AdminError(tr("cannot remove %1, which would corrupt the restored database; "
                                "nothing was restored")
                                 .arg(stale));
        }
    }
    if (::rename(QFile::encodeName(part).constData(), path.constData()) != 0) {
        removePart();
        throw AdminError(tr("cannot put the restored database in place of %1").arg(dbPath));
    }
    syncPath(QFileInfo(dbPath).absolutePath());
    progress << tr("restored %1 from %2").arg(dbPath, backupPath) << Qt::endl;
}

} // namespace quellit::meterserver
