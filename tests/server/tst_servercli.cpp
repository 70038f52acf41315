// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "protocol/Statements.h"
#include "tests/server/RpcLine.h"
#include "tests/support/TestServer.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

// The administration commands of QuellitServer, run as a process on real database files.
class TestServerCli final : public QObject {
    Q_OBJECT

  private slots:
    void initKeepsExistingData();
    void demoBuildsAConsistentInstallation();
    void demoRefusesADatabaseWithData();
    // QtTest runs the slot of the same name without the "_data" suffix once for each row that this
    // data slot adds, and QFETCH in that slot reads the row's columns by name.
    void userCommands_data();
    void userCommands();
    void importRefusesBadFilesWhole_data();
    void importRefusesBadFilesWhole();
    void importTakesAGoodFile();
    void unusableDatabasesAreNamedClearly_data();
    void unusableDatabasesAreNamedClearly();
    void backupCopiesALiveDatabase();
    void integerFlagsOfAnOlderFileReadAsTexts();
    void readOnlyDatabaseServesReads_data();
    void readOnlyDatabaseServesReads();
};

// Rebuilds Sb_Data_Tb with INTEGER alarm flag columns and copies the fixture rows into it. It
// checks that SQLite now stores the flags as integers, then expects the server to still hand them
// to a client as texts, "1", "0" and "0" for reading 3.
void TestServerCli::integerFlagsOfAnOlderFileReadAsTexts() {
    TestServer server;
    // Files made before the flags were texts declared them INTEGER.
    server.exec("ALTER TABLE Sb_Data_Tb RENAME TO Sb_Data_Old");
    // INSERT ... SELECT * below copies by column position, not by name, so this list must keep the
    // old table's column order and count.
    server.exec("CREATE TABLE Sb_Data_Tb (Sb_Data_Id INTEGER PRIMARY KEY AUTOINCREMENT, Sb_Id "
                "INTEGER NOT NULL, Ss_Ll REAL, Ss_Ls REAL, Ll_Bfb REAL, Zn_Xs REAL, Xh_Qc REAL, "
                "Pl_Sx REAL, Mc_Dl REAL, Mc_Kd REAL, Md REAL, Lc REAL, Gbj_Sx REAL, Dbj_Sx REAL, "
                "Zx_Lj REAL, Fx_Lj REAL, Z_Lj REAL, F_Lj REAL, Sx_Bj INTEGER, Xx_Bj INTEGER, "
                "Kg_Bj INTEGER, Sb_Data_Time TEXT NOT NULL)");
    server.exec("INSERT INTO Sb_Data_Tb SELECT * FROM Sb_Data_Old");
    server.exec("DROP TABLE Sb_Data_Old");
    // INTEGER affinity converts integer-looking texts on insert, so typeof returning "integer"
    // shows the rebuilt file really holds integer flags and not texts.
    QCOMPARE(server.scalar("SELECT typeof(Sx_Bj) FROM Sb_Data_Tb WHERE Sb_Data_Id = 3").toString(),
             QString("integer"));
    QVERIFY(server.start());
    RpcLine client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.login("operator", "secret"));
    const QJsonArray rows =
        RpcLine::rows(client.select(buildStatement(Statement::ClassReadings, {"1"})));
    QVERIFY(rows.size() >= 3);
    QCOMPARE(rows[2][0].toString(), QString("3"));
    // Positions 18 to 20 are Sx_Bj, Xx_Bj and Kg_Bj in the column order created above. The
    // comparison is between texts, so an integer 1 has to come back as "1".
    QCOMPARE((QStringList{rows[2][18].toString(), rows[2][19].toString(), rows[2][20].toString()}),
             (QStringList{"1", "0", "0"}));
}

// Runs the backup command while a server holds the database open and a client is logged in. It
// then checks the copy's integrity and contents, starts a second server on the copy, and makes
// sure a second backup to the same path is refused.
void TestServerCli::backupCopiesALiveDatabase() {
    TestServer server;
    QVERIFY(server.start());
    RpcLine client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.login("operator", "secret"));
    // A row that so far lives only in the write-ahead log must be in the copy too.
    server.exec("INSERT INTO Sb_Data_Tb (Sb_Id, Sx_Bj, Xx_Bj, Kg_Bj, Sb_Data_Time) VALUES "
                "(1, '01', '0', '0', '2026-11-05 00:00:00')");

    QTemporaryDir dir;
    const QString copy = dir.filePath("copy.db");
    QString err;
    // Exit code 0 is expected even though the server has the file open. err collects the command's
    // error output so the refusal at the end can be checked.
    QCOMPARE(TestServer::runServerCommand({"backup", "--db", server.dbPath(), "--to", copy}, {},
                                          nullptr, &err),
             0);
    QCOMPARE(RpcLine::rows(client.select(buildStatement(Statement::ClassDevices, {"1"}))).size(),
             5); // the server went on serving

    {
        // The connection and its query live inside this block so both are gone before
        // removeDatabase below. Qt warns if a connection is removed while handles to it still
        // exist.
        QSqlDatabase sql = QSqlDatabase::addDatabase("QSQLITE", "copy");
        sql.setDatabaseName(copy);
        QVERIFY(sql.open());
        QSqlQuery q(sql);
        QVERIFY(q.exec("PRAGMA integrity_check") && q.next());
        QCOMPARE(q.value(0).toString(), QString("ok"));
        QVERIFY(q.exec("SELECT count(*) FROM Sb_Data_Tb") && q.next());
        // 11 is the fixture's 10 readings plus the row inserted above. That row gets id 11, and
        // reading back "01" shows its flag text came through unchanged.
        QCOMPARE(q.value(0).toInt(), 11);
        QVERIFY(q.exec("SELECT Sx_Bj FROM Sb_Data_Tb WHERE Sb_Data_Id = 11") && q.next());
        QCOMPARE(q.value(0).toString(), QString("01"));
    }
    QSqlDatabase::removeDatabase("copy");

    ServerProcess restored;
    // start returns port 0 when the server cannot come up on the copy. A successful login then
    // shows the copied user table works, not just that the file opens.
    const quint16 port = restored.start({"--db", copy}, dir.filePath("restored.log"));
    QVERIFY(port);
    RpcLine again;
    QVERIFY(again.connectTo(port));
    QVERIFY(again.login("operator", "secret"));

    // An existing file is never overwritten.
    QCOMPARE(TestServer::runServerCommand({"backup", "--db", server.dbPath(), "--to", copy}, {},
                                          nullptr, &err),
             1);
    // Exit code 1 alone is not enough: the message must say why, and the copy from the first run
    // is kept.
    QVERIFY2(err.contains("exists already"), qPrintable(err));
}

// Running init on a database that already holds data exits 0 and leaves the fixture's 10 readings
// and 3 users in place.
void TestServerCli::initKeepsExistingData() {
    TestServer server;
    QString out;
    QCOMPARE(TestServer::runServerCommand({"init", "--db", server.dbPath()}, {}, &out), 0);
    QCOMPARE(server.scalar("SELECT count(*) FROM Sb_Data_Tb").toInt(), 10);
    QCOMPARE(server.scalar("SELECT count(*) FROM Suser_Tb").toInt(), 3);
}

// Generates a demo database with 5 devices, 10 days and 30-minute readings. It checks the contents
// directly through SQL for plausibility, then serves the file and logs in with the account the
// command printed.
void TestServerCli::demoBuildsAConsistentInstallation() {
    QTemporaryDir dir;
    const QString db = dir.filePath("demo.db");
    QString out;
    QString err;
    QCOMPARE(TestServer::runServerCommand({"demo", "--db", db, "--devices", "5", "--days", "10",
                                           "--interval-minutes", "30", "--seed", "7"},
                                          {}, &out, &err),
             0);
    // The generated account name and password are only known from the command's output, so both
    // are read from it. An empty capture fails the test with the whole output shown.
    const auto name = QRegularExpression("account: (\\S+)").match(out).captured(1);
    const auto password = QRegularExpression("password: (\\S+)").match(out).captured(1);
    QVERIFY2(!name.isEmpty() && !password.isEmpty(), qPrintable(out + err));

    QSqlDatabase sql = QSqlDatabase::addDatabase("QSQLITE", "demo");
    sql.setDatabaseName(db);
    QVERIFY(sql.open());
    const auto scalar = [&](const QString& text) {
        QSqlQuery q(sql);
        if (!q.exec(text) || !q.next())
            return QVariant();
        return q.value(0);
    };
    // 30-minute readings give 48 per day, so 5 devices over 10 days make 5 * 10 * 48 = 2400 rows.
    QCOMPARE(scalar("SELECT count(*) FROM Sb_Data_Tb").toInt(), 5 * 10 * 48);
    // All 5 devices must be in class 1, have an address and lie within 0.2 of the given
    // coordinates.
    QCOMPARE(scalar("SELECT count(*) FROM Sb_Tb WHERE Sb_Class_Id = 1 AND Sb_Address <> '' AND "
                    "abs(P_x - 116.4) < 0.2 AND abs(P_y - 39.9) < 0.2")
                 .toInt(),
             5);
    QCOMPARE(scalar("SELECT Sb_City FROM Sb_Class_Tb").toString(), "北京");
    QVERIFY(scalar("SELECT count(*) FROM Gg_Tb").toInt() > 0);
    // Register totals grow only by the amounts since the previous reading of the same meter.
    QCOMPARE(scalar("SELECT count(*) FROM (SELECT Zx_Lj - lag(Zx_Lj) OVER w AS dz, Z_Lj, "
                    "Fx_Lj - lag(Fx_Lj) OVER w AS df, F_Lj FROM Sb_Data_Tb "
                    "WINDOW w AS (PARTITION BY Sb_Id ORDER BY Sb_Data_Id)) "
                    "WHERE dz IS NOT NULL AND (abs(dz - Z_Lj) > 1e-6 OR abs(df - F_Lj) > 1e-6)")
                 .toInt(),
             0);
    QVERIFY(scalar("SELECT min(Z_Lj) FROM Sb_Data_Tb").toDouble() >= 0);
    // Alarms are occasional: each kind shows up, none is the rule.
    for (const char* flag : {"Sx_Bj", "Xx_Bj", "Kg_Bj"}) {
        const int raised =
            scalar(QString("SELECT count(*) FROM Sb_Data_Tb WHERE %1 = 1").arg(flag)).toInt();
        // 2400 / 20 = 120, so each flag must be raised on between 1 and 119 rows, which is under 5
        // percent.
        QVERIFY2(raised > 0 && raised < 5 * 10 * 48 / 20, flag);
    }
    QVERIFY(scalar("SELECT count(*) FROM Sb_Data_Tb WHERE Ll_Bfb < 0 OR Ll_Bfb > 120").toInt() ==
            0);
    sql.close();
    // Replacing the handle with an empty one drops the last reference to the "demo" connection, so
    // removeDatabase does not warn.
    sql = QSqlDatabase();
    QSqlDatabase::removeDatabase("demo");

    ServerProcess server;
    const quint16 port = server.start({"--db", db}, dir.filePath("log"));
    QVERIFY(port);
    RpcLine client;
    QVERIFY(client.connectTo(port));
    // The wrong password is tried first so that the successful login below is not simply the
    // server accepting anything.
    QVERIFY(!client.login(name, password + "x"));
    QVERIFY(client.login(name, password));
    QCOMPARE(RpcLine::rows(client.select(buildStatement(Statement::ClassDevices, {"1"}))).size(),
             5);
    // Meter values travel as the short decimals a meter shows, not as binary leftovers.
    const QJsonArray latest =
        RpcLine::rows(client.select(buildStatement(Statement::LatestClassReadings, {"1"})));
    QCOMPARE(latest.size(), 5);
    static const QRegularExpression decimal("^-?\\d+(\\.\\d{1,3})?$");
    for (const QJsonValue& row : latest) {
        // Positions 2 to 17 are the REAL columns from Ss_Ll to F_Lj. "10.25" or "-3" pass the
        // pattern; "10.250000000000002" fails it.
        for (int position = 2; position <= 17; ++position)
            QVERIFY2(decimal.match(row[position].toString()).hasMatch(),
                     qPrintable(row[position].toString()));
    }
}

// demo must exit 1 on a database that already has readings, name the file in its error output and
// leave the 10 existing rows untouched.
void TestServerCli::demoRefusesADatabaseWithData() {
    TestServer server;
    QString err;
    QCOMPARE(TestServer::runServerCommand({"demo", "--db", server.dbPath()}, {}, nullptr, &err), 1);
    QVERIFY2(err.contains(server.dbPath()), qPrintable(err));
    QCOMPARE(server.scalar("SELECT count(*) FROM Sb_Data_Tb").toInt(), 10);
}

// Each row gives the user subcommand and its options, the bytes fed to standard input as the
// password line, the expected exit code, and a login that must work afterwards. For refusals that
// login is the unchanged operator/secret, which shows nothing was altered.
void TestServerCli::userCommands_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("loginName");
    QTest::addColumn<QString>("loginPassword"); // must work afterwards

    QTest::newRow("add") << QStringList{"add", "--class", "2", "--name", "neu"}
                         << QByteArray("pw neu\n") << 0 << "neu"
                         << "pw neu";
    QTest::newRow("add existing name refused")
        << QStringList{"add", "--class", "2", "--name", "operator"} << QByteArray("x\n") << 1
        << "operator"
        << "secret";
    QTest::newRow("add without password refused")
        << QStringList{"add", "--class", "1", "--name", "leer"} << QByteArray("\n") << 1
        << "operator"
        << "secret";
    QTest::newRow("passwd") << QStringList{"passwd", "--class", "1", "--name", "operator"}
                            << QByteArray("anders\n") << 0 << "operator"
                            << "anders";
    QTest::newRow("passwd in the wrong class refused")
        << QStringList{"passwd", "--class", "2", "--name", "operator"} << QByteArray("anders\n")
        << 1 << "operator"
        << "secret";
    QTest::newRow("no name") << QStringList{"add", "--class", "1"} << QByteArray("x\n") << 1
                             << "operator"
                             << "secret";
}

void TestServerCli::userCommands() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, loginName);
    QFETCH(QString, loginPassword);

    TestServer server;
    QString err;
    // The subcommand is moved in front of --db. For example, {"add", "--class", "2", "--name",
    // "neu"} runs as user add --db <path> --class 2 --name neu.
    QCOMPARE(TestServer::runServerCommand(QStringList{"user"} + args.mid(0, 1) +
                                              QStringList{"--db", server.dbPath()} + args.mid(1),
                                          input, nullptr, &err),
             exitCode);
    if (exitCode != 0)
        QVERIFY2(!err.trimmed().isEmpty(), "a refusal says why");
    QVERIFY(server.start());
    RpcLine client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.login(loginName, loginPassword));
}

void TestServerCli::importRefusesBadFilesWhole_data() {
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("where"); // text the refusal must contain

    const QByteArray header = "Sb_Id,Sb_Data_Time,Zx_Lj,Z_Lj,Sx_Bj\n";
    const QByteArray good = "1,2026-12-01 00:00:00,150,10,0\n";
    QTest::newRow("unknown column")
        << QByteArray("Sb_Id,Sb_Data_Time,Temperatur\n1,x,2\n") << ":1:";
    QTest::newRow("missing time column") << QByteArray("Sb_Id,Zx_Lj\n1,2\n") << ":1:";
    QTest::newRow("bad number on line 3") << header + good + "1,2026-12-01 01:00:00,abc,10,0\n"
                                          << ":3:";
    QTest::newRow("bad time on line 4")
        << header + good + "1,2026-12-01 01:00:00,150,10,0\n" + "1,01.12.2026 02:00,150,10,0\n"
        << ":4:";
    QTest::newRow("bad flag") << header + "1,2026-12-01 00:00:00,150,10,2\n"
                              << ":2:";
    QTest::newRow("too few values") << header + good + "1,2026-12-01 00:00:00\n"
                                    << ":3:";
    QTest::newRow("duplicate key")
        << QByteArray("Sb_Data_Id,Sb_Id,Sb_Data_Time\n500,1,2026-12-01 00:00:00\n"
                      "500,1,2026-12-01 00:10:00\n")
        << ":3:";
}

// Each bad file must exit 1, name its line, and leave the table at 10 rows, so even valid rows
// placed before the bad line are not kept.
void TestServerCli::importRefusesBadFilesWhole() {
    QFETCH(QByteArray, csv);
    QFETCH(QString, where);

    TestServer server;
    const QString path = server.dbPath() + ".csv";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(csv);
    file.close();
    QString err;
    QCOMPARE(
        TestServer::runServerCommand({"import", "--db", server.dbPath(), path}, {}, nullptr, &err),
        1);
    QVERIFY2(err.contains(where), qPrintable(err));
    QCOMPARE(server.scalar("SELECT count(*) FROM Sb_Data_Tb").toInt(), 10);
}

void TestServerCli::importTakesAGoodFile() {
    TestServer server;
    const QString path = server.dbPath() + ".csv";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file uses a lower-case "sb_id" header, an empty Kg_Bj field and a quoted time, and all
    // three must be accepted.
    file.write("sb_id,Sb_Data_Time,Zx_Lj,Fx_Lj,Z_Lj,F_Lj,Kg_Bj\n"
               "3,2026-12-01 08:00:00,10.25,0,10.25,0,\n"
               "3,\"2026-12-01 09:00:00\",12,0.5,1.75,0.5,1\n");
    file.close();
    QString out;
    QCOMPARE(TestServer::runServerCommand({"import", "--db", server.dbPath(), path}, {}, &out), 0);
    QCOMPARE(server.scalar("SELECT count(*) FROM Sb_Data_Tb WHERE Sb_Id = 3").toInt(), 2);
    // An empty field is stored as NULL, not as 0 or an empty text.
    QVERIFY(server.scalar("SELECT Kg_Bj FROM Sb_Data_Tb WHERE Zx_Lj = 10.25").isNull());

    QVERIFY(server.start());
    RpcLine client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.login("operator", "secret"));
    const QJsonArray row =
        RpcLine::rows(client.select(buildStatement(Statement::LatestDeviceReading, {"3"})))[0]
            .toArray();
    // The latest reading of device 3 is the 09:00 row. Position 14 is Zx_Lj, 20 is Kg_Bj and 21 is
    // the time, with its quotes removed.
    QCOMPARE(row[14].toString(), "12");
    QCOMPARE(row[20].toString(), "1");
    QCOMPARE(row[21].toString(), "2026-12-01 09:00:00");
}

void TestServerCli::unusableDatabasesAreNamedClearly_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");

    // The socket directory cannot exist, so the connection fails and the error must name
    // PostgreSQL.
    QTest::newRow("unreachable PostgreSQL")
        << QStringList{"serve", "--database", "postgresql://meter@/quellit?host=/nonexistent"}
        << "PostgreSQL";
    QTest::newRow("unknown kind of database")
        << QStringList{"serve", "--database", "mysql://meter@localhost/quellit"} << "--db";
    QTest::newRow("missing SQLite file")
        << QStringList{"serve", "--db", "/nonexistent/quellit.db"} << "init --db";
}

void TestServerCli::unusableDatabasesAreNamedClearly() {
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    QString err;
    QCOMPARE(TestServer::runServerCommand(args, {}, nullptr, &err), 1);
    QVERIFY2(err.contains(says), qPrintable(err));
}

void TestServerCli::readOnlyDatabaseServesReads_data() {
    QTest::addColumn<bool>("folderWritable");
    QTest::newRow("read-only file") << true;
    QTest::newRow("read-only file in a read-only folder") << false;
}

// Serves a copy of the fixture that the server process cannot write. Reads must still work, a
// password change must be answered false, and the log must warn about it at start.
void TestServerCli::readOnlyDatabaseServesReads() {
    QFETCH(bool, folderWritable);
    TestServer fixture;
    // A TRUNCATE checkpoint moves the write-ahead log into the main file, so copying that one file
    // carries every row.
    fixture.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    QTemporaryDir dir;
    const QString db = dir.filePath("readonly.db");
    QVERIFY(QFile::copy(fixture.dbPath(), db));
    // Root may write anything: the server then runs as an account that may not.
    ServerProcess server;
    // When the test runs as root, permissions would not stop the server, so it is started through
    // runuser as nobody.
    if (::geteuid() == 0)
        server.setLauncher({"runuser", "-u", "nobody", "--"});
    using P = QFileDevice;
    QVERIFY(QFile::setPermissions(db, P::ReadOwner | P::ReadGroup | P::ReadOther));
    P::Permissions folder =
        P::ReadOwner | P::ExeOwner | P::ReadGroup | P::ExeGroup | P::ReadOther | P::ExeOther;
    if (folderWritable)
        folder |= P::WriteOwner | P::WriteGroup | P::WriteOther;
    // In the second row the folder is not writable either, so no new file can be created beside
    // the database.
    QVERIFY(QFile::setPermissions(dir.path(), folder));
    QTemporaryDir logDir;
    const quint16 port = server.start({"--db", db}, logDir.filePath("server.log"));
    QVERIFY(port);
    const QString log = server.logText();
    QVERIFY2(log.contains("read-only") && log.contains("password changes will fail"),
             qPrintable(log));

    RpcLine client;
    QVERIFY(client.connectTo(port));
    QVERIFY(client.login("operator", "secret"));
    QCOMPARE(RpcLine::rows(client.select(buildStatement(Statement::ClassReadings, {"1"}))).size(),
             8);
    // Data_Command returns false for the failed update, and the connection keeps going.
    QCOMPARE(client.call("TServerMethods.Data_Command",
                         buildStatement(Statement::PasswordUpdate,
                                        {"neu", "1", "operator", "secret"}))["result"],
             QJsonValue(false));
    server.stop();
    // Owner write is given back to the folder so QTemporaryDir can delete it and the copy when it
    // goes out of scope.
    QVERIFY(QFile::setPermissions(dir.path(), P::ReadOwner | P::WriteOwner | P::ExeOwner));
}

// Creates a QCoreApplication-based main without a GUI. The moc include is needed because a
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestServerCli)
#include "tst_servercli.moc"
