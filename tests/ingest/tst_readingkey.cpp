// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "tests/server/RpcLine.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TestServer.h"

#include <QSqlQuery>
#include <QTest>

// A reading of one device and time is stored once. Databases made before that rule may hold
// such readings twice; the server must still start, keep the first copy and set the others
// aside instead of dropping them.
class TestReadingKey final : public QObject {
    Q_OBJECT

  private slots:
    void sqliteDuplicatesSetAsideAtStart();
    void postgresDuplicatesSetAsideAtStart();
};

namespace {

// Two more copies of fixture reading 1 and one of reading 5, told apart by Zx_Lj.
const char* const AddCopies =
    "INSERT INTO Sb_Data_Tb (Sb_Id, Zx_Lj, Sb_Data_Time) VALUES "
    "(1, 7, '2026-11-01 00:00:00'), (1, 8, '2026-11-01 00:00:00'), (2, 9, '2026-11-01 06:00:00')";

} // namespace

// A plain index on the same columns replaces the unique one, as in the older schema, so the
// inserted copies are accepted.
void TestReadingKey::sqliteDuplicatesSetAsideAtStart() {
    TestServer server;
    // The schema as older servers made it.
    server.exec(QStringLiteral("DROP INDEX Sb_Data_Once"));
    server.exec(QStringLiteral("CREATE INDEX Sb_Data_By_Time ON Sb_Data_Tb (Sb_Id, Sb_Data_Time)"));
    server.exec(QString::fromLatin1(AddCopies));

    QVERIFY(server.start());
    // Three rows are surplus: two more copies of device 1 at midnight and one more of device 2 at
    // 06:00.
    QVERIFY2(server.logText().contains(QLatin1String("3 readings were stored more than once")),
             qPrintable(server.logText()));
    // The moved rows are exactly the inserted copies, told apart by Zx_Lj. Ordering in a subquery
    // keeps group_concat's output stable, and SQLite prints these reals with ".0".
    QCOMPARE(server
                 .scalar(QStringLiteral("SELECT group_concat(Zx_Lj) FROM (SELECT Zx_Lj FROM "
                                        "Sb_Data_Tb_Duplicates ORDER BY Zx_Lj)"))
                 .toString(),
             QStringLiteral("7.0,8.0,9.0"));
    // All three copies have left Sb_Data_Tb, and the first copy of each reading stays, leaving 10
    // rows.
    QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM Sb_Data_Tb")).toInt(), 10);
    // After the start, the old Sb_Data_By_Time index is gone and Sb_Data_Once is back beside
    // Sb_Data_By_Device.
    QCOMPARE(server
                 .scalar(QStringLiteral("SELECT group_concat(name) FROM (SELECT name FROM "
                                        "sqlite_master WHERE type = 'index' AND "
                                        "tbl_name = 'Sb_Data_Tb' ORDER BY name)"))
                 .toString(),
             QStringLiteral("Sb_Data_By_Device,Sb_Data_Once"));
    // Logging in shows that the server serves normally after moving the rows.
    RpcLine client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.login(QStringLiteral("operator"), QStringLiteral("secret")));

    // Once in place, a second start moves nothing and says nothing.
    server.stop();
    QVERIFY(server.start());
    QVERIFY(!server.logText().contains(QLatin1String("more than once")));
    // The set-aside rows are neither removed nor copied again on the second start.
    QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM Sb_Data_Tb_Duplicates")).toInt(),
             3);
}

// The same check on PostgreSQL. It is skipped when no cluster could be made, with the reason it
// gave.
void TestReadingKey::postgresDuplicatesSetAsideAtStart() {
    PgCluster cluster;
    if (!cluster.problem().isEmpty())
        QSKIP(qPrintable(cluster.problem()));
    QString err;
    // init creates the schema; the test then turns it back into the old form.
    QCOMPARE(TestServer::runServerCommand({"init", "--database", cluster.url()}, {}, nullptr, &err),
             0);
    {
        QSqlDatabase db = cluster.open(QStringLiteral("old-schema"));
        QSqlQuery q(db);
        // PostgreSQL folds unquoted names to lower case, so AddCopies' mixed-case names reach the
        // same table. Rows 1 and 2 are inserted first so that they become the copies to keep.
        for (const char* sql : {"DROP INDEX sb_data_once",
                                "CREATE INDEX sb_data_by_time ON sb_data_tb (sb_id, sb_data_time)",
                                "INSERT INTO sb_data_tb (sb_id, zx_lj, sb_data_time) VALUES "
                                "(1, 1, '2026-11-01 00:00:00'), (2, 2, '2026-11-01 06:00:00')",
                                AddCopies})
            QVERIFY2(q.exec(QString::fromLatin1(sql)), sql);
    }
    // The connection goes out of scope with the block above, before it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("old-schema"));

    QTemporaryDir dir;
    ServerProcess server;
    const QString log = dir.filePath(QStringLiteral("server.log"));
    // The server's log goes to a file in a temporary directory so it can be read once start
    // returns.
    QVERIFY(server.start({"--database", cluster.url()}, log) != 0);
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(logFile.readAll());
    QVERIFY2(text.contains(QLatin1String("3 readings were stored more than once")),
             qPrintable(text));

    QSqlDatabase db = cluster.open(QStringLiteral("new-schema"));
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("SELECT string_agg(zx_lj::text, ',' ORDER BY zx_lj) FROM "
                                  "sb_data_tb_duplicates")));
    QVERIFY(q.next());
    // PostgreSQL prints these numbers without ".0", unlike SQLite.
    QCOMPARE(q.value(0).toString(), QStringLiteral("7,8,9"));
    QVERIFY(q.exec(QStringLiteral("SELECT string_agg(zx_lj::text, ',' ORDER BY zx_lj) FROM "
                                  "sb_data_tb")));
    QVERIFY(q.next());
    // The earliest inserted row of each reading stays in sb_data_tb.
    QCOMPARE(q.value(0).toString(), QStringLiteral("1,2"));
    QVERIFY(q.exec(QStringLiteral("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM "
                                  "pg_indexes WHERE tablename = 'sb_data_tb'")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(),
             QStringLiteral("sb_data_by_device,sb_data_once,sb_data_tb_pkey"));
    // With sb_data_once back, a second reading of device 1 at the same time is refused.
    QVERIFY(!q.exec(QStringLiteral(
        "INSERT INTO sb_data_tb (sb_id, sb_data_time) VALUES (1, '2026-11-01 00:00:00')")));
    db.close();
}

QTEST_GUILESS_MAIN(TestReadingKey)
#include "tst_readingkey.moc"
