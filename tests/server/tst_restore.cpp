// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "tests/server/RpcLine.h"
#include "tests/support/TestServer.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

// Restoring a SQLite backup in place of a database, as an administrator would after a crash.
class TestRestore final : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void restoreAfterACrashGivesExactlyTheBackup();
    void refusals_data();
    void refusals();
    void refusedWhileServed();

  private:
    // Runs a server command in-process and returns its exit code. When err is given, it receives
    // the command's error text.
    int run(const QStringList& args, QString* err = nullptr) {
        return TestServer::runServerCommand(args, {}, nullptr, err);
    }
    QString path(const QString& name) const { return m_dir->filePath(name); }
    qint64 readings(const QString& db);
    void addReadings(const QString& db, int count, bool keepLog);

    // Each test gets a fresh temporary folder in init(); cleanup() deletes it along with every
    // file made there.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_db;
    QString m_backup;
};

// Each test starts with one class, one device and 600 readings, plus a backup of exactly that
// state.
void TestRestore::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_db = path("quellit.db");
    m_backup = path("backup.db");
    QCOMPARE(run({"init", "--db", m_db}), 0);
    QCOMPARE(run({"class", "add", "--db", m_db, "--name", "a"}), 0);
    QCOMPARE(run({"device", "add", "--db", m_db, "--class", "1", "--name", "x"}), 0);
    addReadings(m_db, 600, false);
    QCOMPARE(run({"backup", "--db", m_db, "--to", m_backup}), 0);
}

void TestRestore::cleanup() {
    m_dir.reset();
}

// Returns the row count of Sb_Data_Tb, or -1 when the file cannot be opened or counted. It returns
// -2 when integrity_check does not answer "ok", even if the count succeeded.
qint64 TestRestore::readings(const QString& db) {
    qint64 n = -1;
    {
        // The inner block destroys the connection and its queries before removeDatabase. Without
        // it, Qt would remove a connection still in use.
        QSqlDatabase sql = QSqlDatabase::addDatabase("QSQLITE", "count");
        sql.setDatabaseName(db);
        QSqlQuery q(sql);
        if (sql.open() && q.exec("SELECT count(*) FROM Sb_Data_Tb") && q.next())
            n = q.value(0).toLongLong();
        QSqlQuery check(sql);
        if (!check.exec("PRAGMA integrity_check") || !check.next() ||
            check.value(0).toString() != "ok")
            n = -2;
    }
    QSqlDatabase::removeDatabase("count");
    return n;
}

// keepLog: leaves the database as a server killed mid-run would, its newest rows only in a
// -wal file that nobody checkpointed.
void TestRestore::addReadings(const QString& db, int count, bool keepLog) {
    QByteArray log;
    {
        QSqlDatabase sql = QSqlDatabase::addDatabase("QSQLITE", "writer");
        sql.setDatabaseName(db);
        QVERIFY(sql.open());
        QSqlQuery q(sql);
        // With automatic checkpoints off, the committed rows stay in the -wal file instead of
        // being copied into the main file.
        QVERIFY(q.exec("PRAGMA wal_autocheckpoint = 0"));
        QVERIFY(sql.transaction());
        QVERIFY(q.prepare("INSERT INTO Sb_Data_Tb (Sb_Id, Z_Lj, Sb_Data_Time) VALUES (1, ?, ?)"));
        for (int i = 0; i < count; ++i) {
            q.addBindValue(i);
            // Hour and minute come from i. For example, i = 61 gives 01:01:00, and i = 1500 wraps
            // to hour 01 again (1500 / 60 = 25, 25 % 24 = 1).
            q.addBindValue(QString("2026-12-01 %1:%2:00")
                               .arg(i / 60 % 24, 2, 10, QChar('0'))
                               .arg(i % 60, 2, 10, QChar('0')));
            QVERIFY(q.exec());
        }
        QVERIFY(sql.commit());
        QFile wal(db + "-wal");
        // The log is read while the connection is still open, because closing SQLite's last
        // connection checkpoints and deletes the -wal file. It is written back afterwards so that
        // the file survives as it would after a crash.
        if (keepLog && wal.open(QIODevice::ReadOnly))
            log = wal.readAll();
    }
    QSqlDatabase::removeDatabase("writer");
    if (keepLog) {
        QVERIFY(!log.isEmpty());
        QFile wal(db + "-wal");
        QVERIFY(wal.open(QIODevice::WriteOnly));
        wal.write(log);
    }
}

void TestRestore::restoreAfterACrashGivesExactlyTheBackup() {
    addReadings(m_db, 3000, true);
    QVERIFY(QFile::exists(m_db + "-wal"));

    // Copying the backup over the database replays the stale log into it: the fault at hand.
    const QString copied = path("copied.db");
    QVERIFY(QFile::copy(m_backup, copied));
    QVERIFY(QFile::copy(m_db + "-wal", copied + "-wal"));
    QVERIFY(readings(copied) != 600);

    QString err;
    QCOMPARE(run({"restore", "--from", m_backup, "--db", m_db}, &err), 0);
    QVERIFY2(!QFile::exists(m_db + "-wal") && !QFile::exists(m_db + "-shm"), "stale log removed");
    // 0x7777 keeps all four groups of Qt permission flags, so the file must be exactly read-write
    // for its owner and readable by its group.
    QCOMPARE(QFile::permissions(m_db) & 0x7777, QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ReadUser | QFile::WriteUser |
                                                    QFile::ReadGroup);
    QVERIFY(!QFile::exists(m_db + ".restoring"));
    QCOMPARE(readings(m_db), 600);

    // The restored file serves at once.
    ServerProcess server;
    // The restored database must start a server straight away.
    QVERIFY(server.start({"--db", m_db}, path("server.log")));
}

void TestRestore::refusals_data() {
    // The "says" column is text that the error output must contain.
    QTest::addColumn<QString>("backup"); // a file name in the test's folder, made below
    QTest::addColumn<QString>("says");

    QTest::newRow("no such backup") << "missing.db"
                                    << "does not exist";
    QTest::newRow("not a database") << "garbage.db"
                                    << "garbage.db";
    QTest::newRow("cut short") << "half.db"
                               << "half.db";
    QTest::newRow("another program's database") << "other.db"
                                                << "not a Quellit database";
    QTest::newRow("the database itself") << "quellit.db"
                                         << "itself";
}

void TestRestore::refusals() {
    QFETCH(QString, backup);
    QFETCH(QString, says);
    {
        // Makes every candidate file in the test's folder: 8192 bytes of 'x', the first half of
        // the real backup, and a SQLite file holding an unrelated table.
        QFile garbage(path("garbage.db"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(8192, 'x'));
        QFile whole(m_backup);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QFile half(path("half.db"));
        QVERIFY(half.open(QIODevice::WriteOnly));
        half.write(whole.readAll().left(whole.size() / 2));
        QSqlDatabase sql = QSqlDatabase::addDatabase("QSQLITE", "other");
        sql.setDatabaseName(path("other.db"));
        QVERIFY(sql.open());
        QVERIFY(QSqlQuery(sql).exec("CREATE TABLE notes (text TEXT)"));
    }
    QSqlDatabase::removeDatabase("other");
    // Five more readings, so a count of 605 afterwards proves the refused restore left the
    // database untouched.
    addReadings(m_db, 5, false);

    QString err;
    QCOMPARE(run({"restore", "--from", path(backup), "--db", m_db}, &err), 1);
    QVERIFY2(err.contains(says), qPrintable(err));
    QCOMPARE(readings(m_db), 605);
    QVERIFY(!QFile::exists(m_db + ".restoring"));
}

void TestRestore::refusedWhileServed() {
    addReadings(m_db, 5, false);
    {
        ServerProcess server;
        const quint16 port = server.start({"--db", m_db}, path("server.log"));
        QVERIFY(port);
        QString err;
        // While a server uses the database, restore exits 1 saying "serving", and the server still
        // answers.
        QCOMPARE(run({"restore", "--from", m_backup, "--db", m_db}, &err), 1);
        QVERIFY2(err.contains("serving"), qPrintable(err));
        RpcLine client;
        QVERIFY(client.connectTo(port));
        QCOMPARE(client.call("TServerMethods.EchoString", "still")["result"].toString(), "still");
    }
    QCOMPARE(readings(m_db), 605);
    // Once the server has stopped, the same restore succeeds and brings the count back to 600.
    QCOMPARE(run({"restore", "--from", m_backup, "--db", m_db}), 0);
    QCOMPARE(readings(m_db), 600);
}

QTEST_GUILESS_MAIN(TestRestore)
#include "tst_restore.moc"
