#include "tests/support/TestServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <sodium.h>

#include <csignal>
#include <stdexcept>
#include <sys/prctl.h>

namespace {

QString passwordHash(const QString& password) {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("cannot hash a fixture password");
    return QString::fromLatin1(out);
}

int nextConnection = 0;

[[noreturn]] void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

} // namespace

TestServer::TestServer(bool withFixture)
    : m_connectionName(QStringLiteral("TestServer-%1").arg(++nextConnection)) {
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary directory");
    QString err;
    if (runServerCommand({QStringLiteral("init"), QStringLiteral("--db"), dbPath()}, {}, nullptr,
                         &err) != 0)
        fail(QStringLiteral("QuellitServer init failed: ") + err);
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(dbPath());
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!db.open())
        throw std::runtime_error(db.lastError().text().toStdString());
    if (withFixture)
        loadFixture();
}

TestServer::~TestServer() {
    stop();
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString TestServer::dbPath() const {
    return m_dir.filePath(QStringLiteral("quellit.db"));
}

QString TestServer::serverBinary() {
    const QString bin = qEnvironmentVariable("QUELLIT_SERVER_BIN");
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
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000))
        throw std::runtime_error("QuellitServer did not finish");
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool TestServer::start(const QStringList& extraArgs) {
    stop();
    const QString log = m_dir.filePath(QStringLiteral("server.log"));
    QFile::remove(log);
    // A file, not a pipe: nobody has to keep reading it while a test runs without an event loop.
    m_process.setStandardErrorFile(log);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // A test that crashes must not leave its server running.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(serverBinary(),
                    QStringList{QStringLiteral("serve"), QStringLiteral("--db"), dbPath(),
                                QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("--port"), QStringLiteral("0")} +
                        extraArgs);
    if (!m_process.waitForStarted(10000)) {
        qWarning("TestServer: cannot start %s", qPrintable(serverBinary()));
        return false;
    }
    static const QRegularExpression listening(
        QStringLiteral("QuellitServer listening on 127\\.0\\.0\\.1:(\\d+)"));
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        const auto match = listening.match(logText());
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            return true;
        }
        if (m_process.state() == QProcess::NotRunning)
            break;
        QThread::msleep(10);
    }
    qWarning("TestServer: server did not start listening: %s", qPrintable(logText()));
    stop();
    return false;
}

void TestServer::stop() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    m_port = 0;
}

QString TestServer::logText() const {
    QFile file(m_dir.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestServer::exec(const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(m_connectionName));
    if (!q.exec(sql))
        fail(QStringLiteral("TestServer::exec: ") + q.lastError().text() + QStringLiteral(" in: ") +
             sql);
}

QVariant TestServer::scalar(const QString& sql) const {
    QSqlQuery q(QSqlDatabase::database(m_connectionName));
    if (!q.exec(sql))
        fail(QStringLiteral("TestServer::scalar: ") + q.lastError().text() +
             QStringLiteral(" in: ") + sql);
    return q.next() ? q.value(0) : QVariant();
}

void TestServer::addUser(const QString& classId, const QString& name, const QString& password) {
    QString err;
    if (runServerCommand({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--db"),
                          dbPath(), QStringLiteral("--class"), classId, QStringLiteral("--name"),
                          name},
                         password.toUtf8() + '\n', nullptr, &err) != 0)
        fail(QStringLiteral("QuellitServer user add failed: ") + err);
}

void TestServer::loadFixture() {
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
    struct Reading {
        int id, device;
        const char* time;
        double zx, fx, z, f;
        int sx, xx, kg;
    };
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
    exec(QStringLiteral("INSERT INTO Suser_Tb VALUES (1, 1, 'operator', '%1'), "
                        "(2, 2, 'other', '%2'), (3, 3, 'empty', '%3')")
             .arg(passwordHash(QStringLiteral("secret")), passwordHash(QStringLiteral("pass2")),
                  passwordHash(QStringLiteral("empty3"))));
    exec(QStringLiteral("INSERT INTO Gg_Tb VALUES (1, '系统将于周日凌晨维护', '2026-12-01'), "
                        "(2, '请及时核对上月用水量', '通知')"));
    exec(QStringLiteral("COMMIT"));
}
