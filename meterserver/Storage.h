#pragma once

#include "meterserver/ReadingRow.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace quellit::protocol {
class AnswerWriter;
}

namespace quellit::meterserver {

// A failure of the database itself (locked, disk full, broken file). Its text names the cause.
class StorageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The server's own queries. Each has fixed SQL per back end with bound values; the statements a
// client sends are only ever mapped onto these.
enum class Query {
    ClassRecord,         // class
    ClassDevices,        // class
    LatestReading,       // device key, class
    DevicesByName,       // name, class
    ClassReadings,       // class
    LatestClassReadings, // class
    DeviceName,          // device key, class
    DeviceReadings,      // class, name
    PeriodSums,          // first day, last day, name, class
    Announcements,       // -
};

// Parameters compared with integer keys (0-based positions in the values of `query`). Both back
// ends take such a value only when it is a whole number ("01" is 1) and otherwise match nothing,
// instead of each converting by its own rules.
bool isKeyParameter(Query query, int position);
std::optional<qint64> wholeNumber(QStringView text);

struct Account {
    qint64 id = 0;
    QString classId;
    QString name;
    QByteArray passwordHash;
};

// One of several short queries run together, answered into its own writer.
struct BatchedQuery {
    Query query;
    const QStringList* values;
    protocol::AnswerWriter* out;
    QString failure; // the database's text when this query failed; its answer is then unusable
};

// One database connection, used by one thread at a time.
class StorageConnection {
  public:
    virtual ~StorageConnection() = default;

    // Writes the result as one dataset (columns, then rows) into the answer.
    virtual void select(Query query, const QStringList& values, protocol::AnswerWriter& out) = 0;
    // The same for several queries, in one round trip where the back end can; a query's failure
    // stays with it. Throws StorageError when the connection itself failed.
    virtual void selectBatch(std::vector<BatchedQuery>& batch) {
        for (BatchedQuery& q : batch) {
            try {
                select(q.query, *q.values, *q.out);
            } catch (const StorageError& e) {
                q.failure = QString::fromUtf8(e.what());
            }
        }
    }

    virtual std::optional<Account> accountByName(const QString& name) = 0;
    virtual std::optional<Account> accountById(qint64 id) = 0;
    // Replaces the hash only while it is still oldHash; true when the row changed.
    virtual bool replacePasswordHash(qint64 id, const QByteArray& oldHash,
                                     const QByteArray& newHash) = 0;
    virtual void addAccount(const QString& classId, const QString& name,
                            const QByteArray& hash) = 0;
    virtual bool classExists(const QString& classId) = 0;
    virtual bool isEmpty() = 0; // no classes, devices or readings
    // False when the connection may not be handed out again (lost, or left inside a
    // transaction); it then gets dropped and replaced.
    virtual bool healthy() = 0;
    // True when the connection to the database itself is gone (not only left mid-transaction).
    virtual bool lost() { return false; }

    // The HMAC secret for session tokens; created once, shared by every server on the database.
    virtual QByteArray tokenSecret() = 0;
    // True when the database takes no changes (a read-only file or server): reads still work.
    virtual bool readOnly() { return false; }

    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Inserts one row; columns are checked against the schema by the caller.
    virtual void insert(const QString& table, const QStringList& columns,
                        const std::vector<QVariant>& values) = 0;
    // Inserts the rows that `next` fills until it returns false; back ends with a faster path
    // for bulk loads take it.
    virtual void insertMany(const QString& table, const QStringList& columns,
                            const std::function<bool(std::vector<QVariant>&)>& next) {
        std::vector<QVariant> row;
        while (next(row))
            insert(table, columns, row);
    }
    // Inserts the readings that `next` fills, leaving out each whose device and time are stored
    // already (a reading is stored once); the number inserted. Runs in the caller's transaction.
    virtual qint64 insertNewReadings(const QStringList& columns,
                                     const std::function<bool(std::vector<QVariant>&)>& next) {
        Q_UNUSED(columns);
        Q_UNUSED(next);
        throw StorageError("this database cannot take readings");
    }
    // Every row of a table in key order: integers, reals and texts as stored, nulls as null.
    virtual void readRows(const QString& table, const QStringList& columns,
                          const std::function<void(const std::vector<QVariant>&)>& row) = 0;
    virtual qint64 rowCount(const QString& table) = 0;
    virtual void storeSetting(const QString& key, const QString& value) = 0;
    // After a bulk load: what the back end would otherwise do on its own later, while serving
    // (PostgreSQL: vacuum, so reads need not mark every row, and the planner's statistics).
    virtual void tidyAfterBulkLoad() {}
    // A transaction that only reads, so a copy sees one state of a database that stays in use.
    virtual void beginReading() { begin(); }
    // Short reads asked close together share one read transaction, so that the back end's locks
    // are taken once for all of them; healthy() is false until endReads(). Nothing where a
    // transaction would only add round trips.
    virtual void beginReads() {}
    virtual void endReads() {}
    // Administration: fixed SQL that both back ends read alike (unquoted names, parameters
    // $1, $2, ... bound from `values`). Rows come with integers, reals and texts as stored.
    virtual std::vector<std::vector<QVariant>> fetch(const char* sql,
                                                     const std::vector<QVariant>& values) {
        Q_UNUSED(sql);
        Q_UNUSED(values);
        throw StorageError("this database cannot be administered");
    }
    // A change of the same kind; the number of rows it touched.
    virtual qint64 change(const char* sql, const std::vector<QVariant>& values) {
        Q_UNUSED(sql);
        Q_UNUSED(values);
        throw StorageError("this database cannot be administered");
    }

    // Live readings. A row whose device and time are stored already is left out; returns how
    // many were stored. Runs in the caller's transaction.
    virtual qint64 storeReadings(std::span<const ReadingRow> rows) {
        Q_UNUSED(rows);
        throw StorageError("this database takes no live readings");
    }
    virtual bool deviceExists(qint64 id) {
        Q_UNUSED(id);
        throw StorageError("this database takes no live readings");
    }
};

// Tells that accounts may have changed, by another server or an administrator: its descriptor
// becomes readable, and drain() takes what made it so. Used by one thread.
class AccountSignal {
  public:
    virtual ~AccountSignal() = default;
    virtual int descriptor() const = 0;
    virtual void drain() = 0; // throws StorageError when the signal itself broke
};

// A configured back end; every connect() opens a new connection (the pool keeps those calls
// borrow; administration commands open their own).
class Storage {
  public:
    virtual ~Storage() = default;
    virtual void createSchema() = 0; // idempotent: existing tables and rows stay
    // Makes a reading of one device and time unique (createSchema does it too). Readings that an
    // older database holds more than once keep their first copy in Sb_Data_Tb; the others move
    // to Sb_Data_Tb_Duplicates. Returns a note for the log when any moved.
    virtual QString addReadingKey() { return {}; }
    virtual std::unique_ptr<StorageConnection> connect() = 0;
    virtual QString describe() const = 0;
    virtual QString initCommand() const = 0; // the command that creates the tables
    // True where a query costs a round trip to a database server, which short queries of
    // several clients then share.
    virtual bool sharesRoundTrips() const { return false; }
    // Throws StorageError when changes cannot be watched.
    virtual std::unique_ptr<AccountSignal> watchAccounts() {
        throw StorageError("this database cannot report changes of accounts");
    }
};

// "--db FILE" gives SQLite; "--database URL" names another back end. Throws std::runtime_error
// with a text for the administrator when the location cannot be used.
std::unique_ptr<Storage> openStorage(const QString& file, const QString& url,
                                     const QByteArray& password = {});

} // namespace quellit::meterserver
