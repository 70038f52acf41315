// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "protocol/Rpc.h"
#include "protocol/Statements.h"
#include "tests/server/RpcLine.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

int modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

} // namespace

// What QuellitServer does with keys, passwords and files that hold secrets.
class TestServerSecrets final : public QObject {
    Q_OBJECT

    TestCertificate m_cert;
    QTemporaryDir m_dir;

  private slots:
    void initTestCase() { ::umask(022); }

    // Files holding hashes and the token secret are never readable by everyone, whatever the umask.
    void filesWithSecretsArePrivate() {
        const QString db = m_dir.filePath("modes.db");
        QCOMPARE(
            TestServer::runServerCommand({"demo", "--db", db, "--devices", "1", "--days", "1"}), 0);
        const QString copy = m_dir.filePath("modes-backup.db");
        QCOMPARE(TestServer::runServerCommand({"backup", "--db", db, "--to", copy}), 0);
        const QString init = m_dir.filePath("modes-init.db");
        QCOMPARE(TestServer::runServerCommand({"init", "--db", init}), 0);
        QCOMPARE(modeOf(db), 0640);
        QCOMPARE(modeOf(init), 0640);
        QCOMPARE(modeOf(copy), 0600);
        // SQLite's log files take the database's mode.
        if (QFile::exists(db + "-wal"))
            QCOMPARE(modeOf(db + "-wal"), 0640);
    }

    void worldReadableDatabaseIsNamed() {
        TestServer server;
        QVERIFY(QFile::setPermissions(server.dbPath(), QFile::ReadOwner | QFile::WriteOwner |
                                                           QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(server.start());
        QVERIFY(server.logText().contains("chmod 0640 " + server.dbPath()));
    }

    // The back end's own words may name hosts, ports and tables: they stay in the log.
    void databaseErrorsStayOnTheServer() {
        TestServer server;
        QVERIFY(server.start());
        server.exec("DROP TABLE Gg_Tb");
        RpcLine client;
        QVERIFY(client.connectTo(server.port()));
        const QJsonObject answer = client.select(
            quellit::protocol::buildStatement(quellit::protocol::Statement::Announcements, {}));
        const QJsonObject error = answer["error"].toObject();
        QCOMPARE(error["code"].toInt(), quellit::protocol::ErrorCode::DatabaseError);
        QCOMPARE(error["message"].toString(), QString("database unavailable"));
        QTRY_VERIFY(server.logText().contains("Gg_Tb"));
    }

    void refusedStarts_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QString cert = m_cert.certFile();
        const QString key = m_cert.keyFile();
        QTest::newRow("certificate without key")
            << QStringList{"--tls-cert", cert} << "--tls-cert and --tls-key go together";
        QTest::newRow("--no-tls beside a certificate")
            << QStringList{"--no-tls", "--tls-cert", cert, "--tls-key", key}
            << "either --tls-cert and --tls-key, or --no-tls";
        QTest::newRow("missing certificate file")
            << QStringList{"--tls-cert", "/nonexistent/cert.pem", "--tls-key", key}
            << "cannot use the TLS certificate /nonexistent/cert.pem";
        QTest::newRow("key that does not fit") << QStringList{"--tls-cert", cert, "--tls-key", cert}
                                               << "cannot use the TLS key " + cert;
        QTest::newRow("unencrypted off loopback")
            << QStringList{"--listen", "0.0.0.0"} << "without encryption: give --tls-cert";
        QTest::newRow("password in the database URL")
            << QStringList{"--database", "postgresql://quellit:hunter2@127.0.0.1:1/quellit"}
            << "carries a password";
        QTest::newRow("password in the URL's query")
            << QStringList{"--database", "postgresql://quellit@127.0.0.1:1/quellit?password=x"}
            << "carries a password";
        QTest::newRow("password file without a database URL")
            << QStringList{"--database-password-file", "/dev/null"} << "goes with --database URL";
    }
    void refusedStarts() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QString err;
        const int rc = TestServer::runServerCommand(
            QStringList{"serve", "--db", m_dir.filePath("none.db"), "--port", "0"} + args, {},
            nullptr, &err);
        QVERIFY2(rc != 0, qPrintable(err));
        QVERIFY2(err.contains(message), qPrintable(err));
        QVERIFY(!err.contains("hunter2"));
    }

    void passwordFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("message");
        // Port 1 refuses: the password was read and handed to libpq when libpq says so.
        QTest::newRow("readable by everyone") << QByteArray("pw\n") << 0644 << "chmod 0640";
        QTest::newRow("empty first line") << QByteArray("\nx\n") << 0600 << "first line is empty";
        QTest::newRow("private and usable")
            << QByteArray("pw\n") << 0640 << "cannot connect to PostgreSQL";
    }
    void passwordFiles() {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(QString, message);
        const QString path = m_dir.filePath("pw-" + QString::number(mode));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
        QString err;
        const int rc = TestServer::runServerCommand({"init", "--database",
                                                     "postgresql://quellit@127.0.0.1:1/quellit",
                                                     "--database-password-file", path},
                                                    {}, nullptr, &err);
        QVERIFY(rc != 0);
        QVERIFY2(err.contains(message), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestServerSecrets)
#include "tst_serversecrets.moc"
