// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "protocol/Statements.h"
#include "tests/server/RpcLine.h"
#include "tests/support/Broker.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TestServer.h"

#include <QJsonArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <memory>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

// Readings from a real Mosquitto broker into a real QuellitServer, on SQLite and PostgreSQL.
class TestLiveIngest final : public QObject {
    Q_OBJECT

  private slots:
    void readingsArriveAndShowAsLatest();
    void badMessagesAreRejectedWithReasons();
    void killedServerLosesAndDoublesNothing();
    void brokerRestartIsSurvivedWithBackoff();
    void acknowledgedOnlyAfterCommit();
    void instancesShareTheSubscription();
    void tlsAndPasswordToTheBroker_data();
    void badOptionsAreRefusedBeforeServing_data();
    void badOptionsAreRefusedBeforeServing();
    void simulatorFeedsTheServer();
    void tlsAndPasswordToTheBroker();

  private:
    std::unique_ptr<PgCluster> pgCluster();
};

namespace {

QStringList mqttArgs(const Broker& broker, const QString& clientId) {
    return {QStringLiteral("--mqtt"),           broker.url(),
            QStringLiteral("--mqtt-topic"),     QStringLiteral("meters/+/reading"),
            QStringLiteral("--mqtt-client-id"), clientId};
}

bool waitForLog(const std::function<QString()>& log, const QString& text, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!log().contains(text)) {
        if (deadline.hasExpired()) {
            qWarning("log lacks \"%s\":\n%s", qPrintable(text), qPrintable(log()));
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

QString fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Readings of device 1 numbered by their time and forward total: second `seq` after the base.
QList<QByteArray> numberedReadings(int count) {
    const QDateTime base(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    QList<QByteArray> out;
    for (int seq = 1; seq <= count; ++seq)
        out << QStringLiteral(R"({"Sb_Data_Time":"%1","Zx_Lj":%2})")
                   .arg(base.addSecs(seq).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
                   .arg(seq)
                   .toUtf8();
    return out;
}

// Starts mosquitto_pub on the messages without waiting for it.
std::unique_ptr<QProcess> publishInBackground(const Broker& broker, const QString& topic,
                                              const QList<QByteArray>& payloads) {
    auto pub = std::make_unique<QProcess>();
    pub->start(QStringLiteral("mosquitto_pub"),
               {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                QString::number(broker.port()), QStringLiteral("-V"), QStringLiteral("5"),
                QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"), topic,
                QStringLiteral("-l")});
    pub->waitForStarted(10000);
    for (const QByteArray& p : payloads)
        pub->write(p + '\n');
    pub->closeWriteChannel();
    return pub;
}

const char* const SequenceCheck =
    "SELECT count(*), count(DISTINCT Zx_Lj), min(Zx_Lj), max(Zx_Lj) FROM Sb_Data_Tb "
    "WHERE Sb_Id = 1 AND Sb_Data_Time >= '2025-01-01 00:00:01' AND "
    "Sb_Data_Time < '2026-01-01 00:00:00'";

} // namespace

void TestLiveIngest::readingsArriveAndShowAsLatest() {
    Broker broker;
    QVERIFY(broker.start());
    TestServer server;
    QVERIFY(server.start(mqttArgs(broker, QStringLiteral("latest"))));
    QVERIFY(waitForLog([&] { return server.logText(); }, QStringLiteral("mqtt: connected")));

    QVERIFY(
        broker.publish(QStringLiteral("meters/3/reading"),
                       {R"({"Sb_Data_Time":"2026-12-01 08:00:00","Zx_Lj":10.25,"Kg_Bj":"1"})"}));
    const QByteArray later = R"({"Sb_Id":1,"Sb_Data_Time":"2026-12-01 09:00:00","Zx_Lj":"150"})";
    QVERIFY(broker.publish(QStringLiteral("meters/1/reading"), {later}));

    RpcLine client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.login(QStringLiteral("operator"), QStringLiteral("secret")));
    const auto latestTotals = [&] {
        QMap<QString, QString> totals; // device -> Zx_Lj
        const QJsonArray rows =
            RpcLine::rows(client.select(buildStatement(Statement::LatestClassReadings, {"1"})));
        for (const QJsonValue& row : rows)
            totals[row[1].toString()] = row[14].toString();
        return totals;
    };
    QTRY_COMPARE_WITH_TIMEOUT(latestTotals().value(QStringLiteral("3")), QStringLiteral("10.25"),
                              20000);
    QTRY_COMPARE_WITH_TIMEOUT(latestTotals().value(QStringLiteral("1")), QStringLiteral("150"),
                              20000);
    const QJsonArray row =
        RpcLine::rows(client.select(buildStatement(Statement::LatestDeviceReading, {"3"})))[0]
            .toArray();
    QCOMPARE(row[20].toString(), QStringLiteral("1"));
    QCOMPARE(row[21].toString(), QStringLiteral("2026-12-01 08:00:00"));

    // Sent again (as after a lost acknowledgement): stored once. The reading behind it shows
    // when the repeat has been dealt with.
    QVERIFY(broker.publish(QStringLiteral("meters/1/reading"), {later}));
    QVERIFY(broker.publish(QStringLiteral("meters/2/reading"),
                           {R"({"Sb_Data_Time":"2026-12-01 10:00:00","Zx_Lj":60})"}));
    QTRY_COMPARE_WITH_TIMEOUT(latestTotals().value(QStringLiteral("2")), QStringLiteral("60"),
                              20000);
    QCOMPARE(
        server.scalar(QStringLiteral("SELECT count(*) FROM Sb_Data_Tb WHERE Sb_Id = 1")).toInt(),
        5);
}

void TestLiveIngest::badMessagesAreRejectedWithReasons() {
    struct Case {
        const char* topic;
        QByteArray payload;
        const char* reason;
    };
    const QList<Case> cases = {
        {"meters/1/reading", "not json at all", "not JSON"},
        {"meters/42/reading", R"({"Sb_Data_Time":"2026-12-01 08:00:00"})", "device 42 is unknown"},
        {"meters/1/reading", R"({"Sb_Data_Time":"2026-12-01 08:00:00","Zx_Lj":"many"})",
         "column Zx_Lj"},
        {"meters/1/reading", R"({"Sb_Data_Time":"2099-01-01 00:00:00"})", "ahead"},
        {"meters/2/reading", R"({"Sb_Id":1,"Sb_Data_Time":"2026-12-01 08:00:00"})",
         "its topic device 2"},
        {"meters/x/reading", R"({"Sb_Data_Time":"2026-12-01 08:00:00"})", "\"x\""},
    };
    Broker broker;
    QVERIFY(broker.start());
    const QStringList watch = broker.subscriberArgs(
        QStringLiteral("watch"), QStringLiteral("meters/+/reading/rejected"), 600);
    // A session of its own first, so no refusal published before the reading below is missed.
    QCOMPARE(QProcess::execute(QStringLiteral("mosquitto_sub"), watch + QStringList{"-E"}), 0);

    TestServer server;
    QVERIFY(server.start(mqttArgs(broker, QStringLiteral("rejects"))));
    QVERIFY(waitForLog([&] { return server.logText(); }, QStringLiteral("mqtt: connected")));
    for (const Case& c : cases)
        QVERIFY(broker.publish(QString::fromLatin1(c.topic), {c.payload}));

    QProcess sub;
    sub.start(QStringLiteral("mosquitto_sub"),
              watch + QStringList{"-C", QString::number(cases.size()), "-W", "30", "-F", "%t %p"});
    QVERIFY(sub.waitForFinished(40000));
    const QStringList lines =
        QString::fromUtf8(sub.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), cases.size());
    for (const Case& c : cases) {
        const QString topic = QString::fromLatin1(c.topic) + QStringLiteral("/rejected");
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const QString& line) {
            if (!line.startsWith(topic + u' '))
                return false;
            const QJsonObject notice =
                QJsonDocument::fromJson(line.mid(topic.size() + 1).toUtf8()).object();
            return notice[QLatin1String("payload")].toString().toUtf8() == c.payload;
        });
        QVERIFY2(found != lines.end(), c.reason);
        const QJsonObject notice =
            QJsonDocument::fromJson(found->mid(topic.size() + 1).toUtf8()).object();
        QVERIFY2(notice[QLatin1String("reason")].toString().contains(QLatin1String(c.reason)),
                 qPrintable(*found));
    }
    QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM Sb_Data_Tb")).toInt(), 10);
    QVERIFY(server.logText().contains(QLatin1String("device 42 is unknown")));
}

void TestLiveIngest::killedServerLosesAndDoublesNothing() {
    constexpr int Count = 20000;
    Broker broker;
    QVERIFY(broker.start());
    TestServer server;
    const QStringList args = mqttArgs(broker, QStringLiteral("killed"));
    QVERIFY(server.start(args));
    QVERIFY(waitForLog([&] { return server.logText(); }, QStringLiteral("mqtt: connected")));

    const auto pub =
        publishInBackground(broker, QStringLiteral("meters/1/reading"), numberedReadings(Count));
    QTRY_VERIFY_WITH_TIMEOUT(server.scalar(QString::fromLatin1(SequenceCheck)).toInt() > 0, 30000);
    server.kill();
    const int atKill = server.scalar(QString::fromLatin1(SequenceCheck)).toInt();
    QVERIFY2(atKill < Count, "the server was killed only after the stream");

    QVERIFY(server.start(args));
    QVERIFY(pub->waitForFinished(60000));
    QCOMPARE(pub->exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(server.scalar(QString::fromLatin1(SequenceCheck)).toInt(), Count,
                              60000);
    const QVariant distinct = server.scalar(
        QStringLiteral("SELECT count(DISTINCT Zx_Lj) || ' ' || min(Zx_Lj) || ' ' || max(Zx_Lj) "
                       "FROM Sb_Data_Tb WHERE Sb_Id = 1 AND Sb_Data_Time LIKE '2025-%'"));
    QCOMPARE(distinct.toString(), QStringLiteral("%1 1.0 %2.0").arg(Count).arg(Count));
}

void TestLiveIngest::brokerRestartIsSurvivedWithBackoff() {
    Broker broker;
    QVERIFY(broker.start());
    TestServer server;
    QVERIFY(server.start(mqttArgs(broker, QStringLiteral("restart"))));
    QVERIFY(waitForLog([&] { return server.logText(); }, QStringLiteral("mqtt: connected")));
    const QList<QByteArray> readings = numberedReadings(400);
    QVERIFY(broker.publish(QStringLiteral("meters/1/reading"), readings.mid(0, 200)));
    QTRY_COMPARE_WITH_TIMEOUT(server.scalar(QString::fromLatin1(SequenceCheck)).toInt(), 200,
                              20000);

    broker.stop();
    // Tries again after one second, then after two: the wait grows while the broker is away.
    QVERIFY(waitForLog([&] { return server.logText(); }, QStringLiteral("next try in 2 s")));
    QVERIFY(broker.start());
    // Published before the server is back: the broker keeps them in the server's session.
    QVERIFY(broker.publish(QStringLiteral("meters/1/reading"), readings.mid(200)));
    QTRY_COMPARE_WITH_TIMEOUT(server.scalar(QString::fromLatin1(SequenceCheck)).toInt(), 400,
                              60000);
    QCOMPARE(server.logText().count(QLatin1String("mqtt: connected")), 2);
}

std::unique_ptr<PgCluster> TestLiveIngest::pgCluster() {
    auto cluster = std::make_unique<PgCluster>();
    if (!cluster->problem().isEmpty())
        return nullptr;
    QString err;
    if (TestServer::runServerCommand({"init", "--database", cluster->url()}, {}, nullptr, &err) !=
        0) {
        qWarning("init failed: %s", qPrintable(err));
        return nullptr;
    }
    {
        QSqlDatabase db = cluster->open(QStringLiteral("pg-fixture"));
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("INSERT INTO sb_class_tb VALUES (1, 'c', 'x')")) ||
            !q.exec(QStringLiteral("INSERT INTO sb_tb VALUES (1, 1, 'a', 'one', '1', '1'), "
                                   "(2, 1, 'b', 'two', '1', '1')")))
            qWarning("fixture: %s", qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pg-fixture"));
    return cluster;
}

void TestLiveIngest::acknowledgedOnlyAfterCommit() {
    auto cluster = pgCluster();
    if (!cluster)
        QSKIP("no PostgreSQL cluster");
    Broker broker;
    QVERIFY(broker.start());
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("server.log"));
    const QStringList args = QStringList{"--database", cluster->url()} +
                             mqttArgs(broker, QStringLiteral("after-commit"));
    auto server = std::make_unique<ServerProcess>();
    QVERIFY(server->start(args, log) != 0);
    QVERIFY(waitForLog([&] { return fileText(log); }, QStringLiteral("mqtt: connected")));

    // The readings table is locked: the server receives the messages but cannot commit them.
    QSqlDatabase lock = cluster->open(QStringLiteral("pg-lock"));
    QSqlQuery q(lock);
    QVERIFY(q.exec(QStringLiteral("BEGIN")));
    QVERIFY(q.exec(QStringLiteral("LOCK TABLE sb_data_tb IN EXCLUSIVE MODE")));
    QVERIFY(broker.publish(QStringLiteral("meters/1/reading"), numberedReadings(300)));
    QSqlDatabase watch = cluster->open(QStringLiteral("pg-watch"));
    const auto waitingInserts = [&] {
        QSqlQuery w(watch);
        w.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = "
                              "'Lock' AND query LIKE 'INSERT INTO sb_data_tb%'"));
        return w.next() ? w.value(0).toInt() : -1;
    };
    QTRY_COMPARE_WITH_TIMEOUT(waitingInserts(), 1, 20000);
    server->kill(); // SIGKILL: nothing is acknowledged on the way out
    QVERIFY(!server->running());
    QVERIFY(q.exec(QStringLiteral("ROLLBACK")));

    server = std::make_unique<ServerProcess>();
    QVERIFY(server->start(args, log + QStringLiteral(".2")) != 0);
    const auto stored = [&] {
        QSqlQuery w(watch);
        w.exec(QStringLiteral("SELECT count(*), count(DISTINCT zx_lj) FROM sb_data_tb"));
        return w.next() ? QStringLiteral("%1/%2").arg(w.value(0).toInt()).arg(w.value(1).toInt())
                        : QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(stored(), QStringLiteral("300/300"), 30000);
    lock.close();
    watch.close();
}

void TestLiveIngest::instancesShareTheSubscription() {
    auto cluster = pgCluster();
    if (!cluster)
        QSKIP("no PostgreSQL cluster");
    Broker broker;
    QVERIFY(broker.start());
    QTemporaryDir dir;
    ServerProcess first;
    ServerProcess second;
    const QStringList db = {"--database", cluster->url()};
    const QStringList share = {"--mqtt-share", "quellit"};
    QVERIFY(first.start(db + share + mqttArgs(broker, QStringLiteral("one")),
                        dir.filePath("1.log")) != 0);
    QVERIFY(second.start(db + share + mqttArgs(broker, QStringLiteral("two")),
                         dir.filePath("2.log")) != 0);
    for (const char* log : {"1.log", "2.log"})
        QVERIFY(waitForLog([&] { return fileText(dir.filePath(QLatin1String(log))); },
                           QStringLiteral("mqtt: connected")));

    constexpr int Count = 4000;
    QList<QByteArray> readings = numberedReadings(Count);
    QVERIFY(broker.publish(QStringLiteral("meters/1/reading"), readings));
    QSqlDatabase watch = cluster->open(QStringLiteral("pg-share"));
    const auto stored = [&] {
        QSqlQuery w(watch);
        w.exec(QStringLiteral("SELECT count(*), count(DISTINCT zx_lj) FROM sb_data_tb"));
        return w.next() ? QStringLiteral("%1/%2").arg(w.value(0).toInt()).arg(w.value(1).toInt())
                        : QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(stored(), QStringLiteral("%1/%1").arg(Count), 60000);

    // Each instance took its share: both stored readings.
    first.stop();
    second.stop();
    for (const char* log : {"1.log", "2.log"}) {
        static const QRegularExpression summary(QStringLiteral("mqtt: (\\d+) readings stored"));
        const QString text = fileText(dir.filePath(QLatin1String(log)));
        const auto m = summary.match(text);
        QVERIFY2(m.hasMatch() && m.captured(1).toInt() > 0, qPrintable(text));
    }
    watch.close();
}

void TestLiveIngest::tlsAndPasswordToTheBroker_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("says"); // in the server's log

    QTest::newRow("right password") << "s3cret"
                                    << "mqtt: connected";
    QTest::newRow("wrong password") << "guess"
                                    << "the broker refused us";
}

void TestLiveIngest::tlsAndPasswordToTheBroker() {
    QFETCH(QString, password);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const auto file = [&](const char* name) { return dir.filePath(QLatin1String(name)); };
    const auto run = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        const bool ok = p.waitForFinished(60000) && p.exitCode() == 0;
        if (!ok)
            qWarning("%s: %s", qPrintable(program), p.readAll().constData());
        return ok;
    };
    // A CA and a broker certificate for 127.0.0.1, made for this test.
    QFile ext(file("ext.cnf"));
    QVERIFY(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    QVERIFY(
        run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", file("ca.key"),
                        "-out", file("ca.pem"), "-days", "2", "-subj", "/CN=Quellit test CA"}));
    QVERIFY(run("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", file("broker.key"),
                            "-out", file("broker.csr"), "-subj", "/CN=127.0.0.1"}));
    QVERIFY(run("openssl", {"x509", "-req", "-in", file("broker.csr"), "-CA", file("ca.pem"),
                            "-CAkey", file("ca.key"), "-CAcreateserial", "-out", file("broker.pem"),
                            "-days", "2", "-extfile", file("ext.cnf")}));
    QVERIFY(run("mosquitto_passwd", {"-c", "-b", file("passwd"), "meter", "s3cret"}));
    QFile secret(file("secret"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write(password.toUtf8() + '\n');
    secret.close();

    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 tlsPort = probe.serverPort();
    probe.close();
    Broker broker({QStringLiteral("listener %1 127.0.0.1").arg(tlsPort),
                   "certfile " + file("broker.pem"), "keyfile " + file("broker.key"),
                   "allow_anonymous false", "password_file " + file("passwd")});
    QVERIFY(broker.start());
    TestServer server;
    QVERIFY(server.start({"--mqtt", QStringLiteral("mqtts://meter@127.0.0.1:%1").arg(tlsPort),
                          "--mqtt-ca", file("ca.pem"), "--mqtt-password-file", file("secret"),
                          "--mqtt-client-id", "tls"}));
    QVERIFY(waitForLog([&] { return server.logText(); }, says));
    if (says != QLatin1String("mqtt: connected"))
        return;
    QVERIFY(broker.publish(QStringLiteral("meters/3/reading"),
                           {R"({"Sb_Data_Time":"2026-12-01 08:00:00","Zx_Lj":77})"}));
    QTRY_COMPARE_WITH_TIMEOUT(
        server.scalar(QStringLiteral("SELECT Zx_Lj FROM Sb_Data_Tb WHERE Sb_Id = 3")).toDouble(),
        77.0, 20000);
}

void TestLiveIngest::badOptionsAreRefusedBeforeServing_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");

    QTest::newRow("topic without broker")
        << QStringList{"--mqtt-topic", "meters/+/reading"} << "--mqtt-topic needs --mqtt URL";
    QTest::newRow("not a broker URL")
        << QStringList{"--mqtt", "http://127.0.0.1:1883"} << "not a broker URL";
    QTest::newRow("password in the URL")
        << QStringList{"--mqtt", "mqtt://meter:s3cret@127.0.0.1:1883"} << "--mqtt-password-file";
    QTest::newRow("no such password file")
        << QStringList{"--mqtt", "mqtt://meter@127.0.0.1:1883", "--mqtt-password-file",
                       "/nonexistent/secret"}
        << "/nonexistent/secret";
    QTest::newRow("wildcard inside a level")
        << QStringList{"--mqtt", "mqtt://127.0.0.1:1883", "--mqtt-topic", "meters/a+/reading"}
        << "topic filter";
    QTest::newRow("CA for a plain broker")
        << QStringList{"--mqtt", "mqtt://127.0.0.1:1883", "--mqtt-ca", "/etc/ssl/ca.pem"}
        << "mqtts://";
}

void TestLiveIngest::badOptionsAreRefusedBeforeServing() {
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    TestServer server(false);
    QString err;
    QCOMPARE(
        TestServer::runServerCommand(
            QStringList{"serve", "--db", server.dbPath(), "--port", "0"} + args, {}, nullptr, &err),
        2);
    QVERIFY2(err.contains(says), qPrintable(err));
    QVERIFY(!err.contains(QLatin1String("listening")));
}

void TestLiveIngest::simulatorFeedsTheServer() {
    Broker broker;
    QVERIFY(broker.start());
    TestServer server;
    QVERIFY(server.start(mqttArgs(broker, QStringLiteral("fed"))));
    QVERIFY(waitForLog([&] { return server.logText(); }, QStringLiteral("mqtt: connected")));
    QString out;
    QString err;
    QCOMPARE(TestServer::runServerCommand({"simulate", "--mqtt", broker.url(), "--devices", "3",
                                           "--interval", "1", "--rounds", "2"},
                                          {}, &out, &err),
             0);
    QVERIFY2(err.contains(QLatin1String("6 readings published")), qPrintable(err));
    const QString newer = QStringLiteral("SELECT count(*) || '/' || count(DISTINCT Sb_Id) FROM "
                                         "Sb_Data_Tb WHERE Sb_Data_Id > 10");
    QTRY_COMPARE_WITH_TIMEOUT(server.scalar(newer).toString(), QStringLiteral("6/3"), 20000);
    // Register totals grow by what flowed since the previous reading.
    QCOMPARE(server
                 .scalar(QStringLiteral(
                     "SELECT count(*) FROM Sb_Data_Tb a JOIN Sb_Data_Tb b ON a.Sb_Id = b.Sb_Id "
                     "AND b.Sb_Data_Id > a.Sb_Data_Id WHERE a.Sb_Data_Id > 10 AND "
                     "abs(b.Zx_Lj - a.Zx_Lj - b.Z_Lj) < 0.0015"))
                 .toInt(),
             3);
}

QTEST_GUILESS_MAIN(TestLiveIngest)
#include "tst_liveingest.moc"
