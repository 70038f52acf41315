#pragma once

// Set-up shared by the benchmarks: demo databases, a server process on a free port, the bench
// account's login, child processes, timing and peak memory.

#include "tests/support/ServerProcess.h"

#include <QCommandLineOption>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace quellit {
class DsConnection;
}

namespace quellit::bench {

using ::ServerProcess;

// The account each bench adds to its demo database.
inline const QString BenchUser = QStringLiteral("bench");
inline const QString BenchPassword = QStringLiteral("bench-pass");

// A line on stdout, flushed at once so progress shows while a long step runs.
void say(const QString& text);
// Throws the error the bench's main reports.
[[noreturn]] void die(const QString& text);

// `given`, or the QuellitServer beside the bench when it is empty.
QString serverProgram(const QString& given);

// Runs a program to its end with `input` on its stdin; dies unless it exits with 0.
void run(const QString& program, const QStringList& args, const QByteArray& input = {},
         int timeoutMs = -1);
// The same, returning what the program wrote to stdout.
QString runForOutput(const QString& program, const QStringList& args, const QByteArray& input = {},
                     int timeoutMs = -1);

struct DemoSize {
    int devices;
    int days;
    int intervalMinutes;
};
// A new database of `QuellitServer demo` data with the bench account in class 1.
void makeDemoDatabase(const QString& server, const QString& db, const DemoSize& size);
// The million readings of one class that the server benches share (about 10 s to make).
inline constexpr DemoSize MillionReadings{125, 100, 18};

// The options the server benches share: --server PATH and --db FILE (the million readings).
QCommandLineOption serverOption();
QCommandLineOption millionDatabaseOption();

// Starts `server` (`ServerProcess server(serverProgram(...))`) on the database file `db`, or on
// `database` ("--db FILE" or "--database URL", and more options); the log goes to logFile. Dies
// when it does not listen; stops when `server` goes.
quint16 startServer(ServerProcess& server, const QString& db, const QString& logFile);
quint16 startServer(ServerProcess& server, const QStringList& database, const QString& logFile);

// Points the client at the server (Client.ini in iniDir) without a language choice.
void writeClientIni(const QString& iniDir, quint16 port);
// A connection of its own to the server, logged in as the bench account.
std::unique_ptr<DsConnection> loggedIn(quint16 port);
// Logs the bench account in on `connection` and sets Cur_Class_Id and Cur_User_Name.
void logIn(DsConnection* connection);

// Peak resident memory of this process (VmHWM), or -1.
inline qint64 vmHwmKiB() {
    return processMemory().hwmKiB;
}

double seconds(const QElapsedTimer& timer);
double median(std::vector<double> values);
template <typename F> double millis(F&& f) {
    QElapsedTimer t;
    t.start();
    f();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

} // namespace quellit::bench
