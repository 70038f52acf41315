// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "protocol/Statements.h"
#include "tests/server/RpcLine.h"
#include "tests/support/TestServer.h"

#include <QDir>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

// A throwaway PostgreSQL cluster of its own, reached over a Unix socket in its directory.
// PostgreSQL refuses to run as root, so as root it runs as the "postgres" account.
class PgCluster final {
  public:
    PgCluster() {
        const QStringList found =
            QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        if (found.isEmpty()) {
            m_problem = "no PostgreSQL server installed under /usr/lib/postgresql";
            return;
        }
        m_bin = "/usr/lib/postgresql/" + found.last() + "/bin/";
        if (::geteuid() == 0) {
            m_runAs = {"runuser", "-u", "postgres", "--"};
            QProcess::execute("chown", {"postgres", m_dir.path()});
        }
        if (run("initdb", {"-D", dataDir(), "-A", "trust", "-U", "quellit", "--no-sync"}) != 0 ||
            run("pg_ctl", {"-D", dataDir(), "-l", m_dir.filePath("pg.log"), "-w", "-o",
                           "-k " + m_dir.path() + " -p 5432 -c listen_addresses='' -c fsync=off",
                           "start"}) != 0)
            m_problem = "cannot start a PostgreSQL cluster";
    }
    ~PgCluster() {
        if (m_problem.isEmpty())
            run("pg_ctl", {"-D", dataDir(), "-m", "immediate", "-w", "stop"});
    }

    const QString& problem() const { return m_problem; }
    QString url() const {
        return "postgresql://quellit@/postgres?host=" + m_dir.path() + "&port=5432";
    }
    QSqlDatabase open(const QString& name) const {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", name);
        db.setHostName(m_dir.path());
        db.setPort(5432);
        db.setUserName("quellit");
        db.setDatabaseName("postgres");
        db.open();
        return db;
    }

  private:
    QString dataDir() const { return m_dir.filePath("data"); }
    int run(const QString& tool, const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QStringList all = m_runAs;
        all << m_bin + tool << args;
        p.start(all.takeFirst(), all);
        p.waitForFinished(60000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QTemporaryDir m_dir;
    QString m_bin;
    QStringList m_runAs;
    QString m_problem;
};

} // namespace

// The PostgreSQL back end answers every statement exactly as the SQLite one does, from the same
// data.
class TestServerPostgres final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void sameAnswersAsSqlite_data();
    void sameAnswersAsSqlite();
    void passwordUpdate();
    void nulInAValueIsRefused();
    void readOnlyDatabaseServesReads();

  private:
    std::unique_ptr<PgCluster> m_cluster;
    std::unique_ptr<TestServer> m_sqlite;
    ServerProcess m_pgServer;
    quint16 m_pgPort = 0;
};

void TestServerPostgres::initTestCase() {
    m_cluster = std::make_unique<PgCluster>();
    if (!m_cluster->problem().isEmpty())
        QSKIP(qPrintable(m_cluster->problem()));
    QString err;
    QCOMPARE(
        TestServer::runServerCommand({"init", "--database", m_cluster->url()}, {}, nullptr, &err),
        0);

    // Copy the standard fixture row for row.
    m_sqlite = std::make_unique<TestServer>();
    {
        QSqlDatabase from = QSqlDatabase::addDatabase("QSQLITE", "from");
        from.setDatabaseName(m_sqlite->dbPath());
        QVERIFY(from.open());
        QSqlDatabase to = m_cluster->open("to");
        QVERIFY2(to.isOpen(), qPrintable(to.lastError().text()));
        for (const char* table : {"Sb_Class_Tb", "Sb_Tb", "Sb_Data_Tb", "Suser_Tb", "Gg_Tb"}) {
            QSqlQuery rows(from);
            QVERIFY(rows.exec(QString("SELECT * FROM ") + table));
            while (rows.next()) {
                const QSqlRecord record = rows.record();
                QStringList marks;
                for (int i = 0; i < record.count(); ++i)
                    marks << "?";
                QSqlQuery insert(to);
                insert.prepare(QString("INSERT INTO ") + table + " VALUES (" + marks.join(',') +
                               ")");
                for (int i = 0; i < record.count(); ++i)
                    insert.addBindValue(record.value(i));
                QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
            }
        }
    }
    QSqlDatabase::removeDatabase("from");
    QSqlDatabase::removeDatabase("to");

    QVERIFY(m_sqlite->start());
    m_pgPort = m_pgServer.start({"--database", m_cluster->url()}, m_sqlite->dbPath() + ".pg.log");
    QVERIFY(m_pgPort);
}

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
}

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
    QCOMPARE(QJsonDocument(actual).toJson(QJsonDocument::Compact),
             QJsonDocument(expected).toJson(QJsonDocument::Compact));
}

void TestServerPostgres::passwordUpdate() {
    RpcLine pg;
    QVERIFY(pg.connectTo(m_pgPort));
    QVERIFY(pg.login("other", "pass2"));
    const auto update = [&](const QString& old) -> QJsonValue {
        return pg.call(
            "TServerMethods.Data_Command",
            buildStatement(Statement::PasswordUpdate, {"neu", "2", "other", old}))["result"];
    };
    QCOMPARE(update("falsch"), QJsonValue(false));
    QCOMPARE(update("pass2"), QJsonValue(true));
    RpcLine again;
    QVERIFY(again.connectTo(m_pgPort));
    QVERIFY(again.login("other", "neu"));
}

void TestServerPostgres::nulInAValueIsRefused() {
    // libpq ends a text at NUL: unchecked, "operator\0x" would log in as operator.
    RpcLine pg;
    QVERIFY(pg.connectTo(m_pgPort));
    const QJsonObject answer = pg.select(buildStatement(
        Statement::LoginCheck, {QString("operator") + QChar(0) + "anything", "secret"}));
    QCOMPARE(RpcLine::errorCode(answer), -32602);
    QVERIFY(pg.login("operator", "secret"));
    QCOMPARE(RpcLine::errorCode(pg.select(buildStatement(
                 Statement::DeviceReadings, {"1", QString("一号表") + QChar(0) + "x"}))),
             -32602);
}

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
    QVERIFY2(logFile.readAll().contains("read-only"), "the log does not say so");

    RpcLine client;
    QVERIFY(client.connectTo(port));
    QVERIFY(client.login("operator", "secret"));
    QCOMPARE(RpcLine::rows(client.select(buildStatement(Statement::ClassDevices, {"1"}))).size(),
             5);
    QCOMPARE(client.call("TServerMethods.Data_Command",
                         buildStatement(Statement::PasswordUpdate,
                                        {"neu", "1", "operator", "secret"}))["result"],
             QJsonValue(false));
}

QTEST_GUILESS_MAIN(TestServerPostgres)
#include "tst_serverpostgres.moc"
