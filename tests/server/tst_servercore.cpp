// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "protocol/Statements.h"
#include "tests/server/RpcLine.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TestServer.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <vector>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

QByteArray selectRequest(const QString& id, const QString& statement) {
    return RpcLine::requestLine(id, "TServerMethods.Select_Data", statement);
}

// Device 1 gets this many more readings: its answers (statements 6 and 9) then run to about
// 36 MB, more than the kernel's socket buffers and the server's memory window together.
constexpr int ManyReadings = 120000;
// Readings of class 1 in the standard fixture.
constexpr int FixtureClassReadings = 8;

void addManyReadings(TestServer& server) {
    server.exec(QString("INSERT INTO Sb_Data_Tb (Sb_Id, Ss_Ll, Ss_Ls, Ll_Bfb, Zn_Xs, Xh_Qc, Pl_Sx, "
                        "Mc_Dl, Mc_Kd, Md, Lc, Gbj_Sx, Dbj_Sx, Zx_Lj, Fx_Lj, Z_Lj, F_Lj, Sx_Bj, "
                        "Xx_Bj, Kg_Bj, Sb_Data_Time) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                        "SELECT i + 1 FROM n WHERE i < %1) SELECT 1, 12.5, 1.25, 31.25, 3, 0.5, "
                        "1000, 0.01, 50, 1, 40, 36, 2, 200 + i, 4, 1.5, 0, '0', '0', '0', "
                        "datetime('2026-10-01', '+' || i || ' seconds') FROM n")
                    .arg(ManyReadings));
}

// Reads one whole answer line, however long.
QByteArray readLine(QTcpSocket& socket, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!socket.canReadLine()) {
        if (timer.elapsed() > timeoutMs || !socket.waitForReadyRead(1000)) {
            if (socket.state() != QAbstractSocket::ConnectedState || timer.elapsed() > timeoutMs)
                return {};
        }
    }
    return socket.readLine();
}

// A lingering time of zero makes the coming close a reset, as a crashed or cut-off client's.
bool resetOnClose(RpcLine& client) {
    const linger now{1, 0};
    return ::setsockopt(int(client.socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &now,
                        sizeof now) == 0;
}

QJsonObject parse(const QByteArray& line) {
    return QJsonDocument::fromJson(line).object();
}

} // namespace

// The server's core under many clients at once: every answer reaches its asker in the order
// asked, slow readers cost nobody else, logins of a shared account all get in, and a password
// change ends the account's other sessions on every server.
class TestServerCore final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void manyClassesAtOnce_data();
    void manyClassesAtOnce();
    void slowReadersCostOnlyThemselves();
    void spillLimitEndsOnlyTheSlowReader();
    void clientLeavingMidAnswerAndStopWhileAnswering();
    void closedAndVanishedClientsToldApart_data();
    void closedAndVanishedClientsToldApart();
    void loginRushOfOneAccount_data();
    void loginRushOfOneAccount();
    void passwordChangeEndsSessionsEverywhere_data();
    void passwordChangeEndsSessionsEverywhere();
    void healthSaysWhetherTheDatabaseAnswers_data();
    void healthSaysWhetherTheDatabaseAnswers();
    void shortReadsSeeNewReadingsAndHoldNoSnapshot();

  private:
    // Both back ends hold the standard fixture; PostgreSQL is skipped where none is installed.
    quint16 port(const QString& backEnd) const {
        return backEnd == "sqlite" ? m_sqlite->port() : m_pgPort;
    }
    QStringList databaseArgs(const QString& backEnd) const {
        return backEnd == "sqlite" ? QStringList{"--db", m_sqlite->dbPath()}
                                   : QStringList{"--database", m_cluster->url()};
    }
    bool skipWithoutPostgres(const QString& backEnd) {
        if (backEnd == "postgresql" && !m_pgPort) {
            qInfo("no PostgreSQL here: %s", qPrintable(m_pgProblem));
            return true;
        }
        return false;
    }

    std::unique_ptr<TestServer> m_sqlite;
    std::unique_ptr<PgCluster> m_cluster;
    ServerProcess m_pgServer;
    quint16 m_pgPort = 0;
    QString m_pgProblem;
};

void TestServerCore::initTestCase() {
    m_sqlite = std::make_unique<TestServer>();
    QVERIFY(m_sqlite->start());
    m_cluster = std::make_unique<PgCluster>();
    m_pgProblem = m_cluster->problem();
    if (!m_pgProblem.isEmpty())
        return;
    QString err;
    QCOMPARE(TestServer::runServerCommand(
                 {"migrate", "--db", m_sqlite->dbPath(), "--database", m_cluster->url()}, {},
                 nullptr, &err),
             0);
    m_pgPort = m_pgServer.start({"--database", m_cluster->url()}, m_sqlite->dbPath() + ".pg.log");
    QVERIFY(m_pgPort);
}

void TestServerCore::manyClassesAtOnce_data() {
    QTest::addColumn<QString>("backEnd");
    QTest::addColumn<bool>("pipelined");
    QTest::addColumn<bool>("killBackends");
    QTest::newRow("sqlite, one call at a time") << "sqlite" << false << false;
    QTest::newRow("sqlite, pipelined") << "sqlite" << true << false;
    QTest::newRow("postgresql, one call at a time") << "postgresql" << false << false;
    QTest::newRow("postgresql, pipelined") << "postgresql" << true << false;
    QTest::newRow("postgresql, backends killed mid-run") << "postgresql" << true << true;
}

// Clients of two classes send short and long statements mixed; every answer carries the asker's
// id, comes in the order asked and is exactly what one client alone gets, the latest reading of a
// device with readings included.
void TestServerCore::manyClassesAtOnce() {
    QFETCH(QString, backEnd);
    QFETCH(bool, pipelined);
    QFETCH(bool, killBackends);
    if (skipWithoutPostgres(backEnd))
        QSKIP("needs PostgreSQL");
    struct Asker {
        const char* name;
        const char* password;
        QStringList statements;
    };
    const Asker askers[] = {
        {"operator",
         "secret",
         {buildStatement(Statement::LatestDeviceReading, {"1"}),
          buildStatement(Statement::ClassReadings, {"1"}),
          buildStatement(Statement::LatestDeviceReading, {"2"}),
          buildStatement(Statement::DeviceNameLookup, {"4"}),
          buildStatement(Statement::LatestClassReadings, {"1"}),
          buildStatement(Statement::LatestDeviceReading, {"6"}), // another class: no row
          buildStatement(Statement::DeviceReadings, {"1", "二号表"}),
          buildStatement(Statement::PeriodSums, {"2026-11-01", "2026-11-04", "一号表"}),
          buildStatement(Statement::LatestDeviceReading, {"5"})}},
        {"other",
         "pass2",
         {buildStatement(Statement::LatestDeviceReading, {"6"}),
          buildStatement(Statement::ClassReadings, {"2"}),
          buildStatement(Statement::ClassReadings, {"1"}), // refused: not its class
          buildStatement(Statement::LatestDeviceReading, {"1"}),
          buildStatement(Statement::ClassRecord, {"2"}),
          buildStatement(Statement::LatestClassReadings, {"2"})}},
    };
    // What one client alone gets, asked one at a time.
    std::vector<std::vector<QJsonObject>> expected;
    for (const Asker& a : askers) {
        RpcLine alone;
        QVERIFY(alone.connectTo(port(backEnd)));
        QVERIFY(alone.login(a.name, a.password));
        expected.emplace_back();
        for (const QString& s : a.statements) {
            QJsonObject answer = alone.select(s);
            answer.remove("id");
            expected.back().push_back(answer);
        }
    }
    // Statement 4 of a device with readings has its row.
    QCOMPARE(RpcLine::rows(expected[0][0]).size(), 1);
    QCOMPARE(RpcLine::rows(expected[1][0]).size(), 1);

    constexpr int PerClass = 6;
    std::vector<std::unique_ptr<RpcLine>> clients;
    for (int i = 0; i < 2 * PerClass; ++i) {
        clients.push_back(std::make_unique<RpcLine>());
        QVERIFY(clients.back()->connectTo(port(backEnd)));
        const Asker& a = askers[i % 2];
        QVERIFY(clients.back()->login(a.name, a.password));
    }
    const auto round = [&](int r) {
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const Asker& a = askers[i % 2];
            QByteArray burst;
            for (qsizetype s = 0; s < a.statements.size(); ++s) {
                const QString id = QString("%1-%2-%3").arg(r).arg(i).arg(s);
                if (pipelined)
                    burst += selectRequest(id, a.statements[s]);
            }
            if (pipelined)
                clients[i]->sendRaw(burst);
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const Asker& a = askers[i % 2];
            for (qsizetype s = 0; s < a.statements.size(); ++s) {
                const QString id = QString("%1-%2-%3").arg(r).arg(i).arg(s);
                if (!pipelined)
                    clients[i]->sendRaw(selectRequest(id, a.statements[s]));
                QJsonObject answer = parse(readLine(clients[i]->socket));
                QCOMPARE(answer["id"].toString(), id);
                answer.remove("id");
                QCOMPARE(answer, expected[i % 2][size_t(s)]);
            }
        }
    };
    for (int r = 0; r < 4; ++r)
        round(r);
    if (killBackends) {
        QByteArray out;
        QCOMPARE(
            m_cluster->run("psql",
                           {"-h", m_cluster->socketDir(), "-U", "quellit", "-d", "postgres", "-c",
                            "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                            "WHERE backend_type = 'client backend' AND pid <> "
                            "pg_backend_pid()"},
                           &out),
            0);
        for (int r = 4; r < 8; ++r)
            round(r);
        // Logins after the kill are retried too, never counted as a wrong password.
        RpcLine late;
        QVERIFY(late.connectTo(port(backEnd)));
        QVERIFY(late.login("operator", "secret"));
    }
}

// Four clients that ask for a long answer and never read it, and one that reads a byte at a
// time, while others keep working: the others' answers come as fast as without them.
void TestServerCore::slowReadersCostOnlyThemselves() {
    TestServer server;
    addManyReadings(server);
    QVERIFY(server.start({"--db-connections", "4", "--max-per-address", "100"}));
    const QString all = buildStatement(Statement::ClassReadings, {"1"});
    std::vector<std::unique_ptr<RpcLine>> stalled;
    for (int i = 0; i < 5; ++i) {
        stalled.push_back(std::make_unique<RpcLine>());
        QVERIFY(stalled.back()->connectTo(server.port()));
        QVERIFY(stalled.back()->login("operator", "secret"));
        stalled.back()->socket.setReadBufferSize(1);
        stalled.back()->sendRaw(selectRequest(QString("stalled-%1").arg(i), all));
    }
    RpcLine& dribbler = *stalled.back();

    constexpr int Others = 50;
    std::vector<std::unique_ptr<RpcLine>> others;
    for (int i = 0; i < Others; ++i) {
        others.push_back(std::make_unique<RpcLine>());
        QVERIFY(others.back()->connectTo(server.port()));
        QVERIFY(others.back()->login(i % 2 ? "operator" : "other", i % 2 ? "secret" : "pass2"));
    }
    // Speed is the benches' business (quellit-loadgen --stalled); here every answer must come,
    // none of them "server busy".
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < Others; ++i) {
            const char* cls = i % 2 ? "1" : "2";
            // Long answers of the small class among them, short ones of both.
            const QString statement =
                i % 10 == 0 ? buildStatement(Statement::ClassReadings, {cls})
                            : buildStatement(Statement::LatestDeviceReading, {i % 2 ? "2" : "6"});
            others[size_t(i)]->sendRaw(selectRequest(QString::number(i), statement));
        }
        for (int i = 0; i < Others; ++i) {
            const QJsonObject answer = others[size_t(i)]->readAnswer(60000);
            QCOMPARE(answer["id"].toString(), QString::number(i));
            QVERIFY2(answer.contains("result"), qPrintable(QJsonDocument(answer).toJson()));
            QVERIFY(!RpcLine::rows(answer).isEmpty());
        }
        // The dribbler takes a byte now and then.
        dribbler.socket.waitForReadyRead(10);
        dribbler.socket.read(1);
    }

    // The stalled answers were kept whole for their readers, however late they read.
    for (int i = 0; i < 4; ++i) {
        stalled[size_t(i)]->socket.setReadBufferSize(0);
        const QJsonObject answer = parse(readLine(stalled[size_t(i)]->socket));
        QCOMPARE(answer["id"].toString(), QString("stalled-%1").arg(i));
        QCOMPARE(RpcLine::rows(answer).size(), ManyReadings + FixtureClassReadings);
    }
}

void TestServerCore::spillLimitEndsOnlyTheSlowReader() {
    TestServer server;
    addManyReadings(server);
    QVERIFY(server.start({"--spill-limit", "1"}));
    RpcLine slow;
    QVERIFY(slow.connectTo(server.port()));
    QVERIFY(slow.login("operator", "secret"));
    slow.socket.setReadBufferSize(1);
    slow.sendRaw(selectRequest("slow", buildStatement(Statement::ClassReadings, {"1"})));
    QTRY_VERIFY_WITH_TIMEOUT(server.logText().contains("spill limit"), 20000);
    slow.socket.setReadBufferSize(0);
    QVERIFY(readLine(slow.socket, 5000).isEmpty()); // closed before the answer's end
    RpcLine other;
    QVERIFY(other.connectTo(server.port()));
    QVERIFY(other.login("operator", "secret"));
    QCOMPARE(RpcLine::rows(other.select(buildStatement(Statement::ClassRecord, {"1"}))).size(), 1);
}

void TestServerCore::clientLeavingMidAnswerAndStopWhileAnswering() {
    TestServer server;
    addManyReadings(server);
    QVERIFY(server.start());
    const QString all = buildStatement(Statement::ClassReadings, {"1"});
    {
        RpcLine leaver;
        QVERIFY(leaver.connectTo(server.port()));
        QVERIFY(leaver.login("operator", "secret"));
        leaver.sendRaw(selectRequest("gone", all));
        QVERIFY(leaver.socket.waitForReadyRead(10000));
        // Cut off: had it read all that had come, a plain close would be an orderly goodbye.
        QVERIFY(resetOnClose(leaver));
        leaver.socket.abort();
    }
    // An answer larger than the socket buffers reaches a client that reads it all.
    RpcLine reader;
    QVERIFY(reader.connectTo(server.port()));
    QVERIFY(reader.login("operator", "secret"));
    reader.sendRaw(selectRequest("all", all) +
                   selectRequest("after", buildStatement(Statement::ClassRecord, {"1"})));
    const QJsonObject whole = parse(readLine(reader.socket));
    QCOMPARE(whole["id"].toString(), "all");
    QCOMPARE(RpcLine::rows(whole).size(), ManyReadings + FixtureClassReadings);
    QCOMPARE(parse(readLine(reader.socket))["id"].toString(), "after");

    // A stop while long answers are on their way ends the server promptly and cleanly.
    std::vector<std::unique_ptr<RpcLine>> busy;
    for (int i = 0; i < 6; ++i) {
        busy.push_back(std::make_unique<RpcLine>());
        QVERIFY(busy.back()->connectTo(server.port()));
        QVERIFY(busy.back()->login("operator", "secret"));
        busy.back()->sendRaw(selectRequest("busy", all));
    }
    QVERIFY(busy.front()->socket.waitForReadyRead(30000));
    QElapsedTimer timer;
    timer.start();
    server.stop();
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(server.logText().contains("QuellitServer stopped"), qPrintable(server.logText()));
    QVERIFY(server.logText().contains("client vanished (connection reset)"));
}

void TestServerCore::closedAndVanishedClientsToldApart_data() {
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QString>("why");
    QTest::newRow("closed in order") << false << "client left";
    QTest::newRow("reset") << true << "client vanished (connection reset)";
}

void TestServerCore::closedAndVanishedClientsToldApart() {
    QFETCH(bool, reset);
    QFETCH(QString, why);
    RpcLine client;
    QVERIFY(client.connectTo(m_sqlite->port()));
    QVERIFY(client.login("operator", "secret"));
    const QString peer = QString("127.0.0.1:%1 ").arg(client.socket.localPort());
    if (reset)
        QVERIFY(resetOnClose(client));
    client.socket.abort();
    const auto closing = [&] {
        for (const QString& line : m_sqlite->logText().split('\n')) {
            if (line.contains(peer + "connection closed"))
                return line;
        }
        return QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!closing().isEmpty(), 10000);
    QVERIFY2(closing().endsWith(": " + why), qPrintable(closing()));
}

void TestServerCore::loginRushOfOneAccount_data() {
    QTest::addColumn<int>("clients");
    QTest::addColumn<int>("addresses");
    QTest::newRow("9 at once from one address") << 9 << 1;
    QTest::newRow("20 at once from one address") << 20 << 1;
    QTest::newRow("60 at once from 6 addresses") << 60 << 6;
}

// Every correct login of a shared account gets in, however many are under way at once.
void TestServerCore::loginRushOfOneAccount() {
    QFETCH(int, clients);
    QFETCH(int, addresses);
    TestServer server;
    QVERIFY(server.start({"--max-pre-login-per-address", "100"}));
    std::vector<std::unique_ptr<RpcLine>> rush;
    for (int i = 0; i < clients; ++i) {
        rush.push_back(std::make_unique<RpcLine>());
        const QString local = QString("127.0.0.%1").arg(10 + i % addresses);
        QVERIFY(rush.back()->socket.bind(QHostAddress(local), 0));
        QVERIFY(rush.back()->connectTo(server.port()));
    }
    for (int i = 0; i < clients; ++i)
        rush[size_t(i)]->sendRaw(selectRequest(
            QString::number(i), buildStatement(Statement::LoginCheck, {"operator", "secret"})));
    int in = 0;
    for (auto& c : rush)
        in += RpcLine::rows(c->readAnswer(30000)).size();
    QCOMPARE(in, clients);
}

void TestServerCore::passwordChangeEndsSessionsEverywhere_data() {
    QTest::addColumn<QString>("backEnd");
    QTest::addColumn<bool>("byAdministrator");
    QTest::newRow("sqlite, by the account's own client") << "sqlite" << false;
    QTest::newRow("sqlite, by the administrator") << "sqlite" << true;
    QTest::newRow("postgresql, by the account's own client") << "postgresql" << false;
    QTest::newRow("postgresql, by the administrator") << "postgresql" << true;
}

// Sessions of the account on this server and on another one over the same database end within
// a second; their next call is told why. The client that changed it goes on.
void TestServerCore::passwordChangeEndsSessionsEverywhere() {
    QFETCH(QString, backEnd);
    QFETCH(bool, byAdministrator);
    if (skipWithoutPostgres(backEnd))
        QSKIP("needs PostgreSQL");
    const QString name = QString("shared%1%2").arg(backEnd).arg(byAdministrator);
    QString err;
    QCOMPARE(TestServer::runServerCommand(
                 QStringList{"user", "add", "--class", "1", "--name", name} + databaseArgs(backEnd),
                 "first\n", nullptr, &err),
             0);
    ServerProcess second;
    const quint16 secondPort =
        second.start(databaseArgs(backEnd), m_sqlite->dbPath() + "." + name + ".2");
    QVERIFY(secondPort);

    RpcLine changer, sameServer, otherServer;
    for (auto [c, p] : {std::pair{&changer, port(backEnd)},
                        {&sameServer, port(backEnd)},
                        {&otherServer, secondPort}}) {
        QVERIFY(c->connectTo(p));
        QVERIFY(c->login(name, "first"));
    }
    const QString devices = buildStatement(Statement::ClassDevices, {"1"});
    if (byAdministrator) {
        QCOMPARE(TestServer::runServerCommand(
                     QStringList{"user", "passwd", "--class", "1", "--name", name} +
                         databaseArgs(backEnd),
                     "second\n", nullptr, &err),
                 0);
    } else {
        QCOMPARE(changer.call("TServerMethods.Data_Command",
                              buildStatement(Statement::PasswordUpdate,
                                             {"second", "1", name, "first"}))["result"],
                 QJsonValue(true));
        QCOMPARE(RpcLine::rows(changer.select(devices)).size(), 5);
    }
    QElapsedTimer timer;
    timer.start();
    for (RpcLine* ended : {&sameServer, &otherServer})
        QTRY_COMPARE_WITH_TIMEOUT(RpcLine::errorCode(ended->select(devices)), -32005, 1000);
    qInfo("sessions ended within %lld ms", timer.elapsed());
    for (RpcLine* ended : {&sameServer, &otherServer}) {
        const QJsonObject refusal = ended->select(devices);
        QCOMPARE(RpcLine::errorCode(refusal), -32005);
        QVERIFY2(refusal["error"]["message"].toString().contains("password was changed"),
                 qPrintable(refusal["error"]["message"].toString()));
        // Logging in again with the new password goes on as before.
        QVERIFY(ended->login(name, "second"));
        QCOMPARE(RpcLine::rows(ended->select(devices)).size(), 5);
    }
}

void TestServerCore::healthSaysWhetherTheDatabaseAnswers_data() {
    QTest::addColumn<QString>("backEnd");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql, database away and back") << "postgresql";
}

// Asked without a login, as a monitor would.
void TestServerCore::healthSaysWhetherTheDatabaseAnswers() {
    QFETCH(QString, backEnd);
    if (skipWithoutPostgres(backEnd))
        QSKIP("needs PostgreSQL");
    const auto healthy = [&] {
        RpcLine monitor;
        return monitor.connectTo(port(backEnd)) &&
               monitor.call("Server.Health", "")["result"].toBool();
    };
    QVERIFY(healthy());
    if (backEnd == "sqlite")
        return;
    // The server's database refuses connections and loses those it had; then it is back.
    const auto allow = [&](bool yes) {
        QByteArray out;
        const QString sql = QString("ALTER DATABASE postgres ALLOW_CONNECTIONS %1; SELECT "
                                    "count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                    "WHERE datname = 'postgres'")
                                .arg(yes ? "true" : "false");
        return m_cluster->run(
                   "psql",
                   {"-h", m_cluster->socketDir(), "-U", "quellit", "-d", "template1", "-c", sql},
                   &out) == 0;
    };
    QVERIFY(allow(false));
    const bool sawItGone = QTest::qWaitFor([&] { return !healthy(); }, 10000);
    QVERIFY(allow(true));
    QVERIFY(sawItGone);
    QTRY_VERIFY_WITH_TIMEOUT(healthy(), 10000);
}

// Short reads of one wake-up share a read transaction: it must end with the wake-up, or the loops
// keep answering from an old snapshot and the log can never be checkpointed.
void TestServerCore::shortReadsSeeNewReadingsAndHoldNoSnapshot() {
    TestServer server;
    QVERIFY(server.start());
    // Enough connections for every loop, each asking again and again.
    std::vector<std::unique_ptr<RpcLine>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<RpcLine>());
        QVERIFY(clients.back()->connectTo(server.port()));
        QVERIFY(clients.back()->login("operator", "secret"));
    }
    const QString latest = buildStatement(Statement::LatestDeviceReading, {"1"});
    const auto latestTime = [&](RpcLine& client) {
        const QJsonArray row = RpcLine::rows(client.select(latest))[0].toArray();
        return row.last().toString();
    };
    for (const QString time : {"2027-01-01 00:00:00", "2027-01-02 00:00:00"}) {
        for (auto& c : clients)
            QVERIFY(!latestTime(*c).isEmpty());
        server.exec(QString("INSERT INTO Sb_Data_Tb (Sb_Id, Ss_Ll, Z_Lj, Sb_Data_Time) "
                            "VALUES (1, 1.5, 300, '%1')")
                        .arg(time));
        for (auto& c : clients)
            QCOMPARE(latestTime(*c), time);
        // Busy 0: no reader of the server's holds back a full checkpoint.
        QTRY_COMPARE(server.scalar("PRAGMA wal_checkpoint(TRUNCATE)").toInt(), 0);
    }
}

QTEST_GUILESS_MAIN(TestServerCore)
#include "tst_servercore.moc"
