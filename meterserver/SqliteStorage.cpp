/*
 * Implements the storage interface on a SQLite file. SqliteStorage creates the schema and the
 * unique reading key, and hands out SqliteConnection objects. Each connection wraps one database
 * handle whose statements are prepared once and kept in a map keyed by their SQL text. Every use
 * of a kept statement goes through Use, which resets it and clears its bindings afterwards, so
 * values bound in one call never reach the next. Client queries take their SQL from QuerySql by
 * Query, bind key values as integers through isKeyParameter() and wholeNumber(), and stream their
 * rows to an AnswerWriter, handing long answers to a helper thread. FileSignal watches the
 * database's folder for other processes' commits, and openStorage() picks SQLite or PostgreSQL by
 * the URL.
 */
#include "meterserver/SqliteStorage.h"

#include "meterserver/PostgresStorage.h"
#include "meterserver/PrivateFile.h"
#include "meterserver/RowHandOff.h"
#include "meterserver/Schema.h"
#include "meterserver/ValueText.h"
#include "protocol/AnswerWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>

#include <sodium.h>
#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <sys/inotify.h>
#include <unistd.h>

namespace quellit::meterserver {

namespace {

// Runs on every createSchema(); because of IF NOT EXISTS it changes nothing in a database that
// already has these tables and indexes.
const char* const SchemaSql = R"(
CREATE TABLE IF NOT EXISTS Sb_Class_Tb (
    Sb_Class_Id INTEGER PRIMARY KEY, Sb_Class_Name TEXT NOT NULL DEFAULT '',
    Sb_City TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS Sb_Tb (
    Sb_Id INTEGER PRIMARY KEY, Sb_Class_Id INTEGER NOT NULL, Sb_Address TEXT, Sb_Name TEXT,
    P_x TEXT, P_y TEXT);
CREATE TABLE IF NOT EXISTS Sb_Data_Tb (
    Sb_Data_Id INTEGER PRIMARY KEY AUTOINCREMENT, Sb_Id INTEGER NOT NULL,
    Ss_Ll REAL, Ss_Ls REAL, Ll_Bfb REAL, Zn_Xs REAL, Xh_Qc REAL, Pl_Sx REAL, Mc_Dl REAL,
    Mc_Kd REAL, Md REAL, Lc REAL, Gbj_Sx REAL, Dbj_Sx REAL, Zx_Lj REAL, Fx_Lj REAL, Z_Lj REAL,
    F_Lj REAL, Sx_Bj TEXT, Xx_Bj TEXT, Kg_Bj TEXT, Sb_Data_Time TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS Suser_Tb (
    Suser_Id INTEGER PRIMARY KEY, Sb_Class_Id INTEGER NOT NULL, Suser_Name TEXT NOT NULL UNIQUE,
    Suser_Pass TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS Gg_Tb (Gg_Id INTEGER PRIMARY KEY, Gg_Text TEXT, Gg_Tag TEXT);
CREATE TABLE IF NOT EXISTS Quellit_Settings (Key TEXT PRIMARY KEY, Value TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS Sb_Data_By_Device ON Sb_Data_Tb (Sb_Id, Sb_Data_Id);
CREATE INDEX IF NOT EXISTS Sb_By_Class_Name ON Sb_Tb (Sb_Class_Id, Sb_Name);
)";

// The column list shared by the queries that return whole readings, in the table's column order;
// READING_COLUMNS_OF_D is the same list with the alias d for joins.
#define READING_COLUMNS                                                                            \
    "Sb_Data_Id, Sb_Id, Ss_Ll, Ss_Ls, Ll_Bfb, Zn_Xs, Xh_Qc, Pl_Sx, Mc_Dl, Mc_Kd, Md, Lc, Gbj_Sx, " \
    "Dbj_Sx, Zx_Lj, Fx_Lj, Z_Lj, F_Lj, Sx_Bj, Xx_Bj, Kg_Bj, Sb_Data_Time"
#define READING_COLUMNS_OF_D                                                                       \
    "d.Sb_Data_Id, d.Sb_Id, d.Ss_Ll, d.Ss_Ls, d.Ll_Bfb, d.Zn_Xs, d.Xh_Qc, d.Pl_Sx, d.Mc_Dl, "      \
    "d.Mc_Kd, d.Md, d.Lc, d.Gbj_Sx, d.Dbj_Sx, d.Zx_Lj, d.Fx_Lj, d.Z_Lj, d.F_Lj, d.Sx_Bj, "         \
    "d.Xx_Bj, d.Kg_Bj, d.Sb_Data_Time"
#define DEVICE_COLUMNS "Sb_Id, Sb_Class_Id, Sb_Address, Sb_Name, P_x, P_y"

// A reading of a device and time that an earlier reading (lower Sb_Data_Id) has already.
#define LATER_COPY                                                                                 \
    "EXISTS (SELECT 1 FROM Sb_Data_Tb e WHERE e.Sb_Id = d.Sb_Id AND "                              \
    "e.Sb_Data_Time = d.Sb_Data_Time AND e.Sb_Data_Id < d.Sb_Data_Id)"

// The unique index replaces the plain one on the same columns that older databases have.
const char* const ReadingKeySql =
    "CREATE UNIQUE INDEX Sb_Data_Once ON Sb_Data_Tb (Sb_Id, Sb_Data_Time); "
    "DROP INDEX IF EXISTS Sb_Data_By_Time;";

// The numbered parameters follow the column order: ?1 is the device, then come the numeric
// columns, the three flag columns and, last, the time. storeReadings() binds by these positions. A
// reading whose device and time are already stored is skipped without an error.
const char* const StoreReadingSql =
    "INSERT INTO Sb_Data_Tb (Sb_Id, Ss_Ll, Ss_Ls, Ll_Bfb, Zn_Xs, Xh_Qc, Pl_Sx, Mc_Dl, Mc_Kd, Md, "
    "Lc, Gbj_Sx, Dbj_Sx, Zx_Lj, Fx_Lj, Z_Lj, F_Lj, Sx_Bj, Xx_Bj, Kg_Bj, Sb_Data_Time) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
    "?21) ON CONFLICT (Sb_Id, Sb_Data_Time) DO NOTHING";

// Indexed by Query. Names of several devices sharing one name resolve to the lowest Sb_Id.
const std::array<const char*, 10> QuerySql = {
    "SELECT Sb_Class_Id, Sb_Class_Name, Sb_City FROM Sb_Class_Tb WHERE Sb_Class_Id = ?1",
    "SELECT " DEVICE_COLUMNS " FROM Sb_Tb WHERE Sb_Class_Id = ?1 ORDER BY Sb_Id",
    "SELECT " READING_COLUMNS " FROM Sb_Data_Tb WHERE Sb_Id = ?1 AND EXISTS (SELECT 1 FROM Sb_Tb "
    "WHERE Sb_Id = ?1 AND Sb_Class_Id = ?2) ORDER BY Sb_Data_Id DESC LIMIT 1",
    "SELECT " DEVICE_COLUMNS " FROM Sb_Tb WHERE Sb_Name = ?1 AND Sb_Class_Id = ?2 ORDER BY Sb_Id",
    // Readings in the table's own order, so rows stream out at once instead of being sorted in a
    // temporary tree first; each row's device is found by its key, which costs less per row than
    // a lookup in a list of the class's devices.
    "SELECT " READING_COLUMNS_OF_D " FROM Sb_Data_Tb d CROSS JOIN Sb_Tb s ON s.Sb_Id = d.Sb_Id "
    "WHERE s.Sb_Class_Id = ?1 ORDER BY d.Sb_Data_Id",
    // One index seek per device for its highest number, rather than reading all its readings.
    "SELECT " READING_COLUMNS
    " FROM Sb_Data_Tb WHERE Sb_Data_Id IN (SELECT (SELECT max(Sb_Data_Id) "
    "FROM Sb_Data_Tb WHERE Sb_Id = d.Sb_Id) FROM Sb_Tb d WHERE d.Sb_Class_Id = ?1) ORDER BY Sb_Id",
    "SELECT Sb_Name FROM Sb_Tb WHERE Sb_Id = ?1 AND Sb_Class_Id = ?2",
    "SELECT " READING_COLUMNS " FROM Sb_Data_Tb WHERE Sb_Id = (SELECT min(Sb_Id) FROM Sb_Tb WHERE "
    "Sb_Class_Id = ?1 AND Sb_Name = ?2) ORDER BY Sb_Data_Id",
    // Time texts sort as dates, so the range keeps to the (Sb_Id, Sb_Data_Time) index.
    "SELECT SUM(Z_Lj) AS Z_Lj, SUM(F_Lj) AS F_Lj FROM Sb_Data_Tb WHERE Sb_Id = (SELECT min(Sb_Id) "
    "FROM Sb_Tb WHERE Sb_Name = ?3 AND Sb_Class_Id = ?4) AND Sb_Data_Time >= ?1 AND Sb_Data_Time "
    "< date(?2, '+1 day')",
    "SELECT Gg_Id, Gg_Text, Gg_Tag FROM Gg_Tb ORDER BY Gg_Id",
};

// Rows of an answer written before its stepping moves to a helper thread: short answers never
// pay for the hand-off.
constexpr int InlineRows = 2000;

// The hash is selected as text; account() turns it back into bytes.
const char* const AccountByNameSql =
    "SELECT Suser_Id, Sb_Class_Id, Suser_Name, Suser_Pass FROM Suser_Tb WHERE Suser_Name = ?1";
const char* const AccountByIdSql =
    "SELECT Suser_Id, Sb_Class_Id, Suser_Name, Suser_Pass FROM Suser_Tb WHERE Suser_Id = ?1";
// A compare-and-set: the row changes only while the stored hash still equals the old one, so of
// two concurrent changes from the same old hash only one succeeds.
const char* const ReplaceHashSql =
    "UPDATE Suser_Tb SET Suser_Pass = ?3 WHERE Suser_Id = ?1 AND Suser_Pass = ?2";

// Owns one prepared statement and finalizes it when destroyed; a failed preparation throws with
// SQLite's message.
class Statement final {
  public:
    // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be kept and reused many
    // times.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr) !=
            SQLITE_OK)
            throw StorageError(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return m_stmt; }

  private:
    sqlite3_stmt* m_stmt = nullptr;
};

// Resets the statement whatever way the use ends, so it can be run again.
class Use final {
  public:
    explicit Use(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    // The reset lets the statement run again. Clearing the bindings makes any parameter that the
    // next use leaves unbound act as NULL instead of keeping an old value.
    ~Use() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

  private:
    sqlite3_stmt* m_stmt;
};

// Opens one database handle without SQLite's own mutex, so each connection may be used by only one
// thread at a time.
class SqliteConnection final : public StorageConnection {
  public:
    explicit SqliteConnection(const QString& path) {
        int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        // A read-only open can still fail on its first read when the WAL index cannot be created;
        // this probe query detects that before falling back.
        if (rc == SQLITE_OK && sqlite3_db_readonly(m_db, "main") == 1 &&
            sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
                SQLITE_OK) {
            // A write-protected file in a write-protected folder: its log index cannot be made,
            // so read it as a file nobody changes.
            sqlite3_close(m_db);
            m_db = nullptr;
            // The immutable URI tells SQLite that the file never changes, so it takes no locks and
            // needs no WAL index. Building a file URL from the absolute path escapes any unusual
            // characters in the path.
            const QByteArray uri =
                QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() +
                "?immutable=1";
            rc = sqlite3_open_v2(uri.constData(), &m_db,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        }
        if (rc != SQLITE_OK) {
            // When the open failed before a handle existed, only the result code has a text;
            // closing a null handle does nothing.
            const QString why = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db))
                                     : QString::fromUtf8(sqlite3_errstr(rc));
            sqlite3_close(m_db);
            m_db = nullptr;
            throw StorageError(
                QCoreApplication::translate("QuellitServer", "cannot open database %1: %2")
                    .arg(path, why)
                    .toStdString());
        }
        // Waits up to 10 s for another connection's lock before a statement fails with
        // SQLITE_BUSY. Extended result codes leave step() unaffected, since it compares only with
        // SQLITE_ROW and SQLITE_DONE.
        sqlite3_busy_timeout(m_db, 10000);
        sqlite3_extended_result_codes(m_db, 1);
        // Mapped reads spare a system call per page on long answers.
        exec("PRAGMA synchronous = NORMAL; PRAGMA mmap_size = 1073741824;");
    }

    ~SqliteConnection() override {
        // The kept statements are finalized first; sqlite3_close refuses to close a handle that
        // still has unfinalized statements.
        m_statements.clear();
        sqlite3_close(m_db);
    }

    // Runs one or more statements that return no rows; any error throws StorageError with SQLite's
    // message.
    void exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string why = error ? error : sqlite3_errmsg(m_db);
            sqlite3_free(error);
            throw StorageError(why);
        }
    }

    void select(Query query, const QStringList& values, protocol::AnswerWriter& out) override {
        // at() throws for a Query outside the table instead of reading past its end.
        sqlite3_stmt* stmt = prepared(QuerySql.at(size_t(query)));
        Use use(stmt);
        // Values bind in order to ?1, ?2 and so on. A key value that is not a whole number binds
        // as NULL, so the query matches no row by it: "12" binds as 12, while "12a" binds as NULL.
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (!isKeyParameter(query, int(i)))
                bindText(stmt, int(i) + 1, values[i]);
            else if (const auto key = wholeNumber(values[i]))
                sqlite3_bind_int64(stmt, int(i) + 1, *key);
            else
                sqlite3_bind_null(stmt, int(i) + 1);
        }

        // The column names come from the statement, so the answer has its header even when no row
        // follows.
        out.beginDataset();
        const int columns = sqlite3_column_count(stmt);
        for (int c = 0; c < columns; ++c)
            out.column(sqlite3_column_name(stmt, c));
        out.beginRows();
        for (int rows = 0; step(stmt);) {
            out.beginRow();
            for (int c = 0; c < columns; ++c)
                appendCell(out, sqlite3_column_value(stmt, c));
            out.endRow();
            // The first InlineRows rows go straight to the writer. From the 2000th row on, the
            // lambda given to handOffRows keeps stepping the same statement, and the break ends
            // this loop.
            if (++rows < InlineRows)
                continue;
            // A long answer: from here on a helper steps while this thread writes.
            handOffRows(
                [&](RowBatch& batch) {
                    while (step(stmt)) {
                        batch.beginRow(columns);
                        for (int c = 0; c < columns; ++c)
                            addCell(batch, sqlite3_column_value(stmt, c));
                        batch.endRow();
                        // Returns true when the batch is full and more rows may follow, and false
                        // once the statement has no more rows.
                        if (batch.full())
                            return true;
                    }
                    return false;
                },
                columns, out);
            break;
        }
        out.endDataset();
    }

    std::optional<Account> accountByName(const QString& name) override {
        return account(AccountByNameSql, [&](sqlite3_stmt* s) { bindText(s, 1, name); });
    }

    std::optional<Account> accountById(qint64 id) override {
        return account(AccountByIdSql, [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, id); });
    }

    bool replacePasswordHash(qint64 id, const QByteArray& oldHash,
                             const QByteArray& newHash) override {
        sqlite3_stmt* stmt = prepared(ReplaceHashSql);
        Use use(stmt);
        sqlite3_bind_int64(stmt, 1, id);
        bindBytes(stmt, 2, oldHash);
        bindBytes(stmt, 3, newHash);
        if (sqlite3_step(stmt) != SQLITE_DONE)
            fail();
        // A change count of 0 means the id is gone or the stored hash is no longer oldHash.
        return sqlite3_changes(m_db) == 1;
    }

    void addAccount(const QString& classId, const QString& name, const QByteArray& hash) override {
        // Uses the cached insert statement; the hash is stored as Latin-1 text.
        insert(QStringLiteral("Suser_Tb"),
               {QStringLiteral("Sb_Class_Id"), QStringLiteral("Suser_Name"),
                QStringLiteral("Suser_Pass")},
               {classId, name, QString::fromLatin1(hash)});
    }

    bool classExists(const QString& classId) override {
        sqlite3_stmt* stmt = prepared("SELECT 1 FROM Sb_Class_Tb WHERE Sb_Class_Id = ?1");
        Use use(stmt);
        bindText(stmt, 1, classId);
        // Reaching a row is the answer; the row's value is never read.
        return step(stmt);
    }

    bool isEmpty() override {
        sqlite3_stmt* stmt =
            prepared("SELECT EXISTS (SELECT 1 FROM Sb_Class_Tb) OR EXISTS (SELECT 1 FROM Sb_Tb) "
                     "OR EXISTS (SELECT 1 FROM Sb_Data_Tb)");
        Use use(stmt);
        if (!step(stmt))
            fail();
        // The EXISTS terms give 1 as soon as any of the three tables has a row, so accounts,
        // announcements and settings alone still count as empty.
        return sqlite3_column_int(stmt, 0) == 0;
    }

    // Autocommit is off inside a transaction, so a connection that a failed use left in the middle
    // of one reports itself unhealthy.
    bool healthy() override { return sqlite3_get_autocommit(m_db) != 0; }

    QByteArray tokenSecret() override {
        // Read first: a read-only database that has a secret must still serve.
        if (const QByteArray stored = storedSecret(); !stored.isEmpty())
            return stored;
        // 32 random bytes from libsodium, stored as 64 hex characters.
        unsigned char fresh[32];
        randombytes_buf(fresh, sizeof fresh);
        const QByteArray freshHex =
            QByteArray(reinterpret_cast<const char*>(fresh), sizeof fresh).toHex();
        {
            // Whoever comes first creates it; every later server reads the same one.
            sqlite3_stmt* stmt = prepared(
                "INSERT OR IGNORE INTO Quellit_Settings (Key, Value) VALUES ('token_secret', ?1)");
            Use use(stmt);
            bindBytes(stmt, 1, freshHex);
            if (sqlite3_step(stmt) != SQLITE_DONE)
                fail();
        }
        // Reads the value again instead of using freshHex: if another server inserted first, OR
        // IGNORE kept that server's secret, and every server must share that one.
        const QByteArray stored = storedSecret();
        // An empty result here means the row is still missing after the insert.
        if (stored.isEmpty())
            fail();
        return stored;
    }

    bool readOnly() override { return sqlite3_db_readonly(m_db, "main") == 1; }

    // IMMEDIATE takes the write lock at once, so a writer waits at begin, up to the busy timeout,
    // instead of failing partway through its changes.
    void begin() override { exec("BEGIN IMMEDIATE"); }
    void commit() override { exec("COMMIT"); }
    // Rolls back only when a transaction is open, so calling it after a failed begin or after a
    // commit does nothing.
    void rollback() override {
        if (!sqlite3_get_autocommit(m_db))
            exec("ROLLBACK");
    }

    void insert(const QString& table, const QStringList& columns,
                const std::vector<QVariant>& values) override {
        // Bulk loads insert the same shape again and again: keep its statement at hand.
        if (table != m_insertTable || columns != m_insertColumns) {
            // Builds SQL of the form "INSERT INTO t (a, b) VALUES (?, ?)". The statement is also
            // kept in m_statements, so returning to an earlier shape reuses the statement prepared
            // for it.
            QByteArray sql = "INSERT INTO " + table.toUtf8() + " (" +
                             columns.join(QStringLiteral(", ")).toUtf8() + ") VALUES (";
            for (qsizetype i = 0; i < columns.size(); ++i)
                sql += i ? ", ?" : "?";
            sql += ")";
            // The pointer refers to a statement owned by m_statements, which keeps it until the
            // connection is destroyed.
            m_insertStatement = prepared(sql.constData());
            m_insertTable = table;
            m_insertColumns = columns;
        }
        sqlite3_stmt* stmt = m_insertStatement;
        Use use(stmt);
        for (size_t i = 0; i < values.size(); ++i)
            bindVariant(stmt, int(i) + 1, values[i]);
        if (sqlite3_step(stmt) != SQLITE_DONE)
            fail();
    }

    // next() fills the row and returns false when no rows are left; the result counts only the
    // rows that were actually new.
    qint64 insertNewReadings(const QStringList& columns,
                             const std::function<bool(std::vector<QVariant>&)>& next) override {
        // Stored once, as live readings are: the unique (Sb_Id, Sb_Data_Time) key decides.
        QByteArray sql =
            "INSERT INTO Sb_Data_Tb (" + columns.join(QStringLiteral(", ")).toUtf8() + ") VALUES (";
        for (qsizetype i = 0; i < columns.size(); ++i)
            sql += i ? ", ?" : "?";
        sql += ") ON CONFLICT (Sb_Id, Sb_Data_Time) DO NOTHING";
        // A local Statement instead of a kept one, because its SQL depends on the columns of this
        // particular load.
        Statement insert(m_db, sql.constData());
        // A bulk load with the default cache writes each index page out many times over.
        exec("PRAGMA cache_size = -262144");
        const auto restore = qScopeGuard(
            [&] { sqlite3_exec(m_db, "PRAGMA cache_size = -2000", nullptr, nullptr, nullptr); });
        std::vector<QVariant> row;
        qint64 inserted = 0;
        while (next(row)) {
            // The Use ends each iteration before next() refills the row, so the texts that
            // bindStatic bound without a copy stay valid until the statement is reset.
            Use use(insert.get());
            for (size_t i = 0; i < row.size(); ++i)
                bindStatic(insert.get(), int(i) + 1, row[i]);
            if (sqlite3_step(insert.get()) != SQLITE_DONE)
                fail();
            // sqlite3_changes is 0 for a row skipped by ON CONFLICT, so only new readings are
            // counted.
            inserted += sqlite3_changes(m_db);
        }
        return inserted;
    }

    void readRows(const QString& table, const QStringList& columns,
                  const std::function<void(const std::vector<QVariant>&)>& row) override {
        // Rows come in rowid order, so a copy made from them keeps the source table's order.
        const QByteArray sql = "SELECT " + columns.join(QStringLiteral(", ")).toUtf8() + " FROM " +
                               table.toUtf8() + " ORDER BY rowid";
        Statement stmt(m_db, sql.constData());
        // The same vector is reused for every row, so the callback must copy whatever it keeps.
        std::vector<QVariant> values(size_t(columns.size()));
        while (step(stmt.get())) {
            for (int c = 0; c < int(values.size()); ++c) {
                switch (sqlite3_column_type(stmt.get(), c)) {
                case SQLITE_NULL:
                    values[size_t(c)] = QVariant();
                    break;
                case SQLITE_INTEGER:
                    values[size_t(c)] = qlonglong(sqlite3_column_int64(stmt.get(), c));
                    break;
                case SQLITE_FLOAT:
                    values[size_t(c)] = sqlite3_column_double(stmt.get(), c);
                    break;
                default:
                    values[size_t(c)] = columnText(stmt.get(), c);
                }
            }
            row(values);
        }
    }

    qint64 rowCount(const QString& table) override {
        const QByteArray sql = "SELECT count(*) FROM " + table.toUtf8();
        Statement stmt(m_db, sql.constData());
        // count(*) always yields one row, so having no row at all means the step failed.
        if (!step(stmt.get()))
            fail();
        return sqlite3_column_int64(stmt.get(), 0);
    }

    void storeSetting(const QString& key, const QString& value) override {
        // An upsert: a new key is inserted, and an existing key gets the new value.
        sqlite3_stmt* stmt = prepared("INSERT INTO Quellit_Settings (Key, Value) VALUES (?1, ?2) "
                                      "ON CONFLICT (Key) DO UPDATE SET Value = excluded.Value");
        Use use(stmt);
        bindText(stmt, 1, key);
        bindText(stmt, 2, value);
        if (sqlite3_step(stmt) != SQLITE_DONE)
            fail();
    }

    // DEFERRED takes no lock until the first read; from then on the snapshot holds until commit.
    void beginReading() override { exec("BEGIN DEFERRED"); }
    // A plain BEGIN is also deferred; here it runs through a kept statement instead of exec().
    void beginReads() override { runPrepared("BEGIN"); }
    // Commits only when a transaction is open, so a call without a matching beginReads() does
    // nothing.
    void endReads() override {
        if (!sqlite3_get_autocommit(m_db))
            runPrepared("COMMIT");
    }

    std::vector<std::vector<QVariant>> fetch(const char* sql,
                                             const std::vector<QVariant>& values) override {
        sqlite3_stmt* stmt = bound(sql, values);
        Use use(stmt);
        std::vector<std::vector<QVariant>> rows;
        const int columns = sqlite3_column_count(stmt);
        while (step(stmt)) {
            // Each row has as many cells as the statement has columns, and SQLite's storage class
            // of each cell decides the QVariant type.
            std::vector<QVariant>& row = rows.emplace_back(size_t(columns));
            for (int c = 0; c < columns; ++c)
                row[size_t(c)] = columnVariant(stmt, c);
        }
        return rows;
    }

    qint64 change(const char* sql, const std::vector<QVariant>& values) override {
        sqlite3_stmt* stmt = bound(sql, values);
        Use use(stmt);
        while (step(stmt)) {
        }
        return sqlite3_changes64(m_db);
    }

    qint64 storeReadings(std::span<const ReadingRow> rows) override {
        // Runs once per connection: the first batch raises the cache size and the checkpoint
        // threshold, and both stay for the life of the connection.
        if (!m_takesLiveReadings) {
            // Readings of many devices touch a page of each index per device in every batch:
            // those pages stay in the cache, and the WAL is copied back every few batches
            // instead of after each, which would write every such page twice a batch.
            exec("PRAGMA cache_size = -65536; PRAGMA wal_autocheckpoint = 16384");
            m_takesLiveReadings = true;
        }
        sqlite3_stmt* stmt = prepared(StoreReadingSql);
        qint64 stored = 0;
        for (const ReadingRow& row : rows) {
            // Each row's Use clears the bindings, so a number missing from a row stays NULL
            // instead of keeping the previous row's value.
            Use use(stmt);
            sqlite3_bind_int64(stmt, 1, row.device);
            // Parameter 1 is the device; the numbers start at parameter 2, followed by the flags
            // and then the time, matching StoreReadingSql.
            for (int i = 0; i < ReadingRow::Numbers; ++i) {
                if (row.hasNumber(i))
                    sqlite3_bind_double(stmt, i + 2, row.numbers[size_t(i)]);
            }
            for (int i = 0; i < ReadingRow::Flags; ++i) {
                // Flags are texts, as an import stores them.
                if (const int flag = row.flags[size_t(i)]; flag >= 0)
                    sqlite3_bind_text(stmt, i + 2 + ReadingRow::Numbers, flag ? "1" : "0", 1,
                                      SQLITE_STATIC);
            }
            sqlite3_bind_text(stmt, 2 + ReadingRow::Numbers + ReadingRow::Flags, row.time.data(),
                              ReadingRow::TimeLength, SQLITE_STATIC);
            if (sqlite3_step(stmt) != SQLITE_DONE)
                fail();
            // Adds 0 for a device and time that are already stored, so the result is the number of
            // readings newly stored.
            stored += sqlite3_changes(m_db);
        }
        return stored;
    }

    bool deviceExists(qint64 id) override {
        sqlite3_stmt* stmt = prepared("SELECT 1 FROM Sb_Tb WHERE Sb_Id = ?1");
        Use use(stmt);
        sqlite3_bind_int64(stmt, 1, id);
        return step(stmt);
    }

    // Makes the (Sb_Id, Sb_Data_Time) key unique after moving duplicate readings aside. Returns a
    // notice when any readings were moved, and an empty text otherwise.
    QString addReadingKey() {
        const auto indexed = [this] {
            return count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                         "name = 'Sb_Data_Once'") > 0;
        };
        // This quick check outside a transaction avoids taking the write lock on every start once
        // the index exists.
        if (indexed())
            return {};
        // Holding the write lock makes the recheck, the move and the index creation a single step
        // that no other server can interleave with.
        exec("BEGIN IMMEDIATE");
        try {
            qint64 moved = 0;
            if (!indexed()) { // another server may have been quicker
                // Example: readings 10 and 14 of device 5 have the same time. Reading 14 is a
                // later copy and is moved, reading 10 stays, and the unique index can then be
                // created.
                moved = count("SELECT count(*) FROM Sb_Data_Tb d WHERE " LATER_COPY);
                // WHERE 0 copies the columns without any rows. The table is kept if it already
                // exists, so a later run adds more duplicates to it.
                if (moved > 0)
                    exec("CREATE TABLE IF NOT EXISTS Sb_Data_Tb_Duplicates AS "
                         "SELECT * FROM Sb_Data_Tb WHERE 0; "
                         "INSERT INTO Sb_Data_Tb_Duplicates "
                         "SELECT * FROM Sb_Data_Tb d WHERE " LATER_COPY "; "
                         "DELETE FROM Sb_Data_Tb AS d WHERE " LATER_COPY ";");
                exec(ReadingKeySql);
            }
            exec("COMMIT");
            return moved ? QCoreApplication::translate(
                               "QuellitServer",
                               "%1 readings were stored more than once; the first copy of each "
                               "stays, the others are now in Sb_Data_Tb_Duplicates")
                               .arg(moved)
                         : QString();
        } catch (...) {
            // Any failure undoes the whole move, so no reading is lost between the two tables.
            rollback();
            throw;
        }
    }

  private:
    // "$1" is a named parameter to SQLite; binding by name keeps the numbers right however
    // often and in whatever order they appear.
    sqlite3_stmt* bound(const char* sql, const std::vector<QVariant>& values) {
        // Each value i binds to the parameter named $(i + 1) wherever it appears. Values whose
        // name is not in the SQL get index 0 and are skipped, so callers may pass more values than
        // a statement uses.
        sqlite3_stmt* stmt = prepared(sql);
        for (size_t i = 0; i < values.size(); ++i) {
            const QByteArray name = '$' + QByteArray::number(qulonglong(i + 1));
            if (const int index = sqlite3_bind_parameter_index(stmt, name.constData()))
                bindVariant(stmt, index, values[i]);
        }
        return stmt;
    }

    static QVariant columnVariant(sqlite3_stmt* stmt, int c) {
        switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_NULL:
            return QVariant();
        case SQLITE_INTEGER:
            return qlonglong(sqlite3_column_int64(stmt, c));
        case SQLITE_FLOAT:
            return sqlite3_column_double(stmt, c);
        default:
            return columnText(stmt, c);
        }
    }

    qint64 count(const char* sql) {
        Statement stmt(m_db, sql);
        // A query that returns no row gives 0.
        return step(stmt.get()) ? sqlite3_column_int64(stmt.get(), 0) : 0;
    }

    // Throws with the connection's latest error message.
    [[noreturn]] void fail() { throw StorageError(sqlite3_errmsg(m_db)); }

    QByteArray storedSecret() {
        sqlite3_stmt* stmt =
            prepared("SELECT Value FROM Quellit_Settings WHERE Key = 'token_secret'");
        Use use(stmt);
        if (!step(stmt))
            return {};
        // The secret is stored as hex and returned as raw bytes.
        return QByteArray::fromHex(
            QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                       sqlite3_column_bytes(stmt, 0)));
    }

    // A statement without rows, kept prepared: these run many times a second.
    void runPrepared(const char* sql) {
        sqlite3_stmt* stmt = prepared(sql);
        const Use use(stmt);
        // A failing step throws, and the Use resets the statement in either case.
        step(stmt);
    }

    // Returns true for a row and false when done; any other result, such as SQLITE_BUSY after the
    // timeout, throws.
    bool step(sqlite3_stmt* stmt) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }

    // Prepares a SQL text on its first use and reuses the statement after that. The map keys are
    // copies, so SQL texts that were built at run time may go out of scope.
    sqlite3_stmt* prepared(const char* sql) {
        auto found = m_statements.find(sql);
        if (found == m_statements.end())
            found = m_statements.emplace(sql, std::make_unique<Statement>(m_db, sql)).first;
        return found->second->get();
    }

    static void bindText(sqlite3_stmt* stmt, int index, const QString& value) {
        bindBytes(stmt, index, value.toUtf8());
    }

    static void bindBytes(sqlite3_stmt* stmt, int index, const QByteArray& utf8) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the temporary returned by toUtf8() may
        // be destroyed right after the call.
        sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }

    // Texts bound without a copy: the caller keeps `value` until the statement is reset.
    static void bindStatic(sqlite3_stmt* stmt, int index, const QVariant& value) {
        // Only byte arrays skip the copy; every other type goes through bindVariant.
        if (value.typeId() != QMetaType::QByteArray)
            return bindVariant(stmt, index, value);
        const QByteArray& text = *static_cast<const QByteArray*>(value.constData());
        sqlite3_bind_text(stmt, index, text.constData(), int(text.size()), SQLITE_STATIC);
    }

    // Bool binds as 0 or 1; any type not listed binds as its string form.
    static void bindVariant(sqlite3_stmt* stmt, int index, const QVariant& value) {
        if (value.isNull()) {
            sqlite3_bind_null(stmt, index);
            return;
        }
        switch (value.typeId()) {
        case QMetaType::Double:
            sqlite3_bind_double(stmt, index, value.toDouble());
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Bool:
            sqlite3_bind_int64(stmt, index, value.toLongLong());
            break;
        case QMetaType::QByteArray: // UTF-8 text already
            bindBytes(stmt, index, value.toByteArray());
            break;
        default:
            bindText(stmt, index, value.toString());
        }
    }

    // A cell is read through its value: one call into the statement per cell instead of two or
    // three, each of which takes and leaves the connection's lock. The value is unprotected,
    // which is sound here: one thread at a time uses a connection.
    static void appendCell(protocol::AnswerWriter& out, sqlite3_value* value) {
        switch (sqlite3_value_type(value)) {
        case SQLITE_NULL:
            out.nullCell();
            break;
        case SQLITE_INTEGER:
            appendInteger(out, sqlite3_value_int64(value));
            break;
        case SQLITE_FLOAT:
            appendReal(out, sqlite3_value_double(value));
            break;
        default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            out.cell(QByteArrayView(text, sqlite3_value_bytes(value)));
        }
        }
    }

    // The same type dispatch as appendCell, but into a batch for the helper thread.
    static void addCell(RowBatch& batch, sqlite3_value* value) {
        switch (sqlite3_value_type(value)) {
        case SQLITE_NULL:
            batch.addNull();
            break;
        case SQLITE_INTEGER:
            batch.addInteger(sqlite3_value_int64(value));
            break;
        case SQLITE_FLOAT:
            batch.addReal(sqlite3_value_double(value));
            break;
        default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            batch.addText(text, sqlite3_value_bytes(value));
        }
        }
    }

    template <typename Bind> std::optional<Account> account(const char* sql, Bind bind) {
        sqlite3_stmt* stmt = prepared(sql);
        Use use(stmt);
        bind(stmt);
        // No row means there is no such account.
        if (!step(stmt))
            return std::nullopt;
        Account a;
        a.id = sqlite3_column_int64(stmt, 0);
        a.classId = columnText(stmt, 1);
        a.name = columnText(stmt, 2);
        // Latin-1 turns each character of the hash text back into one byte.
        a.passwordHash = columnText(stmt, 3).toLatin1();
        return a;
    }

    static QString columnText(sqlite3_stmt* stmt, int column) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        // A NULL column gives a null pointer with length 0, which becomes an empty string.
        return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
    }

    sqlite3* m_db = nullptr;
    bool m_takesLiveReadings = false;
    // The table that m_insertStatement was built for; m_insertColumns holds its columns.
    QString m_insertTable;
    QStringList m_insertColumns;
    sqlite3_stmt* m_insertStatement = nullptr;
    // Keyed by SQL text: the texts are constants, or built the same way for the same columns.
    std::map<std::string, std::unique_ptr<Statement>> m_statements;
};

} // namespace

// Tells, for each Query, which positions in the values are integer keys; all other values bind as
// text. For example, for PeriodSums only the fourth value binds as a number.
bool isKeyParameter(Query query, int position) {
    switch (query) {
    case Query::LatestReading:
    case Query::DeviceName:
        return position <= 1;
    case Query::DevicesByName:
        return position == 1;
    case Query::PeriodSums:
        return position == 3;
    case Query::Announcements:
        return false;
    default:
        return position == 0;
    }
}

// Accepts an optional leading '-' followed by 1 to 18 digits: "-42" gives -42, while "", "-",
// "+5", "4.0" and any 19-digit text give no value. The 18-digit limit keeps value * 10 + digit
// below the qint64 maximum.
std::optional<qint64> wholeNumber(QStringView text) {
    // By hand: this runs for every key of every call, a regular expression is too slow here.
    const qsizetype start = text.startsWith(u'-') ? 1 : 0;
    const qsizetype digits = text.size() - start;
    if (digits < 1 || digits > 18)
        return std::nullopt;
    qint64 value = 0;
    for (qsizetype i = start; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return start ? -value : value;
}

SqliteStorage::SqliteStorage(QString path) : m_path(std::move(path)) {
    // Allocation statistics take a process-wide lock on every allocation, which the threads of
    // one server would queue on; nothing here reads them. Only possible before SQLite starts.
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    Q_UNUSED(configured);
}

void SqliteStorage::createSchema() {
    // SQLite gives its log files the database file's mode, so this one decides for all three.
    if (!QFileInfo::exists(m_path))
        createPrivateFile(m_path, DatabaseFileMode);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The guard closes the handle on every path, including a failed open, where SQLite may still
    // return a handle that holds the error.
    const auto close = qScopeGuard([&] { sqlite3_close(db); });
    if (rc != SQLITE_OK)
        throw StorageError(
            QCoreApplication::translate("QuellitServer", "cannot create database %1: %2")
                .arg(m_path, QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)))
                .toStdString());
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    // WAL mode is stored in the file itself, so every later connection uses it.
    if (sqlite3_exec(db, "PRAGMA journal_mode = WAL;", nullptr, nullptr, &error) != SQLITE_OK ||
        sqlite3_exec(db, SchemaSql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw StorageError(why);
    }
    // A separate SqliteConnection adds the unique key; its notice is discarded here.
    addReadingKey();
}

QString SqliteStorage::addReadingKey() {
    return SqliteConnection(m_path).addReadingKey();
}

std::unique_ptr<StorageConnection> SqliteStorage::connect() {
    // Connections open without SQLITE_OPEN_CREATE, so a missing file would fail in any case; this
    // check gives a message that names the init command.
    if (!QFileInfo::exists(m_path))
        throw StorageError(QCoreApplication::translate(
                               "QuellitServer",
                               "database %1 does not exist; create it with: QuellitServer init "
                               "--db %1")
                               .arg(m_path)
                               .toStdString());
    return std::make_unique<SqliteConnection>(m_path);
}

namespace {

// Every commit of another process writes the database's log (or, without one, the file itself):
// the folder's notifications say when to look again.
class FileSignal final : public AccountSignal {
  public:
    // The folder is watched rather than the file, because SQLite's WAL and shared-memory files are
    // created, written and removed next to the database.
    explicit FileSignal(const QString& path) {
        const QFileInfo info(path);
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0 ||
            ::inotify_add_watch(m_fd, QFile::encodeName(info.absolutePath()).constData(),
                                IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) {
            // errno is read before close() can change it.
            const std::string why = std::strerror(errno);
            if (m_fd >= 0)
                ::close(m_fd);
            throw StorageError(why);
        }
    }
    ~FileSignal() override { ::close(m_fd); }
    int descriptor() const override { return m_fd; }
    void drain() override {
        alignas(inotify_event) char buffer[4096];
        // The descriptor is non-blocking, so the loop ends once no events are left. The events
        // themselves are discarded; only the wake-up matters.
        while (::read(m_fd, buffer, sizeof buffer) > 0) {
        }
    }

  private:
    int m_fd = -1;
};

} // namespace

std::unique_ptr<AccountSignal> SqliteStorage::watchAccounts() {
    // Each call creates a new inotify descriptor.
    return std::make_unique<FileSignal>(m_path);
}

std::unique_ptr<Storage> openStorage(const QString& file, const QString& url,
                                     const QByteArray& password) {
    // An empty URL selects the SQLite file; otherwise only the two PostgreSQL schemes are
    // accepted, and anything else throws.
    if (url.isEmpty())
        return std::make_unique<SqliteStorage>(file);
    if (url.startsWith(QLatin1String("postgresql://")) ||
        url.startsWith(QLatin1String("postgres://")))
        return std::make_unique<PostgresStorage>(url, password);
    throw std::runtime_error(
        QCoreApplication::translate("QuellitServer",
                                    "unknown database URL %1; use --db FILE (SQLite) or "
                                    "--database postgresql://...")
            .arg(url)
            .toStdString());
}

} // namespace quellit::meterserver
