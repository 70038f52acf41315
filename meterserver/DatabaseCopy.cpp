#include "meterserver/AdminCommands.h"
#include "meterserver/PrivateFile.h"

#include "meterserver/Schema.h"
#include "meterserver/Storage.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QTextStream>

#include <sqlite3.h>

namespace quellit::meterserver {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

struct Table {
    QString name;
    QStringList columns;
};

QList<Table> dataTables() {
    return {{QStringLiteral("Sb_Class_Tb"), schema::ClassColumns},
            {QStringLiteral("Sb_Tb"), schema::DeviceColumns},
            {QStringLiteral("Sb_Data_Tb"), schema::ReadingColumns},
            {QStringLiteral("Suser_Tb"), schema::AccountColumns},
            {QStringLiteral("Gg_Tb"), schema::AnnouncementColumns}};
}

constexpr qint64 ProgressEvery = 100000;

} // namespace

void migrateDatabase(Storage& from, Storage& to, QTextStream& progress) {
    auto source = from.connect();
    // The target keeps each reading of a device and time once; so must the rows it gets.
    if (const QString note = from.addReadingKey(); !note.isEmpty())
        progress << note << Qt::endl;
    to.createSchema();
    auto target = to.connect();
    for (const Table& t : dataTables()) {
        const qint64 held = target->rowCount(t.name);
        if (held > 0)
            throw AdminError(tr("%1 is not empty (%2 holds %3 rows); migrate only into an empty "
                                "database")
                                 .arg(to.describe(), t.name)
                                 .arg(held));
    }

    // Read before the snapshot: a source without a secret yet gets one, which is a write.
    const QByteArray secret = source->tokenSecret();
    source->beginReading();
    const auto endReading = qScopeGuard([&] { source->rollback(); });
    target->begin();
    try {
        for (const Table& t : dataTables()) {
            const qint64 total = source->rowCount(t.name);
            progress << tr("%1: copying %2 rows").arg(t.name).arg(total) << Qt::endl;
            // The source is read whole into the target's bulk load, one row at a time.
            std::vector<std::vector<QVariant>> batch;
            qint64 copied = 0;
            const auto load = [&] {
                size_t at = 0;
                target->insertMany(t.name, t.columns, [&](std::vector<QVariant>& row) {
                    if (at == batch.size())
                        return false;
                    row = std::move(batch[at++]);
                    return true;
                });
                copied += qint64(batch.size());
                batch.clear();
                if (total >= ProgressEvery)
                    progress << tr("%1: %2 of %3 rows").arg(t.name).arg(copied).arg(total)
                             << Qt::endl;
            };
            source->readRows(t.name, t.columns, [&](const std::vector<QVariant>& row) {
                batch.push_back(row);
                if (qint64(batch.size()) == ProgressEvery)
                    load();
            });
            if (!batch.empty())
                load();
            const qint64 arrived = target->rowCount(t.name);
            if (arrived != total)
                throw AdminError(tr("%1: %2 rows in the source but %3 arrived; nothing was "
                                    "migrated")
                                     .arg(t.name)
                                     .arg(total)
                                     .arg(arrived));
        }
        // Sessions issued before the move stay valid after it.
        target->storeSetting(QStringLiteral("token_secret"), QString::fromLatin1(secret.toHex()));
        target->commit();
    } catch (...) {
        target->rollback();
        throw;
    }
    // Tidied now rather than whenever the database next gets round to it, in the middle of the
    // operators' work; the copy itself is done either way.
    try {
        target->tidyAfterBulkLoad();
    } catch (const StorageError& e) {
        progress
            << tr("the copy is done, but tidying it failed: %1").arg(QString::fromUtf8(e.what()))
            << Qt::endl;
    }
    progress << tr("migrated %1 into %2").arg(from.describe(), to.describe()) << Qt::endl;
}

void backupDatabase(const QString& from, const QString& to, QTextStream& progress) {
    if (!QFile::exists(from))
        throw AdminError(tr("database %1 does not exist").arg(from));
    if (QFile::exists(to))
        throw AdminError(tr("%1 exists already; back up into a new file").arg(to));
    const QString part = to + QStringLiteral(".part");
    QFile::remove(part);
    // Made before SQLite opens it, so the copy of hashes and secret is never readable by others.
    if (!createPrivateFile(part, BackupFileMode))
        throw AdminError(tr("backup failed: cannot create %1").arg(part));

    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    const auto close = qScopeGuard([&] {
        sqlite3_close(source);
        sqlite3_close(target);
    });
    const auto failed = [&](sqlite3* db, const QString& what) {
        QFile::remove(part);
        return AdminError(
            tr("backup failed: %1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))));
    };
    if (sqlite3_open_v2(QFile::encodeName(from).constData(), &source, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK)
        throw failed(source, from);
    sqlite3_busy_timeout(source, 10000);
    if (sqlite3_open_v2(QFile::encodeName(part).constData(), &target,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        throw failed(target, part);

    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (!backup)
        throw failed(target, part);
    // All pages in one step: one read transaction, so the copy is one consistent state while
    // the server goes on writing (WAL readers do not hold writers up).
    int rc = SQLITE_OK;
    do {
        rc = sqlite3_backup_step(backup, -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            sqlite3_sleep(100);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    const int pages = sqlite3_backup_pagecount(backup);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        throw failed(target, from);
    sqlite3_close(target);
    target = nullptr;
    if (!QFile::rename(part, to)) {
        QFile::remove(part);
        throw AdminError(tr("backup failed: cannot rename %1 to %2").arg(part, to));
    }
    progress << tr("backed up %1 into %2 (%3 pages)").arg(from, to).arg(pages) << Qt::endl;
}

} // namespace quellit::meterserver
