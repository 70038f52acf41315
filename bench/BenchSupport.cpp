/*
 * Helpers for benchmark programs that drive a real server. Server subcommands run as child
 * processes through finish, shared by run and runForOutput, which feeds the child's standard input
 * and closes it, then waits. A bench typically builds a demo database, starts a server to get its
 * port, writes a Client.ini pointing at it and logs the bench account in. Every failure goes
 * through die, which throws quellit::Error, so a failed step unwinds to the caller instead of
 * letting the bench continue with half a setup.
 */
#include "bench/BenchSupport.h"

#include "platform/core/DsConnection.h"
#include "platform/core/Error.h"
#include "platform/core/MemTable.h"
#include "protocol/Statements.h"
#include "session/ClientState.h"
#include "session/CommandUnit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace quellit::bench {

// Flushes after each line so progress shows at once even when stdout is piped.
void say(const QString& text) {
    std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void die(const QString& text) {
    throw quellit::Error(text);
}

// An empty path falls back to QuellitServer in the directory of the running executable.
QString serverProgram(const QString& given) {
    return given.isEmpty() ? QDir(QCoreApplication::applicationDirPath())
                                 .filePath(QStringLiteral("QuellitServer"))
                           : given;
}

namespace {

void finish(QProcess& p, const QString& program, const QStringList& args, const QByteArray& input,
            int timeoutMs) {
    p.start(program, args);
    p.write(input);
    // Closing the write channel lets a child that reads its input to the end stop waiting for
    // more.
    p.closeWriteChannel();
    // A timeout, an abnormal exit or a non-zero exit code all end in a throw that carries the
    // child's standard error.
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        p.kill();
        die(QStringLiteral("%1 %2 failed: %3")
                .arg(program, args.join(QLatin1Char(' ')),
                     QString::fromLocal8Bit(p.readAllStandardError())));
    }
}

} // namespace

void run(const QString& program, const QStringList& args, const QByteArray& input, int timeoutMs) {
    QProcess p;
    finish(p, program, args, input, timeoutMs);
}

QString runForOutput(const QString& program, const QStringList& args, const QByteArray& input,
                     int timeoutMs) {
    QProcess p;
    finish(p, program, args, input, timeoutMs);
    // Reached only after a successful run, since finish throws otherwise.
    return QString::fromUtf8(p.readAllStandardOutput());
}

QCommandLineOption serverOption() {
    return {QStringLiteral("server"), QStringLiteral("QuellitServer executable."),
            QStringLiteral("path")};
}

QCommandLineOption millionDatabaseOption() {
    return {QStringLiteral("db"),
            QStringLiteral("Million-reading demo database; made when missing."),
            QStringLiteral("file")};
}

void makeDemoDatabase(const QString& server, const QString& db, const DemoSize& size) {
    run(server, {QStringLiteral("init"), QStringLiteral("--db"), db});
    run(server,
        {QStringLiteral("demo"), QStringLiteral("--db"), db, QStringLiteral("--devices"),
         QString::number(size.devices), QStringLiteral("--days"), QString::number(size.days),
         QStringLiteral("--interval-minutes"), QString::number(size.intervalMinutes)});
    // The password goes in on standard input, ended by a newline, not on the command line.
    run(server,
        {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--db"), db,
         QStringLiteral("--class"), QStringLiteral("1"), QStringLiteral("--name"), BenchUser},
        BenchPassword.toUtf8() + '\n');
}

quint16 startServer(ServerProcess& server, const QString& db, const QString& logFile) {
    return startServer(server, QStringList{QStringLiteral("--db"), db}, logFile);
}

quint16 startServer(ServerProcess& server, const QStringList& database, const QString& logFile) {
    const quint16 port = server.start(database, logFile);
    // The code treats port 0 as a failed start, whose details are in the log file.
    if (port == 0)
        die(QStringLiteral("the server did not start; see %1").arg(logFile));
    return port;
}

void writeClientIni(const QString& iniDir, quint16 port) {
    SetClientIniDirectory(iniDir);
    QFile ini(QDir(iniDir).filePath(QStringLiteral("Client.ini")));
    // WriteOnly truncates, so any earlier Client.ini there is replaced by one holding only the
    // Server section.
    if (!ini.open(QIODevice::WriteOnly))
        die(QStringLiteral("cannot write %1").arg(ini.fileName()));
    ini.write(QStringLiteral("[Server]\nHostName=127.0.0.1\nPort=%1\n").arg(port).toUtf8());
    ini.close();
}

void logIn(DsConnection* connection) {
    MemTable row;
    selectInto(
        connection,
        protocol::buildStatement(protocol::Statement::LoginCheck, {BenchUser, BenchPassword}), row);
    if (row.isEmpty())
        die(QStringLiteral("the bench account cannot log in"));
    // Sets the session globals from the login row: field 1 as the class id, field 2 as the user
    // name.
    Cur_Class_Id = row.field(1);
    Cur_User_Name = row.field(2);
}

double seconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Takes a copy, so the caller's order is kept; with an even count it picks the upper middle, e.g.
// four values give index 2.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::unique_ptr<DsConnection> loggedIn(quint16 port) {
    // Logins of one name from one address at the same moment are spaced by the server's login
    // throttle, as a guess would be: the bench's clients log in one after another.
    static std::mutex oneAtATime;
    const std::lock_guard lock(oneAtATime);
    auto c = std::make_unique<DsConnection>();
    c->setDriverName(QStringLiteral("DataSnap"));
    c->setParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    c->setParam(QStringLiteral("Port"), QString::number(port));
    // Two minutes, long enough for heavy bench queries.
    c->setTimeoutMs(120000);
    c->open();
    MemTable table;
    selectInto(
        c.get(),
        protocol::buildStatement(protocol::Statement::LoginCheck, {BenchUser, BenchPassword}),
        table);
    // Unlike logIn, which only requires a non-empty result, this needs exactly one row.
    if (table.recordCount() != 1)
        die(QStringLiteral("the bench account cannot log in"));
    return c;
}

} // namespace quellit::bench
