// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "tests/server/RpcLine.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TestServer.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

// Classes, devices and accounts set up by commands alone, on SQLite and on PostgreSQL.
namespace {

// One command of a scripted case, with the exit code and the text it must produce.
struct Step {
    QStringList args; // after the command and subcommand: "class add" ...
    int exitCode = 0;
    QString says; // a text the output or the refusal must contain
    // Fed to the command's standard input, or written to a file when the arguments contain
    // "@file".
    QByteArray input = {};
};

// A database of one back end, reached by the same command-line arguments every command takes.
class Installation final {
  public:
    // Each PostgreSQL installation gets its own database, named admin<serial>, so test rows never
    // share data; SQLite uses a file in this object's temporary directory, and cluster may be null
    // only for that back end.
    Installation(const QString& backend, PgCluster* cluster, int serial) {
        if (backend == "sqlite") {
            m_args = {"--db", m_dir.filePath("quellit.db")};
        } else {
            const QString name = QString("admin%1").arg(serial);
            cluster->createDatabase(name);
            m_args = {"--database", cluster->url(name)};
        }
        QString err;
        // A fresh database is initialised before any step runs; a failure throws, with the error
        // text, and no object is built.
        if (run({"init"}, {}, nullptr, &err) != 0)
            throw std::runtime_error(QString("init failed: " + err).toStdString());
    }

    int run(const QStringList& command, const QByteArray& input = {}, QString* out = nullptr,
            QString* err = nullptr) const {
        // The command's words first, then the database, then the rest.
        qsizetype words = 0;
        // Counts at most two leading words that do not start with "--". For example,
        // {"class","add","--id","1"} becomes class add <db args> --id 1, and {"init"} becomes init
        // <db args>.
        while (words < command.size() && words < 2 && !command[words].startsWith("--"))
            ++words;
        return TestServer::runServerCommand(command.mid(0, words) + m_args + command.mid(words),
                                            input, out, err);
    }

    // Returns the standard output, or the error text prefixed with "failed: " when the command
    // exits nonzero.
    QString listing(const QStringList& command) const {
        QString out;
        QString err;
        if (run(command, {}, &out, &err) != 0)
            return "failed: " + err;
        return out;
    }

    const QStringList& args() const { return m_args; }

    // One value through Qt's driver of the back end.
    QVariant scalar(const QString& sql) const {
        // Left invalid if opening, running or stepping the query fails, so toInt on it gives 0.
        QVariant value;
        {
            // The scope ends the database and query handles before removeDatabase runs; Qt warns
            // when a connection that is still in use is removed.
            QSqlDatabase db;
            if (m_args[0] == "--db") {
                db = QSqlDatabase::addDatabase("QSQLITE", "scalar");
                db.setDatabaseName(m_args[1]);
            } else {
                const QUrl url(m_args[1]);
                db = QSqlDatabase::addDatabase("QPSQL", "scalar");
                // The host comes from the URL's "host" query item, the port is fixed at 5432, and
                // the database name is the URL path without its leading slash.
                db.setHostName(QUrlQuery(url).queryItemValue("host"));
                db.setPort(5432);
                db.setUserName(url.userName());
                db.setDatabaseName(url.path().mid(1));
            }
            QSqlQuery q(db);
            if (db.open() && q.exec(sql) && q.next())
                value = q.value(0);
        }
        QSqlDatabase::removeDatabase("scalar");
        return value;
    }
    // Writes content to name inside the temporary directory, replacing any earlier file of that
    // name, and throws on a short write.
    QString file(const QString& name, const QByteArray& content) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            throw std::runtime_error("cannot write a test file");
        return path;
    }

  private:
    // Holds the SQLite file and the test files; it is removed together with the Installation.
    QTemporaryDir m_dir;
    QStringList m_args;
};

} // namespace

// Registers the step list so QTest::addColumn and QFETCH can carry it as row data.
Q_DECLARE_METATYPE(QList<Step>)

class TestAdministration final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void deviceImport_data();
    void deviceImport();
    void disabledAccountsEndTheirSessions_data();
    void disabledAccountsEndTheirSessions();
    void migrateTidiesOnlyItsOwnTables();
    void importReadings_data();
    void importReadings();
    void importChecksBeforeItLocks();

  private:
    void backends();
    std::unique_ptr<Installation> installation();

    // Created once in initTestCase and shared by every PostgreSQL installation.
    std::unique_ptr<PgCluster> m_cluster;
    // Incremented for each installation, so database names on the shared cluster never repeat.
    int m_serial = 0;
};

void TestAdministration::initTestCase() {
    m_cluster = std::make_unique<PgCluster>();
    // If the cluster could not start, the whole test case fails with its problem text.
    QVERIFY2(m_cluster->problem().isEmpty(), qPrintable(m_cluster->problem()));
}

void TestAdministration::backends() {
    QTest::addColumn<QString>("backend");
}

// QFETCH requires a "backend" column in the current test's data, so each data function that uses
// this declares one.
std::unique_ptr<Installation> TestAdministration::installation() {
    QFETCH(QString, backend);
    return std::make_unique<Installation>(backend, m_cluster.get(), ++m_serial);
}

void TestAdministration::commands_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QString>("classes"); // class list afterwards, rows without the header
    QTest::addColumn<QString>("devices"); // device list afterwards, rows without the header

    // Class 1 is given its number and class 2 is numbered automatically, so the add command must
    // report "class 2".
    const QList<Step> twoClasses = {
        {{"class", "add", "--id", "1", "--name", "东湖水务", "--city", "北京"}, 0, "1"},
        {{"class", "add", "--name", "西山热力"}, 0, "class 2"}};
    // A device step that must succeed and echo the device's name.
    const auto device = [](const QString& cls, const QString& name) {
        return Step{{"device", "add", "--class", cls, "--name", name}, 0, name};
    };

    struct Case {
        const char* name;
        QList<Step> steps;
        QString classes;
        QString devices;
    };
    // In the class listing the fourth column counts the class's devices. Device rows read id,
    // class, name, address, longitude, latitude.
    const QList<Case> cases = {
        {"classes added, numbered and renamed",
         twoClasses + QList<Step>{{{"class", "rename", "--id", "2", "--city", "天津"}, 0, "2"},
                                  {{"class", "rename", "--id", "1", "--name", "东湖"}, 0, "1"}},
         "1\t东湖\t北京\t0\t0\n2\t西山热力\t天津\t0\t0\n", ""},
        {"a taken class number, a missing name, a bad number and an unknown class are refused",
         twoClasses + QList<Step>{{{"class", "add", "--id", "1", "--name", "x"}, 1, "exists"},
                                  {{"class", "add", "--id", "3"}, 1, "name"},
                                  {{"class", "add", "--id", "-3", "--name", "x"}, 1, "-3"},
                                  {{"class", "add", "--id", "x1", "--name", "x"}, 1, "x1"},
                                  {{"class", "rename", "--id", "7", "--name", "x"}, 1, "7"},
                                  {{"class", "remove", "--id", "7"}, 1, "7"}},
         "1\t东湖水务\t北京\t0\t0\n2\t西山热力\t\t0\t0\n", ""},
        {"removing a class with devices or accounts needs --cascade",
         twoClasses +
             QList<Step>{device("1", "一号表"),
                         {{"user", "add", "--class", "2", "--name", "op"}, 0, "op", "pw\n"},
                         {{"class", "remove", "--id", "1"}, 1, "--cascade"},
                         {{"class", "remove", "--id", "2"}, 1, "1 accounts"},
                         {{"class", "remove", "--id", "1", "--cascade"}, 0, "1 devices"},
                         {{"class", "remove", "--id", "2", "--cascade"}, 0, "removed"}},
         "", ""},
        {"device names are unique within a class only",
         twoClasses +
             QList<Step>{device("1", "一号表"),
                         {{"device", "add", "--class", "1", "--name", " 一号表 "}, 1, "unique"},
                         device("2", "一号表")},
         "1\t东湖水务\t北京\t1\t0\n2\t西山热力\t\t1\t0\n",
         "1\t1\t一号表\t\t\t\n2\t2\t一号表\t\t\t\n"},
        {"a device with all its fields, and bad fields refused",
         twoClasses +
             QList<Step>{
                 {{"device", "add", "--id", "7", "--class", "1", "--name", "七号表", "--address",
                   "东直门南大街5号", "--longitude", "116.434", "--latitude", "39.94"},
                  0,
                  "7"},
                 {{"device", "add", "--id", "7", "--class", "1", "--name", "x"}, 1, "7"},
                 {{"device", "add", "--class", "3", "--name", "x"}, 1, "class add"},
                 {{"device", "add", "--class", "1", "--name", "x", "--longitude", "200",
                   "--latitude", "1"},
                  1,
                  "longitude"},
                 {{"device", "add", "--class", "1", "--name", "x", "--longitude", "1"}, 1, "both"},
                 {{"device", "add", "--class", "1", "--name", "a\tb"}, 1, "control"},
                 {{"device", "add", "--class", "1"}, 1, "name"}},
         "1\t东湖水务\t北京\t1\t0\n2\t西山热力\t\t0\t0\n",
         "7\t1\t七号表\t东直门南大街5号\t116.434\t39.94\n"},
        {"a device moves only where its name is free",
         twoClasses + QList<Step>{device("1", "甲"),
                                  device("1", "乙"),
                                  device("2", "乙"),
                                  {{"device", "move", "--id", "2", "--class", "2"}, 1, "乙"},
                                  {{"device", "move", "--id", "1", "--class", "2"}, 0, "2"},
                                  {{"device", "move", "--id", "1", "--class", "9"}, 1, "9"},
                                  {{"device", "move", "--id", "9", "--class", "1"}, 1, "9"}},
         "1\t东湖水务\t北京\t1\t0\n2\t西山热力\t\t2\t0\n",
         "1\t2\t甲\t\t\t\n2\t1\t乙\t\t\t\n3\t2\t乙\t\t\t\n"},
        {"removing a device with readings needs --cascade",
         twoClasses +
             QList<Step>{device("1", "甲"),
                         device("1", "乙"),
                         {{"import", "@file"},
                          0,
                          "2 readings",
                          "Sb_Id,Sb_Data_Time\n1,2026-12-01 00:00:00\n1,2026-12-01 01:00:00\n"},
                         {{"device", "remove", "--id", "1"}, 1, "--cascade"},
                         {{"device", "remove", "--id", "2"}, 0, "0 readings"},
                         {{"device", "remove", "--id", "2"}, 1, "no device"},
                         {{"device", "remove", "--id", "1", "--cascade"}, 0, "2 readings"}},
         "1\t东湖水务\t北京\t0\t0\n2\t西山热力\t\t0\t0\n", ""},
    };
    // Each case runs once per back end, as rows named like "sqlite: <case>".
    for (const char* backend : {"sqlite", "postgresql"}) {
        for (const Case& c : cases)
            QTest::addRow("%s: %s", backend, c.name)
                << backend << c.steps << c.classes << c.devices;
    }
}

void TestAdministration::commands() {
    QFETCH(QList<Step>, steps);
    QFETCH(QString, classes);
    QFETCH(QString, devices);
    const auto db = installation();
    for (const Step& step : steps) {
        // "@file": a file with the step's input in its place.
        QStringList args = step.args;
        QByteArray input = step.input;
        // The input goes into input.csv, whose path takes the placeholder's place, and standard
        // input stays empty.
        if (const qsizetype at = args.indexOf("@file"); at >= 0) {
            args[at] = db->file("input.csv", input);
            input.clear();
        }
        QString out;
        QString err;
        const int code = db->run(args, input, &out, &err);
        // The expected text may appear on either stream, but the exit code must match exactly.
        QVERIFY2(
            code == step.exitCode && QString(out + err).contains(step.says),
            qPrintable(step.args.join(' ') + " gave " + QString::number(code) + ": " + out + err));
        if (code != 0)
            QVERIFY2(out.isEmpty(), "a refusal changes nothing and says so on standard error");
    }
    // Drops everything up to the first newline, that is the header line: "id\tname\n1\tx\n" gives
    // "1\tx\n".
    const auto rows = [](const QString& listing) { return listing.section('\n', 1); };
    QCOMPARE(rows(db->listing({"class", "list"})), classes);
    QCOMPARE(rows(db->listing({"device", "list"})), devices);
}

void TestAdministration::deviceImport_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("says");    // in the summary or the refusal
    QTest::addColumn<QString>("devices"); // device list afterwards (device 1 is there before)

    // The row of the device that deviceImport creates before each import.
    const QString before = "1\t1\t一号表\t\t\t\n";
    struct Case {
        const char* name;
        QByteArray csv;
        QString says;
        QString devices;
    };
    const QList<Case> cases = {
        {"plain names, some ids given",
         "class,name,address,longitude,latitude,id\n"
         "1,二号表,\"建国路88号, 朝阳\",116.47,39.908,5\n"
         "2,一号表,,,,\n",
         "2 devices",
         before + "5\t1\t二号表\t建国路88号, 朝阳\t116.47\t39.908\n6\t2\t一号表\t\t\t\n"},
        {"column names", "Sb_Class_Id,Sb_Name\n1,三号表\n", "1 devices",
         before + "2\t1\t三号表\t\t\t\n"},
        {"a name stored in the class already", "class,name\n2,x\n1,一号表\n", ":3:", before},
        {"a name twice in the file", "class,name\n2,x\n2,y\n2,x\n", "line 2", before},
        {"an unknown class", "class,name\n1,x\n3,y\n", ":3:", before},
        {"a taken id", "id,class,name\n1,1,x\n", ":2:", before},
        {"no class column", "id,name\n1,x\n", ":1:", before},
        {"an unknown column", "class,name,colour\n1,x,red\n", "colour", before},
        {"bad coordinates", "class,name,longitude,latitude\n1,x,116,95\n", "latitude", before},
    };
    for (const char* backend : {"sqlite", "postgresql"}) {
        for (const Case& c : cases)
            QTest::addRow("%s: %s", backend, c.name) << backend << c.csv << c.says << c.devices;
    }
}

void TestAdministration::deviceImport() {
    QFETCH(QByteArray, csv);
    QFETCH(QString, says);
    QFETCH(QString, devices);
    const auto db = installation();
    // Classes 1 and 2 and device 1 (一号表 in class 1) exist before every import, which the
    // duplicate-name cases rely on.
    QCOMPARE(db->run({"class", "add", "--id", "1", "--name", "a"}), 0);
    QCOMPARE(db->run({"class", "add", "--id", "2", "--name", "b"}), 0);
    QCOMPARE(db->run({"device", "add", "--class", "1", "--name", "一号表"}), 0);
    QString out;
    QString err;
    // The exit code is not checked; the summary or refusal text and the resulting list decide the
    // row.
    db->run({"device", "import", db->file("devices.csv", csv)}, {}, &out, &err);
    QVERIFY2(QString(out + err).contains(says), qPrintable(out + err));
    QCOMPARE(db->listing({"device", "list"}).section('\n', 1), devices);
}

void TestAdministration::disabledAccountsEndTheirSessions_data() {
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
}

void TestAdministration::disabledAccountsEndTheirSessions() {
    const auto db = installation();
    QCOMPARE(db->run({"class", "add", "--id", "1", "--name", "a"}), 0);
    // The password is read from standard input, one line per account.
    QCOMPARE(db->run({"user", "add", "--class", "1", "--name", "op"}, "first\n"), 0);
    QCOMPARE(db->run({"user", "add", "--class", "1", "--name", "other"}, "second\n"), 0);
    QTemporaryDir dir;
    ServerProcess server;
    // The server writes its log into dir, which the end of the test reads; a port of 0 means it
    // did not start.
    const quint16 port = server.start(db->args(), dir.filePath("log"));
    QVERIFY(port);

    RpcLine client;
    QVERIFY(client.connectTo(port));
    const QJsonObject login =
        client.select("Select * from Suser_Tb where Suser_Name=\"op\" and  Suser_Pass=\"first\"");
    // The session token is the first cell of the second dataset in the login answer.
    const QString token = RpcLine::rows(login, 1)[0][0].toString();
    QVERIFY(!token.isEmpty());
    // Each resume attempt uses a new connection, so it says nothing about the first client's own
    // session.
    const auto resumes = [&] {
        RpcLine again;
        return again.connectTo(port) && again.call("Session.Resume", token)["result"].toBool();
    };
    QVERIFY(resumes());

    QString out;
    QCOMPARE(db->run({"user", "disable", "--name", "op"}, {}, &out), 0);
    // The live session ends as after a password change: its next call hears why, once the
    // server has seen the change.
    QJsonObject ended;
    // Each retry sends a fresh query on the same connection and keeps the last answer in ended,
    // until the server answers -32005 or 5 s pass.
    QTRY_VERIFY_WITH_TIMEOUT(
        RpcLine::errorCode(
            ended = client.select("Select * from Sb_Class_Tb where Sb_Class_Id=\"1\"")) == -32005,
        5000);
    const QString why =
        ended.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString();
    QVERIFY2(why.contains(QLatin1String("disabled")), qPrintable(why));
    QVERIFY(!resumes());
    RpcLine fresh;
    QVERIFY(fresh.connectTo(port));
    // A login is refused for a disabled account even with its old password, while other accounts
    // of the class still log in.
    QVERIFY(!fresh.login("op", "first"));
    QVERIFY(fresh.login("other", "second"));
    QVERIFY(db->listing({"user", "list"}).contains("op\tdisabled"));
    // A new password for a disabled account keeps it disabled.
    QCOMPARE(db->run({"user", "passwd", "--class", "1", "--name", "op"}, "third\n"), 0);
    QVERIFY(!fresh.login("op", "third"));

    // Enabling takes a new password; the old token stays dead.
    QCOMPARE(db->run({"user", "enable", "--name", "op"}, "\n"), 1);
    // With a new password the account is enabled, but the token issued before the disabling still
    // fails to resume.
    QCOMPARE(db->run({"user", "enable", "--name", "op"}, "fourth\n"), 0);
    QVERIFY(!resumes());
    QVERIFY(!fresh.login("op", "first"));
    QVERIFY(fresh.login("op", "fourth"));
    QVERIFY(db->listing({"user", "list", "--class", "1"}).contains("op\tenabled"));

    QCOMPARE(db->run({"user", "remove", "--name", "op"}), 0);
    // Removing a name that no longer exists and disabling an unknown name both exit with 1.
    QCOMPARE(db->run({"user", "remove", "--name", "op"}), 1);
    QCOMPARE(db->run({"user", "disable", "--name", "nobody"}), 1);
    QVERIFY(!fresh.login("op", "fourth"));
    // User rows read id, class, name, state; only the second account is left.
    QCOMPARE(db->listing({"user", "list"}).section('\n', 1), "2\t1\tother\tenabled\n");

    // What the server's log says about it: resumes, and the refusal of a disabled account.
    QFile log(dir.filePath("log"));
    // The log must record both the earlier resume and the refusal of the disabled account.
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString said = QString::fromUtf8(log.readAll());
    QVERIFY2(said.contains("resumed the session of op (class 1)") &&
                 said.contains("session of op refused: the account is disabled"),
             qPrintable(said));
}

void TestAdministration::migrateTidiesOnlyItsOwnTables() {
    // An owner of its database who is no superuser, as a hosted PostgreSQL gives one.
    QByteArray output;
    // As the cluster's quellit role, psql creates a login role without superuser rights and a
    // database that role owns.
    QCOMPARE(
        m_cluster->run("psql",
                       {"-h", m_cluster->socketDir(), "-U", "quellit", "-d", "postgres", "-c",
                        "CREATE ROLE plain LOGIN", "-c", "CREATE DATABASE plaindb OWNER plain"},
                       &output),
        0);
    // The same cluster URL, with the user switched to the new role.
    const QString url = m_cluster->url("plaindb").replace("quellit@", "plain@");
    TestServer source;
    QString out;
    QString err;
    // Migrates the SQLite database of a TestServer into the database owned by plain.
    QCOMPARE(TestServer::runServerCommand({"migrate", "--db", source.dbPath(), "--database", url},
                                          {}, &out, &err),
             0);
    // Any warning or skipped step on standard error fails the test, and the success summary must
    // be there.
    QVERIFY2(!err.contains("WARNING") && !err.contains("skipping"), qPrintable(err));
    QVERIFY2(err.contains("migrated"), qPrintable(err));
    // pg_stats only has rows for a table once statistics have been gathered on it; -tAc prints the
    // bare value, "t" or "f".
    QCOMPARE(m_cluster->run("psql",
                            {"-h", m_cluster->socketDir(), "-U", "plain", "-d", "plaindb", "-tAc",
                             "SELECT count(*) > 0 FROM pg_stats WHERE tablename = 'sb_data_tb'"},
                            &output),
             0);
    QCOMPARE(output.trimmed(), QByteArray("t")); // the planner has its statistics
}

void TestAdministration::importReadings_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("csv"); // after the header; device 1 has 01:00 stored already
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::addColumn<int>("stored"); // readings afterwards

    struct Case {
        const char* name;
        QStringList options;
        QByteArray csv;
        int exitCode;
        QString says;
        int stored;
    };
    // Times are read as written, whatever the zone: 02:30 on 2026-03-29 does not exist in Berlin.
    const QList<Case> cases = {
        {"a wall-clock time of a skipped hour, and a duplicate within the file",
         {},
         "1,2026-03-29 02:30:00,5\n1,2026-03-29 02:30:00,6\n2,2026-03-29 03:00:00,7\n",
         0,
         "2 readings imported from",
         3},
        {"duplicates within the file are counted",
         {},
         "1,2026-03-29 02:30:00,5\n1,2026-03-29 02:30:00,6\n",
         0,
         "1 duplicates skipped (1 within the file, 0 stored already)",
         2},
        {"a reading stored already is skipped",
         {},
         "2,2026-03-29 01:00:00,5\n1,2026-03-29 01:00:00,9\n",
         0,
         "1 duplicates skipped (0 within the file, 1 stored already)",
         2},
        {"duplicates refused within the file",
         {"--duplicates", "fail"},
         "1,2026-03-29 02:30:00,5\n1,2026-03-29 02:30:00,6\n",
         1,
         ":3: device 1 at 2026-03-29 02:30:00 is on line 2",
         1},
        {"duplicates refused when stored",
         {"--duplicates", "fail"},
         "2,2026-03-29 01:00:00,5\n1,2026-03-29 01:00:00,9\n",
         1,
         ":3: device 1 has a reading at this time stored already",
         1},
        {"an unknown device refused, naming its line",
         {},
         "1,2026-03-29 05:00:00,5\n9,2026-03-29 05:00:00,5\n",
         1,
         ":3: there is no device 9",
         1},
        {"unknown devices kept when allowed",
         {"--allow-unknown-devices"},
         "1,2026-03-29 05:00:00,5\n9,2026-03-29 05:00:00,5\n",
         0,
         "1 readings of devices that do not exist",
         3},
        {"a check writes nothing",
         {"--check"},
         "1,2026-03-29 05:00:00,5\n1,2026-03-29 01:00:00,5\n",
         0,
         "1 readings would be imported",
         1},
        {"a date that does not exist",
         {},
         "1,2026-02-29 05:00:00,5\n",
         1,
         ":2: column Sb_Data_Time",
         1},
        {"an unknown duplicates mode", {"--duplicates", "maybe"}, "", 2, "skip or fail", 1},
    };
    // Each case starts from one stored reading (device 1 at 01:00). For example, "unknown devices
    // kept when allowed" ends with 1 + 2 = 3 readings, and "a check writes nothing" keeps 1.
    for (const char* backend : {"sqlite", "postgresql"}) {
        for (const Case& c : cases)
            QTest::addRow("%s: %s", backend, c.name)
                << backend << c.options << c.csv << c.exitCode << c.says << c.stored;
    }
}

void TestAdministration::importReadings() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, csv);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QFETCH(int, stored);
    // Set in this process's environment before any command starts, so the import runs in the zone
    // where the skipped hour exists.
    qputenv("TZ", "Europe/Berlin");
    const auto db = installation();
    QCOMPARE(db->run({"class", "add", "--name", "a"}), 0);
    QCOMPARE(db->run({"device", "add", "--class", "1", "--name", "x"}), 0);
    QCOMPARE(db->run({"device", "add", "--class", "1", "--name", "y"}), 0);
    const QByteArray header = "Sb_Id,Sb_Data_Time,Z_Lj\n";
    // The reading stored before the file under test: device 1 at 01:00 with Z_Lj 1.
    QCOMPARE(db->run({"import", db->file("first.csv", header + "1,2026-03-29 01:00:00,1\n")}), 0);

    QString out;
    QString err;
    // Options go between the command and the file path; the run helper then puts the database
    // arguments after "import".
    const int code =
        db->run(QStringList{"import"} + options + QStringList{db->file("more.csv", header + csv)},
                {}, &out, &err);
    QVERIFY2(code == exitCode && QString(out + err).contains(says), qPrintable(out + err));
    // Counts all readings, so a refused or check-only run must leave the one stored reading alone.
    QCOMPARE(db->scalar("SELECT count(*) FROM sb_data_tb").toInt(), stored);
    // Only after a real import that succeeded: no row for device 1 at 01:00 may carry the file's
    // value 5.
    if (code == 0 && !options.contains("--check"))
        QCOMPARE(db->scalar("SELECT count(*) FROM sb_data_tb WHERE z_lj = 5 AND sb_id = 1 AND "
                            "sb_data_time = '2026-03-29 01:00:00'")
                     .toInt(),
                 0); // the stored reading was kept, not replaced
}

void TestAdministration::importChecksBeforeItLocks() {
    // SQLite only, since the test holds the lock through a second SQLite connection to the same
    // file; no cluster is needed.
    const auto db = std::make_unique<Installation>("sqlite", nullptr, 0);
    QCOMPARE(db->run({"class", "add", "--name", "a"}), 0);
    QCOMPARE(db->run({"device", "add", "--class", "1", "--name", "x"}), 0);
    QByteArray csv = "Sb_Id,Sb_Data_Time,Z_Lj\n";
    // One reading per minute of a day: i = 75 gives "01:15:00", and i = 1439 gives "23:59:00".
    for (int i = 0; i < 1440; ++i)
        csv += QString("1,2026-12-01 %1:%2:00,1\n")
                   .arg(i / 60, 2, 10, QChar('0'))
                   .arg(i % 60, 2, 10, QChar('0'))
                   .toLatin1();
    const QString file = db->file("readings.csv", csv);

    // Another writer holds the database while the file is read and checked.
    QSqlDatabase writer = QSqlDatabase::addDatabase("QSQLITE", "writer");
    // The second argument of an SQLite installation is the database file path.
    writer.setDatabaseName(db->args()[1]);
    QVERIFY(writer.open());
    QSqlQuery q(writer);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, and the insert keeps this transaction a
    // writer until COMMIT.
    QVERIFY(q.exec("BEGIN IMMEDIATE"));
    QVERIFY(q.exec("INSERT INTO Gg_Tb (Gg_Text, Gg_Tag) VALUES ('x', 'y')"));
    // Started as a separate process so that the test can release the lock while the import waits
    // for it.
    QProcess import;
    import.start(TestServer::serverBinary(),
                 QStringList{"import"} + db->args() + QStringList{file});
    QByteArray said;
    // Standard error is appended on every poll because each read drains it; polling stops when the
    // import announces its insert or exits.
    QTRY_VERIFY_WITH_TIMEOUT((said += import.readAllStandardError()).contains("inserting 1440") ||
                                 import.state() == QProcess::NotRunning,
                             20000);
    // The import must have read and checked all 1440 rows while the lock was held, and still be
    // running; otherwise its output is shown.
    QVERIFY2(import.state() == QProcess::Running, QByteArray(said + import.readAll()).constData());
    // Releasing the lock lets the waiting import write and finish.
    QVERIFY(q.exec("COMMIT"));
    QVERIFY(import.waitForFinished(20000));
    QCOMPARE(import.exitCode(), 0);
    // The query, the connection and the handle are released before removeDatabase so the
    // connection is no longer in use.
    q.finish();
    writer.close();
    writer = QSqlDatabase();
    QSqlDatabase::removeDatabase("writer");
    // All readings arrive once the lock is gone, none lost to the wait.
    QCOMPARE(db->scalar("SELECT count(*) FROM Sb_Data_Tb").toInt(), 1440);
}

QTEST_GUILESS_MAIN(TestAdministration)
#include "tst_administration.moc"
