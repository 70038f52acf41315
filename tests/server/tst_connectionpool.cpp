// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "meterserver/ConnectionPool.h"
#include "protocol/Statements.h"
#include "tests/server/RpcLine.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TestServer.h"

#include <QElapsedTimer>
#include <QtTest>

#include <sodium.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace quellit::meterserver;
using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

// Counts what the pool opens and closes; a connection can be made to look broken.
struct Counts {
    std::atomic<int> opened{0};
    std::atomic<int> alive{0};
    std::atomic<int> failNextConnects{0};
};

class FakeConnection final : public StorageConnection {
  public:
    explicit FakeConnection(Counts& counts) : m_counts(counts) { ++m_counts.alive; }
    ~FakeConnection() override { --m_counts.alive; }
    bool broken = false;

    void select(Query, const QStringList&, quellit::protocol::AnswerWriter&) override {}
    std::optional<Account> accountByName(const QString&) override { return {}; }
    std::optional<Account> accountById(qint64) override { return {}; }
    bool replacePasswordHash(qint64, const QByteArray&, const QByteArray&) override {
        return false;
    }
    void addAccount(const QString&, const QString&, const QByteArray&) override {}
    bool classExists(const QString&) override { return false; }
    bool isEmpty() override { return true; }
    bool healthy() override { return !broken; }
    QByteArray tokenSecret() override { return {}; }
    void begin() override {}
    void commit() override {}
    void rollback() override {}
    void insert(const QString&, const QStringList&, const std::vector<QVariant>&) override {}
    void readRows(const QString&, const QStringList&,
                  const std::function<void(const std::vector<QVariant>&)>&) override {}
    qint64 rowCount(const QString&) override { return 0; }
    void storeSetting(const QString&, const QString&) override {}

  private:
    Counts& m_counts;
};

class FakeStorage final : public Storage {
  public:
    Counts counts;
    void createSchema() override {}
    std::unique_ptr<StorageConnection> connect() override {
        if (counts.failNextConnects > 0) {
            --counts.failNextConnects;
            throw StorageError("database is down");
        }
        ++counts.opened;
        return std::make_unique<FakeConnection>(counts);
    }
    QString describe() const override { return "fake"; }
    QString initCommand() const override { return {}; }
};

} // namespace

// The database connections of one server: bounded, shared, waited for a bounded time, and a
// broken one is never handed out again.
class TestConnectionPool final : public QObject {
    Q_OBJECT

  private slots:
    void boundedAndBusyAfterTheWait();
    void waitingCallerGetsTheFreedConnection();
    void brokenConnectionIsReplaced();
    void brokenConnectionTakesTheIdleOnesAlong();
    void failedOpenFreesItsPlace();
    void fiveHundredClientsOnTwentyPostgresConnections();
};

void TestConnectionPool::boundedAndBusyAfterTheWait() {
    FakeStorage storage;
    // A pool of two with a 100 ms wait: the third acquire must block for about that long and then
    // throw ServerBusy. The 90 ms floor below leaves 10 ms of slack under the configured wait.
    ConnectionPool pool(storage, 2, std::chrono::milliseconds(100));
    auto a = pool.acquire();
    auto b = pool.acquire();
    // The two leases must point to two different connections.
    QVERIFY(&*a != &*b);
    QElapsedTimer timer;
    timer.start();
    QVERIFY_THROWS_EXCEPTION(ServerBusy, pool.acquire());
    QVERIFY(timer.elapsed() >= 90);
    // Still two: the refused third call must not have opened anything.
    QCOMPARE(storage.counts.opened.load(), 2);
}

void TestConnectionPool::waitingCallerGetsTheFreedConnection() {
    FakeStorage storage;
    // One connection and a 10 s wait, long enough that the waiter below blocks instead of timing
    // out.
    ConnectionPool pool(storage, 1, std::chrono::seconds(10));
    // Held in an optional so that reset() can return the lease at a moment the test chooses.
    std::optional<ConnectionPool::Lease> lease(pool.acquire());
    StorageConnection* first = &**lease;
    // Atomic because the waiter thread writes it and this thread reads it.
    std::atomic<StorageConnection*> second = nullptr;
    std::thread waiter([&] { second = &*pool.acquire(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QVERIFY(second == nullptr); // still waiting
    // Returning the lease must wake the waiter with this same connection. An opened count of one
    // shows it was reused, not reopened.
    lease.reset();
    waiter.join();
    QCOMPARE(second, first);
    QCOMPARE(storage.counts.opened.load(), 1);
}

void TestConnectionPool::brokenConnectionIsReplaced() {
    FakeStorage storage;
    ConnectionPool pool(storage, 1, std::chrono::milliseconds(100));
    {
        auto lease = pool.acquire();
        // The cast holds because FakeStorage::connect only ever makes FakeConnection objects.
        static_cast<FakeConnection&>(*lease).broken = true;
    }
    // Once the lease's scope ends, alive is zero: the broken connection was destroyed, not kept
    // idle.
    QCOMPARE(storage.counts.alive.load(), 0); // dropped on return, not kept
    auto lease = pool.acquire();
    QVERIFY(lease->healthy());
    // The second acquire had to open a fresh connection, so opened reaches two.
    QCOMPARE(storage.counts.opened.load(), 2);
}

void TestConnectionPool::brokenConnectionTakesTheIdleOnesAlong() {
    FakeStorage storage;
    ConnectionPool pool(storage, 3, std::chrono::milliseconds(100));
    std::optional<ConnectionPool::Lease> a(pool.acquire());
    std::optional<ConnectionPool::Lease> b(pool.acquire());
    std::optional<ConnectionPool::Lease> c(pool.acquire());
    static_cast<FakeConnection&>(**c).broken = true;
    a.reset();
    b.reset();
    // a and b were healthy when returned, so the pool still holds all three.
    QCOMPARE(storage.counts.alive.load(), 3);
    c.reset(); // a database restart breaks the idle ones as well: none is kept
    // Returning the broken c must also drop the idle a and b.
    QCOMPARE(storage.counts.alive.load(), 0);
}

void TestConnectionPool::failedOpenFreesItsPlace() {
    FakeStorage storage;
    // The first connect() throws StorageError without counting as opened.
    storage.counts.failNextConnects = 1;
    ConnectionPool pool(storage, 1, std::chrono::milliseconds(100));
    QVERIFY_THROWS_EXCEPTION(StorageError, pool.acquire());
    auto lease = pool.acquire(); // not "busy": the failed attempt gave its place back
    // Only the second attempt opened a connection.
    QCOMPARE(storage.counts.opened.load(), 1);
}

void TestConnectionPool::fiveHundredClientsOnTwentyPostgresConnections() {
    // A real PostgreSQL cluster limited to 20 connections. If it cannot be set up, problem() is
    // non-empty and the test is skipped.
    PgCluster cluster({"max_connections=20"});
    if (!cluster.problem().isEmpty())
        QSKIP(qPrintable(cluster.problem()));
    TestServer fixture;
    // A cheap hash keeps 500 logins quick; the server verifies with the limits the hash names.
    QVERIFY(sodium_init() >= 0);
    char hash[crypto_pwhash_STRBYTES];
    // The hash is made with the minimum operation and memory limits and stored for account name
    // 'many'.
    QCOMPARE(
        crypto_pwhash_str(hash, "many", 4, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN),
        0);
    fixture.exec(QString("INSERT INTO Suser_Tb VALUES (10, 1, 'many', '%1')").arg(hash));
    QString err;
    // Runs the server's migrate command from the SQLite fixture file to the cluster URL; it must
    // exit 0.
    QCOMPARE(
        TestServer::runServerCommand(
            {"migrate", "--db", fixture.dbPath(), "--database", cluster.url()}, {}, nullptr, &err),
        0);
    ServerProcess server;
    // The per-address and pre-login limits are raised to 600, because all 500 clients connect from
    // one address.
    const quint16 port =
        server.start({"--database", cluster.url(), "--max-per-address", "600", "--max-pre-login",
                      "600", "--max-pre-login-per-address", "600"},
                     fixture.dbPath() + ".pg.log");
    QVERIFY(port);

    std::vector<std::unique_ptr<RpcLine>> clients;
    for (int i = 0; i < 500; ++i) {
        clients.push_back(std::make_unique<RpcLine>());
        QVERIFY2(clients.back()->connectTo(port), qPrintable(QString::number(i)));
    }
    // Every request goes out before any answer is read, so the calls really overlap.
    const auto everyone = [&](const QString& statement, int wantedRows) {
        for (auto& c : clients)
            c->sendRaw(QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                                 {"id", 1},
                                                 {"method", "TServerMethods.Select_Data"},
                                                 {"params", QJsonArray{statement}}})
                           .toJson(QJsonDocument::Compact) +
                       '\n');
        for (size_t i = 0; i < clients.size(); ++i) {
            // Answers are read in client order, each with up to 60 s to arrive. Any answer without
            // "result" fails and prints the client's index and the answer.
            const QJsonObject answer = clients[i]->readAnswer(60000);
            QVERIFY2(answer.contains("result"),
                     qPrintable(QString::number(i) + ": " + QJsonDocument(answer).toJson()));
            QCOMPARE(RpcLine::rows(answer).size(), wantedRows);
        }
    };
    // Logins one after another: overlapping logins from one address are spaced on purpose.
    for (auto& c : clients)
        QVERIFY(c->login("many", "many"));
    // 500 overlapping selects must all succeed with one row each, served through a server-side
    // pool that the cluster's 20-connection limit bounds.
    everyone(buildStatement(Statement::LatestDeviceReading, {"1"}), 1);

    // Connections that PostgreSQL dropped while they sat idle are replaced, not handed out.
    QByteArray out;
    // Terminates every client backend except psql's own, which includes the server's idle pooled
    // connections. psql must exit 0.
    QCOMPARE(cluster.run("psql",
                         {"-h", cluster.socketDir(), "-U", "quellit", "-d", "postgres", "-c",
                          "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                          "WHERE backend_type = 'client backend' AND pid <> "
                          "pg_backend_pid()"},
                         &out),
             0);
    // Destroys all but four clients, so the second round is small. Each of these requests must
    // still get a row, over connections the server opens anew.
    clients.resize(4);
    everyone(buildStatement(Statement::LatestDeviceReading, {"1"}), 1);
}

QTEST_GUILESS_MAIN(TestConnectionPool)
#include "tst_connectionpool.moc"
