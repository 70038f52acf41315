/*
 * Gives each test a server database of its own and the means to run the server on it. Two template
 * databases, one empty and one with the fixture loaded, are each built at most once per process
 * through the server's init command and then copied into each new TestServer's temporary
 * directory. A named SQLite connection to the copy lets tests run SQL beside the server, and
 * start() and restart() run the server on the copy through ServerProcess on 127.0.0.1. Commands
 * such as user add run the server binary to completion with their input on stdin.
 */
#include "tests/support/TestServer.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sodium.h>

#include <stdexcept>

namespace {

// The cheapest Argon2id limits: the limits travel inside the hash, so the server checks these
// in microseconds. Accounts made by `user add` (addUser) keep the server's real limits.
QString passwordHash(const QString& password) {
    // sodium_init may be called again and again; only a negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // The result holds the algorithm, limits and a random salt, so each call gives a different
    // string for the same password.
    if (crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                          crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) != 0)
        throw std::runtime_error("cannot hash a fixture password");
    return QString::fromLatin1(out);
}

// Numbers the connection names so several TestServers in one process never share a connection.
int nextConnection = 0;

[[noreturn]] void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

void execOn(const QString& connection, const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(connection));
    if (!q.exec(sql))
        fail(QStringLiteral("TestServer::exec: ") + q.lastError().text() + QStringLiteral(" in: ") +
             sql);
}

QSqlDatabase openDatabase(const QString& connection, const QString& path) {
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    // Waits up to 10 s on a lock held by the running server rather than failing at once.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!db.open())
        fail(db.lastError().text());
    return db;
}

void loadFixture(const QString& connection);

// Made once per test process and copied for each server: `init` and the fixture cost far more
// than a file copy.
QString templateDatabase(bool withFixture) {
    // Static, so the directory and both paths last until the process ends; an empty path means
    // that template is not made yet.
    static QTemporaryDir dir;
    static QString made[2];
    // Index 1 holds the fixture template, index 0 the empty one.
    QString& path = made[withFixture ? 1 : 0];
    if (!path.isEmpty())
        return path;
    if (!dir.isValid())
        fail(QStringLiteral("cannot create a temporary directory"));
    const QString file =
        dir.filePath(withFixture ? QStringLiteral("fixture.db") : QStringLiteral("empty.db"));
    QString err;
    // Only stderr is kept, for the failure message.
    if (TestServer::runServerCommand({QStringLiteral("init"), QStringLiteral("--db"), file}, {},
                                     nullptr, &err) != 0)
        fail(QStringLiteral("QuellitServer init failed: ") + err);
    if (withFixture) {
        const QString connection = QStringLiteral("TestServer-template");
        openDatabase(connection, file);
        loadFixture(connection);
        // Closing the only connection folds any write-ahead log into the file that is copied.
        QSqlDatabase::database(connection, false).close();
        QSqlDatabase::removeDatabase(connection);
    }
    path = file;
    return path;
}

} // namespace

TestServer::TestServer(bool withFixture)
    : m_server(serverBinary()),
      m_connectionName(QStringLiteral("TestServer-%1").arg(++nextConnection)) {
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary directory");
    if (!QFile::copy(templateDatabase(withFixture), dbPath()))
        fail(QStringLiteral("cannot copy the fixture database to ") + dbPath());
    openDatabase(m_connectionName, dbPath());
    // Each copy signs its own session tokens, as a database of its own would.
    exec(QStringLiteral("DELETE FROM Quellit_Settings WHERE Key = 'token_secret'"));
}

TestServer::~TestServer() {
    stop();
    // Fetched without opening and closed before removeDatabase, so no open handle remains under
    // that name.
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString TestServer::dbPath() const {
    return m_dir.filePath(QStringLiteral("quellit.db"));
}

QString TestServer::serverBinary() {
    const QString bin = qEnvironmentVariable("QUELLIT_SERVER_BIN");
    // Unlike ServerProcess::defaultProgram, there is no fallback beside this program: a missing
    // variable throws.
    if (bin.isEmpty())
        throw std::runtime_error("QUELLIT_SERVER_BIN is not set (run the test through ctest)");
    return bin;
}

int TestServer::runServerCommand(const QStringList& args, const QByteArray& input, QString* out,
                                 QString* err) {
    QProcess p;
    p.start(serverBinary(), args);
    if (!p.waitForStarted(10000))
        fail(QStringLiteral("cannot start ") + serverBinary());
    // The input is written and the channel closed before waiting, so a command that reads stdin,
    // such as user add with its password, sees the end of input.
    p.write(input);
    p.closeWriteChannel();
    // A run of more than two minutes throws, and a crash returns -1 below.
    if (!p.waitForFinished(120000))
        throw std::runtime_error("QuellitServer did not finish");
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool TestServer::start(const QStringList& extraArgs) {
    m_extraArgs = extraArgs;
    // No port is given, so the first start takes a free one, which restart() reuses.
    m_lastPort =
        m_server.start(QStringList{QStringLiteral("--db"), dbPath(), QStringLiteral("--listen"),
                                   QStringLiteral("127.0.0.1")} +
                           extraArgs,
                       m_dir.filePath(QStringLiteral("server.log")));
    return m_lastPort != 0;
}

bool TestServer::restart(const QStringList& extraArgs) {
    m_extraArgs = extraArgs;
    return restart();
}

bool TestServer::restart() {
    // The port of the last start(), passed on so clients find the server at the same address;
    // restart() leaves m_lastPort as it was.
    const quint16 port = m_lastPort;
    m_server.stop();
    return m_server.start(QStringList{QStringLiteral("--db"), dbPath(), QStringLiteral("--listen"),
                                      QStringLiteral("127.0.0.1")} +
                              m_extraArgs,
                          m_dir.filePath(QStringLiteral("server.log")), port) != 0;
}

void TestServer::stop() {
    m_server.stop();
}

void TestServer::exec(const QString& sql) {
    execOn(m_connectionName, sql);
}

QVariant TestServer::scalar(const QString& sql) const {
    QSqlQuery q(QSqlDatabase::database(m_connectionName));
    if (!q.exec(sql))
        fail(QStringLiteral("TestServer::scalar: ") + q.lastError().text() +
             QStringLiteral(" in: ") + sql);
    // Only the first column of the first row; a query with no rows gives a null QVariant.
    return q.next() ? q.value(0) : QVariant();
}

void TestServer::addUser(const QString& classId, const QString& name, const QString& password) {
    QString err;
    // The password goes on stdin followed by a newline, and the account gets the server's real
    // hashing limits.
    if (runServerCommand({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--db"),
                          dbPath(), QStringLiteral("--class"), classId, QStringLiteral("--name"),
                          name},
                         password.toUtf8() + '\n', nullptr, &err) != 0)
        fail(QStringLiteral("QuellitServer user add failed: ") + err);
}

namespace {

void loadFixture(const QString& connection) {
    const auto exec = [&](const QString& sql) { execOn(connection, sql); };
    // One transaction turns the many inserts into a single commit.
    exec(QStringLiteral("BEGIN"));
    exec(QStringLiteral("INSERT INTO Sb_Class_Tb VALUES (1, '东湖水务', '北京'), "
                        "(2, '西山热力', '天津'), (3, '南湖物业', '上海')"));
    exec(QStringLiteral("INSERT INTO Sb_Tb VALUES "
                        "(1, 1, '北京市东城区东直门南大街5号', '一号表', '116.434', '39.940'),"
                        "(2, 1, '北京市朝阳区建国路88号', '二号表', '116.470', '39.908'),"
                        "(3, 1, '北京市西城区西单北大街120号', '三号表', '116.374', '39.913'),"
                        "(4, 1, '北京市海淀区学院路30号', '双名表', '116.356', '39.990'),"
                        "(5, 1, '北京市海淀区中关村大街27号', '双名表', '116.316', '39.983'),"
                        "(6, 2, '天津市和平区南京路100号', '热力表', '117.200', '39.120')"));
    // Only the fields that differ per reading; every row shares the other literal values in the
    // INSERT below.
    struct Reading {
        int id, device;
        const char* time;
        double zx, fx, z, f;
        int sx, xx, kg;
    };
    // Device 3 gets no readings, and reading 10 names device 99, which no device row has.
    const Reading readings[] = {
        {1, 1, "2026-11-01 00:00:00", 100.5, 2, 10.5, 0.5, 0, 0, 0},
        {2, 1, "2026-11-01 12:00:00", 112, 2.25, 11.5, 0.25, 0, 0, 0},
        {3, 1, "2026-11-02 08:30:00", 125, 3.25, 13, 1, 1, 0, 0},
        {4, 1, "2026-11-04 23:59:59", 140, 3.5, 15, 0.25, 0, 0, 0},
        {5, 2, "2026-11-01 06:00:00", 50, 0, 5, 0, 0, 0, 1},
        {6, 2, "2026-11-02 06:00:00", 57.5, 0, 7.5, 0, 0, 1, 0},
        {7, 4, "2026-11-01 10:00:00", 20, 1, 2, 1, 0, 0, 0},
        {8, 5, "2026-11-01 10:00:00", 30, 0, 3, 0, 0, 0, 0},
        {9, 6, "2026-11-01 09:00:00", 999, 9, 9, 9, 0, 0, 0},
        {10, 99, "2026-11-02 09:00:00", 1, 0, 1, 0, 0, 0, 0},
    };
    for (const Reading& r : readings) {
        // Each arg() fills the lowest remaining placeholder, so the calls run in order from %1 to
        // %10, and %10 is read as ten, not as %1 followed by 0.
        exec(QStringLiteral("INSERT INTO Sb_Data_Tb VALUES (%1, %2, 12.5, 1.25, 31.25, 3, 0.5, "
                            "1000, 0.01, 50, 1, 40, 36, 2, %3, %4, %5, %6, %7, %8, %9, '%10')")
                 .arg(r.id)
                 .arg(r.device)
                 .arg(r.zx)
                 .arg(r.fx)
                 .arg(r.z)
                 .arg(r.f)
                 .arg(r.sx)
                 .arg(r.xx)
                 .arg(r.kg)
                 .arg(QLatin1String(r.time)));
    }
    // Three accounts, one per class, each with a fixed password hashed at the cheapest limits.
    exec(QStringLiteral("INSERT INTO Suser_Tb VALUES (1, 1, 'operator', '%1'), "
                        "(2, 2, 'other', '%2'), (3, 3, 'empty', '%3')")
             .arg(passwordHash(QStringLiteral("secret")), passwordHash(QStringLiteral("pass2")),
                  passwordHash(QStringLiteral("empty3"))));
    exec(QStringLiteral("INSERT INTO Gg_Tb VALUES (1, '系统将于周日凌晨维护', '2026-12-01'), "
                        "(2, '请及时核对上月用水量', '通知')"));
    exec(QStringLiteral("COMMIT"));
}

} // namespace
