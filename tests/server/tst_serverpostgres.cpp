// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "protocol/Statements.h"
#include "tests/server/RpcLine.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TestServer.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

// Alarm flags are texts that only alarm when exactly "1"; these must survive storage unchanged.
// Readings 11..14 of device 7 (class 2) carry them as Sx_Bj, Xx_Bj, Kg_Bj; 14 is the latest.
const QStringList FlagRows[] = {
    {"1", "0", "true"}, {"0", "01", "1 "}, {"true", "1", "0"}, {"01", "1 ", "true"}};

// Runs count(*) on a connection the caller has already opened under that name, and gives -1 when
// the query fails or returns no row. The table name is pasted into the text, so callers pass only
// fixed names.
qint64 pgCount(const QString& connection, const QString& table) {
    QSqlQuery q(QSqlDatabase::database(connection));
    return q.exec("SELECT count(*) FROM " + table) && q.next() ? q.value(0).toLongLong() : -1;
}

} // namespace

// The PostgreSQL back end, filled by migrate from a SQLite installation, answers every statement
// exactly as the SQLite one does; several servers on one database act as one installation.
class TestServerPostgres final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void sameAnswersAsSqlite_data();
    void sameAnswersAsSqlite();
    void flagTextsComeBackUnchanged_data();
    void flagTextsComeBackUnchanged();
    void passwordUpdate();
    void migrateRefusesADatabaseWithData();
    void migrateDemoKeepsRowsAnswersAndSessions();
    void twoServersOneDatabase_data();
    void twoServersOneDatabase();
    void nulInAValueIsRefused();
    void concurrentCallsKeepTheirOwnAnswers();
    void readOnlyDatabaseServesReads();

  private:
    // Chooses between the SQLite server and the PostgreSQL server started in initTestCase;
    // m_pgPort stays 0 until that server is up.
    quint16 port(const QString& backEnd) const {
        return backEnd == "sqlite" ? m_sqlite->port() : m_pgPort;
    }

    // The PostgreSQL cluster that every test here shares; the fixture is migrated into it once, in
    // initTestCase.
    std::unique_ptr<PgCluster> m_cluster;
    // The SQLite server holding the standard fixture; its database path also serves as the stem
    // for the log files of every server started here.
    std::unique_ptr<TestServer> m_sqlite;
    ServerProcess m_pgServer;
    quint16 m_pgPort = 0;
};

// The order matters: init prepares the cluster's database, the SQLite fixture gets its extra
// device and readings, migrate copies them all, and only then do both servers start, so both serve
// the same rows.
void TestServerPostgres::initTestCase() {
    m_cluster = std::make_unique<PgCluster>();
    // A skip in initTestCase skips every test of the class, so without a usable cluster nothing
    // here runs.
    if (!m_cluster->problem().isEmpty())
        QSKIP(qPrintable(m_cluster->problem()));
    // Collects the error output of each server command, so a failing step can show what it
    // printed.
    QString err;
    // A database made by init already holds a token secret; migrate replaces it.
    QCOMPARE(
        TestServer::runServerCommand({"init", "--database", m_cluster->url()}, {}, nullptr, &err),
        0);

    m_sqlite = std::make_unique<TestServer>();
    // Device 7 belongs to class 2, so the account of that class sees the flag readings and class 1
    // answers stay as they were.
    m_sqlite->exec("INSERT INTO Sb_Tb VALUES (7, 2, '天津市河西区友谊路8号', '标志表', "
                   "'117.210', '39.100')");
    // Ids 11..14 follow the fixture's readings; id - 10 gives the day, so id 11 is dated
    // 2026-11-01 10:00:00 and id 14, the latest, is dated 2026-11-04.
    int id = 11;
    for (const QStringList& flags : FlagRows) {
        // Each arg call fills the lowest remaining placeholder: id goes to %1, the three flags to
        // %2..%4 and the day to %5. The flags land in columns 18..20, after the id, the device and
        // sixteen values of 1.
        m_sqlite->exec(QString("INSERT INTO Sb_Data_Tb VALUES (%1, 7, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
                               "1, 1, 1, 1, 1, 1, 1, '%2', '%3', '%4', '2026-11-0%5 10:00:00')")
                           .arg(id)
                           .arg(flags[0], flags[1], flags[2])
                           .arg(id - 10));
        ++id;
    }
    QString out;
    QCOMPARE(TestServer::runServerCommand(
                 {"migrate", "--db", m_sqlite->dbPath(), "--database", m_cluster->url()}, {}, &out,
                 &err),
             0);
    // Fourteen rows include the four added above; migrateRefusesADatabaseWithData later expects
    // the same count in PostgreSQL.
    QVERIFY2(err.contains("Sb_Data_Tb: copying 14 rows"), qPrintable(err));

    QVERIFY(m_sqlite->start());
    // The PostgreSQL server runs beside the SQLite one for the whole class; tests that need a
    // fresh server start their own.
    m_pgPort = m_pgServer.start({"--database", m_cluster->url()}, m_sqlite->dbPath() + ".pg.log");
    QVERIFY(m_pgPort);
}

// Each row is one statement text; the test sends it to both back ends and compares the two
// answers.
void TestServerPostgres::sameAnswersAsSqlite_data() {
    QTest::addColumn<QString>("statement");

    const auto add = [](const char* name, Statement s, const QStringList& values) {
        QTest::newRow(name) << buildStatement(s, values);
    };
    add("class record", Statement::ClassRecord, {"1"});
    add("class devices", Statement::ClassDevices, {"1"});
    add("class devices, cumulative view", Statement::ClassDevicesLj, {"1"});
    add("latest reading", Statement::LatestDeviceReading, {"1"});
    add("latest reading, no readings", Statement::LatestDeviceReading, {"3"});
    // A key with SQL text in it must be answered the same on both back ends, whether by refusal or
    // by no row.
    add("latest reading, key not a number", Statement::LatestDeviceReading, {"1 or 1=1"});
    add("device by double name", Statement::DeviceByName, {"双名表", "1"});
    add("class readings", Statement::ClassReadings, {"1"});
    add("latest class readings", Statement::LatestClassReadings, {"1"});
    add("device name", Statement::DeviceNameLookup, {"2"});
    add("device name, missing device", Statement::DeviceNameLookup, {"99"});
    add("device readings", Statement::DeviceReadings, {"1", "一号表"});
    add("period sums", Statement::PeriodSums, {"2026-11-02", "2026-11-04", "一号表"});
    add("period sums, empty period", Statement::PeriodSums, {"2026-11-03", "2026-11-03", "一号表"});
    add("announcements", Statement::Announcements, {});
    add("account check", Statement::AccountCheck, {"1", "operator", "secret"});
    add("account check, wrong password", Statement::AccountCheck, {"1", "operator", "x"});
    add("other class", Statement::ClassReadings, {"2"});
    add("account check, other account", Statement::AccountCheck, {"1", "other", "pass2"});

    // Keys are whole numbers on both back ends: "01" is 1, anything else matches nothing.
    add("latest reading, key with leading zero", Statement::LatestDeviceReading, {"01"});
    add("latest reading, key with blank", Statement::LatestDeviceReading, {" 1"});
    add("latest reading, key with trailing blank", Statement::LatestDeviceReading, {"1 "});
    add("latest reading, key as real", Statement::LatestDeviceReading, {"1.0"});
    add("device name, key with leading zero", Statement::DeviceNameLookup, {"02"});
    add("device name, empty key", Statement::DeviceNameLookup, {""});

    // Only yyyy-MM-dd is a date; everything else is refused alike, naming the text.
    add("period sums, slashes", Statement::PeriodSums, {"2026/11/01", "2026-11-04", "一号表"});
    add("period sums, dots", Statement::PeriodSums, {"2026-11-01", "2026.11.04", "一号表"});
    add("period sums, short day", Statement::PeriodSums, {"2026-11-1", "2026-11-04", "一号表"});
    // A well-formed text that names no real day, so the check must go beyond the pattern.
    add("period sums, no such day", Statement::PeriodSums, {"2026-02-30", "2026-03-01", "一号表"});
    add("period sums, leading blank", Statement::PeriodSums,
        {" 2026-11-01", "2026-11-04", "一号表"});
    add("period sums, with time", Statement::PeriodSums,
        {"2026-11-01", "2026-11-04 00:00:00", "一号表"});
    // Full-width digits are not ASCII digits, so this date must be refused as the slashed one is.
    add("period sums, wide digits", Statement::PeriodSums,
        {"２０２６-11-01", "2026-11-04", "一号表"});
    // A real leap day must pass as a date on both back ends.
    add("period sums, leap day", Statement::PeriodSums, {"2024-02-29", "2026-11-01", "一号表"});
}

// Each back end gets a fresh connection and a login of its own, so earlier rows leave nothing
// behind in the sessions.
void TestServerPostgres::sameAnswersAsSqlite() {
    QFETCH(QString, statement);
    RpcLine sqlite;
    RpcLine pg;
    QVERIFY(sqlite.connectTo(m_sqlite->port()));
    QVERIFY(pg.connectTo(m_pgPort));
    QVERIFY(sqlite.login("operator", "secret"));
    QVERIFY(pg.login("operator", "secret"));
    const QJsonObject expected = sqlite.select(statement);
    const QJsonObject actual = pg.select(statement);
    // Comparing compact text makes a failure print both answers whole rather than only saying that
    // two objects differ.
    QCOMPARE(QJsonDocument(actual).toJson(QJsonDocument::Compact),
             QJsonDocument(expected).toJson(QJsonDocument::Compact));
}

// Runs after the slots that log in as other with pass2, because QtTest runs slots in the order
// they are declared; from then on that account has a different password in PostgreSQL than in
// SQLite.
void TestServerPostgres::passwordUpdate() {
    RpcLine pg;
    QVERIFY(pg.connectTo(m_pgPort));
    QVERIFY(pg.login("other", "pass2"));
    const auto update = [&](const QString& old) -> QJsonValue {
        return pg.call(
            "TServerMethods.Data_Command",
            buildStatement(Statement::PasswordUpdate, {"neu", "2", "other", old}))["result"];
    };
    // A wrong old password gives a plain false result rather than an error, and leaves the
    // password unchanged for the next call.
    QCOMPARE(update("falsch"), QJsonValue(false));
    QCOMPARE(update("pass2"), QJsonValue(true));
    RpcLine again;
    QVERIFY(again.connectTo(m_pgPort));
    QVERIFY(again.login("other", "neu"));
}

void TestServerPostgres::flagTextsComeBackUnchanged_data() {
    QTest::addColumn<QString>("backEnd");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
}

void TestServerPostgres::flagTextsComeBackUnchanged() {
    QFETCH(QString, backEnd);
    RpcLine client;
    QVERIFY(client.connectTo(port(backEnd)));
    QVERIFY(client.login("other", "pass2"));
    // Indexes 18..20 are Sx_Bj, Xx_Bj and Kg_Bj, where initTestCase put the flag texts.
    const auto flagsOf = [](const QJsonArray& row) {
        return QStringList{row[18].toString(), row[19].toString(), row[20].toString()};
    };

    const QJsonArray latest =
        RpcLine::rows(client.select(buildStatement(Statement::LatestDeviceReading, {"7"})));
    QCOMPARE(latest.size(), 1);
    // The latest reading of device 7 is reading 14, the one dated last, so it carries the fourth
    // set of flags.
    QCOMPARE(flagsOf(latest[0].toArray()), FlagRows[3]);

    const QJsonArray all =
        RpcLine::rows(client.select(buildStatement(Statement::ClassReadings, {"2"})));
    QList<QStringList> seen;
    // Column 1 holds the device id, which comes back as text; rows of device 6 are left out.
    for (const QJsonValue& row : all) {
        if (row[1].toString() == "7")
            seen << flagsOf(row.toArray());
    }
    // Comparing lists checks the order too: device 7's readings must come in the order 11..14,
    // each with its own flags.
    QCOMPARE(seen, QList<QStringList>(std::begin(FlagRows), std::end(FlagRows)));

    const QJsonArray latestOfClass =
        RpcLine::rows(client.select(buildStatement(Statement::LatestClassReadings, {"2"})));
    QCOMPARE(latestOfClass.size(), 2); // devices 6 and 7
    // The second row must be device 7; flags taken from any other row would fail the next check.
    QCOMPARE(latestOfClass[1][1].toString(), QString("7"));
    QCOMPARE(flagsOf(latestOfClass[1].toArray()), FlagRows[3]);
}

// initTestCase has already migrated into this database, so a second migrate must stop with exit
// code 1 and copy nothing.
void TestServerPostgres::migrateRefusesADatabaseWithData() {
    QString err;
    QCOMPARE(TestServer::runServerCommand(
                 {"migrate", "--db", m_sqlite->dbPath(), "--database", m_cluster->url()}, {},
                 nullptr, &err),
             1);
    QVERIFY2(err.contains("not empty"), qPrintable(err));
    {
        // The handle lives only inside the braces, so no QSqlDatabase still holds the connection
        // when removeDatabase is called.
        QSqlDatabase db = m_cluster->open("count");
        QCOMPARE(pgCount("count", "sb_data_tb"), 14); // nothing doubled
    }
    QSqlDatabase::removeDatabase("count");
}

void TestServerPostgres::migrateDemoKeepsRowsAnswersAndSessions() {
    TestServer demo(false);
    QString out;
    QString err;
    QCOMPARE(TestServer::runServerCommand({"demo", "--db", demo.dbPath(), "--devices", "4",
                                           "--days", "2", "--interval-minutes", "240"},
                                          {}, &out, &err),
             0);
    // The demo command prints the password of the account it creates; the test reads it from that
    // output.
    const QString password = QRegularExpression("password: (\\S+)").match(out).captured(1);
    QVERIFY(!password.isEmpty());
    // A database of its own, so that migrate does not meet the data already in the default one.
    QCOMPARE(m_cluster->createDatabase("demo"), 0);
    QCOMPARE(TestServer::runServerCommand(
                 {"migrate", "--db", demo.dbPath(), "--database", m_cluster->url("demo")}, {},
                 nullptr, &err),
             0);

    {
        QSqlDatabase db = m_cluster->open("demo", "demo");
        QVERIFY(db.isOpen());
        // Every table must hold as many rows after the move as the SQLite file does.
        for (const char* table : {"Sb_Class_Tb", "Sb_Tb", "Sb_Data_Tb", "Suser_Tb", "Gg_Tb"})
            QCOMPARE(pgCount("demo", table),
                     demo.scalar(QString("SELECT count(*) FROM ") + table).toLongLong());
    }
    QSqlDatabase::removeDatabase("demo");

    QVERIFY(demo.start());
    ServerProcess pg;
    // Serves the migrated demo database, away from the shared PostgreSQL server and its fixture.
    const quint16 pgPort = pg.start({"--database", m_cluster->url("demo")}, demo.dbPath() + ".log");
    QVERIFY(pgPort);
    RpcLine sqlite;
    RpcLine migrated;
    QVERIFY(sqlite.connectTo(demo.port()));
    QVERIFY(migrated.connectTo(pgPort));
    const QJsonObject login =
        sqlite.select(buildStatement(Statement::LoginCheck, {"demo", password}));
    const QString token = RpcLine::rows(login, 1)[0][0].toString();
    // The token is issued by the SQLite server; resuming it on the PostgreSQL one proves the token
    // secret was copied too.
    QVERIFY(!token.isEmpty());
    // The token secret moved along: a session from before the move goes on.
    QCOMPARE(migrated.call("Session.Resume", token)["result"], QJsonValue(true));

    const QString name =
        RpcLine::rows(sqlite.select(buildStatement(Statement::DeviceNameLookup, {"2"})))[0][0]
            .toString();
    // The period ends on the test machine's current date, so it reaches the present.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QList<QString> statements = {
        buildStatement(Statement::ClassRecord, {"1"}),
        buildStatement(Statement::ClassDevices, {"1"}),
        buildStatement(Statement::ClassDevicesLj, {"1"}),
        buildStatement(Statement::LatestDeviceReading, {"2"}),
        buildStatement(Statement::DeviceByName, {name, "1"}),
        buildStatement(Statement::ClassReadings, {"1"}),
        buildStatement(Statement::LatestClassReadings, {"1"}),
        buildStatement(Statement::DeviceNameLookup, {"2"}),
        buildStatement(Statement::DeviceReadings, {"1", name}),
        buildStatement(Statement::PeriodSums, {"2000-01-01", today, name}),
        buildStatement(Statement::Announcements, {}),
        buildStatement(Statement::AccountCheck, {"1", "demo", password}),
    };
    for (const QString& statement : statements) {
        const QJsonObject expected = sqlite.select(statement)["result"].toObject();
        // Guards against passing the test by comparing two empty results.
        QVERIFY2(!expected.isEmpty(), qPrintable(statement));
        QCOMPARE(QJsonDocument(migrated.select(statement)["result"].toObject())
                     .toJson(QJsonDocument::Compact),
                 QJsonDocument(expected).toJson(QJsonDocument::Compact));
    }
}

void TestServerPostgres::twoServersOneDatabase_data() {
    QTest::addColumn<QString>("backEnd");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
}

void TestServerPostgres::twoServersOneDatabase() {
    QFETCH(QString, backEnd);
    // The same choice of database arguments that port() makes for the port, so both servers use
    // one database.
    const QStringList database = backEnd == "sqlite" ? QStringList{"--db", m_sqlite->dbPath()}
                                                     : QStringList{"--database", m_cluster->url()};
    QString err;
    QCOMPARE(TestServer::runServerCommand(
                 QStringList{"user", "add", "--class", "1", "--name", "twin"} + database, "first\n",
                 nullptr, &err),
             0);
    ServerProcess second;
    // The second server's log sits next to the fixture's database file, named after the back end.
    const quint16 secondPort = second.start(database, m_sqlite->dbPath() + "." + backEnd + ".2");
    QVERIFY(secondPort);
    const quint16 ports[] = {port(backEnd), secondPort};

    RpcLine a;
    QVERIFY(a.connectTo(ports[0]));
    const QString token =
        RpcLine::rows(a.select(buildStatement(Statement::LoginCheck, {"twin", "first"})), 1)[0][0]
            .toString();
    QVERIFY(!token.isEmpty());
    RpcLine b;
    QVERIFY(b.connectTo(ports[1]));
    // A token issued by one server is accepted by the other, because both keep their state in the
    // one database.
    QCOMPARE(b.call("Session.Resume", token)["result"], QJsonValue(true));
    QCOMPARE(RpcLine::rows(b.select(buildStatement(Statement::ClassDevices, {"1"}))).size(), 5);

    QCOMPARE(a.call("TServerMethods.Data_Command",
                    buildStatement(Statement::PasswordUpdate,
                                   {"second", "1", "twin", "first"}))["result"],
             QJsonValue(true));
    // Each server is asked on a fresh connection, so the refusals come from the stored password
    // and token rather than from a session that was already open.
    for (const quint16 p : ports) {
        RpcLine late;
        QVERIFY(late.connectTo(p));
        QVERIFY2(!late.login("twin", "first"), "old password still accepted");
        // A session from before the change ends with it, on every server.
        QCOMPARE(late.call("Session.Resume", token)["result"], QJsonValue(false));
        QCOMPARE(RpcLine::errorCode(late.select(buildStatement(Statement::ClassDevices, {"1"}))),
                 -32002);
        QVERIFY(late.login("twin", "second"));
    }
}

void TestServerPostgres::nulInAValueIsRefused() {
    // libpq ends a text at NUL: unchecked, "operator\0x" would log in as operator.
    RpcLine pg;
    QVERIFY(pg.connectTo(m_pgPort));
    // The NUL is placed inside the name, so the text after it would be lost if the value reached
    // libpq unchecked.
    const QJsonObject answer = pg.select(buildStatement(
        Statement::LoginCheck, {QString("operator") + QChar(0) + "anything", "secret"}));
    QCOMPARE(RpcLine::errorCode(answer), -32602);
    // The refusal leaves the connection usable: a correct login on it still works.
    QVERIFY(pg.login("operator", "secret"));
    QCOMPARE(RpcLine::errorCode(pg.select(buildStatement(
                 Statement::DeviceReadings, {"1", QString("一号表") + QChar(0) + "x"}))),
             -32602);
}

// Calls of several clients at the same moment share round trips to the database: each client still
// gets its own answer, and a query that fails does not spoil the others sharing its trip.
void TestServerPostgres::concurrentCallsKeepTheirOwnAnswers() {
    const QStringList statements = {
        buildStatement(Statement::LatestDeviceReading, {"1"}),
        buildStatement(Statement::LatestDeviceReading, {"2"}),
        buildStatement(Statement::LatestDeviceReading, {"7"}), // another class: nothing
        buildStatement(Statement::DeviceNameLookup, {"2"}),
        buildStatement(Statement::DeviceNameLookup, {"99"}),
        buildStatement(Statement::ClassRecord, {"1"}),
        buildStatement(Statement::DeviceByName, {"双名表", "1"}),
        buildStatement(Statement::PeriodSums, {"2026-11-02", "2026-11-04", "一号表"}),
        buildStatement(Statement::Announcements, {}),
    };
    RpcLine sqlite;
    QVERIFY(sqlite.connectTo(m_sqlite->port()));
    QVERIFY(sqlite.login("operator", "secret"));
    // SQLite serves as the reference; its answers are what every PostgreSQL client must get.
    std::vector<QJsonValue> expected;
    for (const QString& s : statements)
        expected.push_back(sqlite.select(s)["result"]);

    constexpr int Clients = 8;
    std::vector<std::unique_ptr<RpcLine>> clients;
    for (int c = 0; c < Clients; ++c) {
        clients.push_back(std::make_unique<RpcLine>());
        QVERIFY(clients.back()->connectTo(m_pgPort));
        QVERIFY(clients.back()->login("operator", "secret"));
    }
    // Every client's call is out before any answer is read, so the server has them all at once.
    const auto round = [&](int r, const std::function<void(int, const QJsonObject&)>& check) {
        for (int c = 0; c < Clients; ++c) {
            // Ids r * 100 + c cannot repeat within a round, because c stays below 8. Client c asks
            // statement (r + c) mod 9, so in round 3 client 7 asks statement 1.
            const QJsonObject request{
                {"jsonrpc", "2.0"},
                {"id", r * 100 + c},
                {"method", "TServerMethods.Select_Data"},
                {"params", QJsonArray{statements[(r + c) % statements.size()]}}};
            clients[size_t(c)]->sendRaw(QJsonDocument(request).toJson(QJsonDocument::Compact) +
                                        '\n');
        }
        for (int c = 0; c < Clients; ++c) {
            const QJsonObject answer = clients[size_t(c)]->readAnswer();
            QCOMPARE(answer["id"].toInt(), r * 100 + c);
            check(int((r + c) % statements.size()), answer);
        }
    };
    // Forty rounds shift each client through all nine statements several times, so different mixes
    // of statements meet in the same round.
    for (int r = 0; r < 40; ++r) {
        round(r, [&](int s, const QJsonObject& answer) {
            QCOMPARE(answer["result"], expected[size_t(s)]);
        });
    }

    // Announcements now fail on the database; the calls sharing their trips must not.
    const auto alterAnnouncements = [&](const char* sql) {
        {
            // A connection under a name of its own, opened and removed around each ALTER so that
            // it cannot clash with the counting connections.
            QSqlDatabase admin = m_cluster->open("rename");
            QSqlQuery alter(admin);
            QVERIFY2(alter.exec(sql), qPrintable(alter.lastError().text()));
        }
        QSqlDatabase::removeDatabase("rename");
    };
    alterAnnouncements("ALTER TABLE gg_tb RENAME TO gg_tb_away");
    // Announcements are index 8, asked when (r + c) mod 9 is 8: in round 1 only client 7 asks
    // them, and in round 0 nobody does.
    for (int r = 0; r < 20; ++r) {
        round(r, [&](int s, const QJsonObject& answer) {
            // The statement is recognised by its text, since buildStatement builds the same text
            // each time.
            if (statements[s] == buildStatement(Statement::Announcements, {}))
                QCOMPARE(RpcLine::errorCode(answer), -32003);
            else
                QCOMPARE(answer["result"], expected[size_t(s)]);
        });
    }
    // The table gets its name back, so the last call and any later test see announcements again.
    alterAnnouncements("ALTER TABLE gg_tb_away RENAME TO gg_tb");
    RpcLine after;
    QVERIFY(after.connectTo(m_pgPort));
    QVERIFY(after.login("operator", "secret"));
    // The last statement is Announcements, which must succeed again once the table is back.
    QCOMPARE(after.select(statements.last())["result"], expected.back());
}

// A setting on the database itself applies to sessions that start after it, so only the server
// started below sees the database as read-only.
void TestServerPostgres::readOnlyDatabaseServesReads() {
    {
        QSqlDatabase admin = m_cluster->open("admin");
        QSqlQuery alter(admin);
        QVERIFY2(alter.exec("ALTER DATABASE postgres SET default_transaction_read_only = on"),
                 qPrintable(alter.lastError().text()));
    }
    QSqlDatabase::removeDatabase("admin");
    ServerProcess readOnly;
    const QString log = m_sqlite->dbPath() + ".readonly.log";
    const quint16 port = readOnly.start({"--database", m_cluster->url()}, log);
    QVERIFY(port);
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    // The log is read once, right after start returns, so the server must have written its
    // read-only notice by then.
    QVERIFY2(logFile.readAll().contains("read-only"), "the log does not say so");

    RpcLine client;
    QVERIFY(client.connectTo(port));
    QVERIFY(client.login("operator", "secret"));
    QCOMPARE(RpcLine::rows(client.select(buildStatement(Statement::ClassDevices, {"1"}))).size(),
             5);
    // On a read-only database a password change gives a false result, while reads keep working as
    // the five devices show.
    QCOMPARE(client.call("TServerMethods.Data_Command",
                         buildStatement(Statement::PasswordUpdate,
                                        {"neu", "1", "operator", "secret"}))["result"],
             QJsonValue(false));
}

QTEST_GUILESS_MAIN(TestServerPostgres)
#include "tst_serverpostgres.moc"
