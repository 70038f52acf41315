// The million-reading answer (statement 6) on SQLite, measured many times in turn so that a
// machine others share still gives a steady figure: the fastest and the median run, each against
// the fastest sqlite3 -csv of the same query in the same run. A second server program may be
// given to compare two builds under the same load.

#include "bench/BenchSupport.h"
#include "platform/core/DsConnection.h"
#include "platform/core/Error.h"
#include "platform/core/MemTable.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using quellit::MemTable;
using namespace quellit::bench;
using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

// Statement 6 for class "1" is built once and used for every run: it is sent to each server and
// also passed to sqlite3 as its SQL argument, so the anchor runs the same query text.
const QString ClassReadings = buildStatement(Statement::ClassReadings, {QStringLiteral("1")});

// Builds one JSON-RPC 2.0 request that calls Select_Data with the statement as its only parameter.
// Compact JSON escapes any line break inside strings, so the appended '\n' is the only one in the
// request and ends it.
QByteArray request(int id, const QString& statement) {
    const QJsonObject o{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                        {QStringLiteral("id"), id},
                        {QStringLiteral("method"), QStringLiteral("TServerMethods.Select_Data")},
                        {QStringLiteral("params"), QJsonArray{statement}}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// A logged-in socket that takes whole answers as bytes without decoding them.
class RawClient final {
  public:
    // The 1 MiB buffer is reused by every read, so its size limits one read and not the answer.
    // Login is sent and its answer drained here, before construction ends, so answer() times only
    // its own request.
    explicit RawClient(quint16 port) : m_buffer(1 << 20) {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!m_socket.waitForConnected(10000))
            die(QStringLiteral("raw client cannot connect"));
        m_socket.write(
            request(1, buildStatement(Statement::LoginCheck, {BenchUser, BenchPassword})));
        drain();
    }
    // Seconds from the request to the last byte of its answer.
    double answer(const QString& statement, qint64* bytes) {
        // The clock starts before the write, so sending the request is part of the figure.
        QElapsedTimer t;
        t.start();
        // Id 2 keeps this request apart from the login's id 1. Only one request is ever in flight,
        // so the next line that arrives is its answer.
        m_socket.write(request(2, statement));
        *bytes = drain();
        // Nanoseconds to seconds, e.g. 1 234 000 000 ns gives 1.234 s.
        return double(t.nsecsElapsed()) / 1e9;
    }

  private:
    // Reads until one read ends on '\n' and returns the byte count of the whole answer, newline
    // included. This relies on each answer being a single line and on the server sending nothing
    // more before the next request. The 60 s limit applies to each quiet spell, not to the whole
    // answer.
    qint64 drain() {
        qint64 bytes = 0;
        for (;;) {
            // read() returns only what has already arrived. Zero means nothing has come yet, not
            // the end of the stream.
            const qint64 n = m_socket.read(m_buffer.data(), qint64(m_buffer.size()));
            if (n < 0)
                die(QStringLiteral("raw client lost the connection"));
            if (n == 0) {
                if (!m_socket.waitForReadyRead(60000))
                    die(QStringLiteral("raw client got no answer"));
                continue;
            }
            bytes += n;
            // n is at least 1 here, so n - 1 is a valid index.
            if (m_buffer[size_t(n - 1)] == '\n')
                return bytes;
        }
    }

    QTcpSocket m_socket;
    std::vector<char> m_buffer;
};

// Samples for one server, gathered over all runs. rows and bytes are overwritten by each run, so
// they hold the last run's values.
struct Figures {
    std::vector<double> table; // request to the last row in the client's table
    std::vector<double> raw;   // request to the last byte, not decoded
    qint64 rows = 0;
    qint64 bytes = 0;
};

// One run against one server. First comes the full client path into a MemTable over a fresh login,
// then the raw bytes over a second fresh connection. The inner scope destroys the first connection
// and the table before the raw run starts.
void measure(quint16 port, Figures& f) {
    {
        const auto c = loggedIn(port);
        MemTable table;
        QElapsedTimer t;
        t.start();
        // Login happens before the clock starts. The figure covers request, transfer and decoding
        // into the table.
        quellit::selectInto(c.get(), ClassReadings, table);
        f.table.push_back(seconds(t));
        f.rows = table.recordCount();
    }
    RawClient raw(port);
    // answer() stores the answer's byte count in f.bytes.
    f.raw.push_back(raw.answer(ClassReadings, &f.bytes));
}

// Wall time of a whole sqlite3 -csv process, start-up included. Output goes to the null device, so
// writing the rows to a terminal or disk is not counted. waitForFinished(-1) waits without a
// limit.
double csvSeconds(const QString& db) {
    QProcess shell;
    shell.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-csv"), db, ClassReadings});
    if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
        die(QStringLiteral("sqlite3 failed"));
    return seconds(t);
}

QString line(const QString& name, const std::vector<double>& times, double anchor) {
    const double best = *std::min_element(times.begin(), times.end());
    return QStringLiteral("%1: fastest %2 s (%3x), median %4 s (%5x)")
        .arg(name)
        .arg(best, 0, 'f', 3)
        .arg(best / anchor, 0, 'f', 3)
        .arg(median(times), 0, 'f', 3)
        .arg(median(times) / anchor, 0, 'f', 3);
}

} // namespace

// Starts one server process per program on the same database. Each run measures every server in
// turn and measures sqlite3 in the first three runs only, then prints each server's figures
// against the fastest sqlite3 time.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(
        QStringLiteral("Statement 6 of a million readings on SQLite, against sqlite3 -csv."));
    cli.addHelpOption();
    const QCommandLineOption serverOpt = serverOption();
    const QCommandLineOption otherOpt(QStringLiteral("other-server"),
                                      QStringLiteral("A second QuellitServer, measured in turn."),
                                      QStringLiteral("path"));
    const QCommandLineOption dbOpt = millionDatabaseOption();
    const QCommandLineOption runsOpt(QStringLiteral("runs"), QStringLiteral("Runs of each."),
                                     QStringLiteral("n"), QStringLiteral("7"));
    cli.addOptions({serverOpt, otherOpt, dbOpt, runsOpt});
    cli.process(app);
    // A quellit::Error from any step is printed to stderr and ends the program with status 1.
    try {
        const QString server = serverProgram(cli.value(serverOpt));
        // The first program listed is also the one that makes the demo database when it is
        // missing.
        QStringList servers{server};
        if (cli.isSet(otherOpt))
            servers << cli.value(otherOpt);
        // The temporary directory holds the default database and the server logs. processes is
        // declared after it, so the servers are destroyed before the directory is removed.
        QTemporaryDir dir;
        const QString db =
            cli.isSet(dbOpt) ? cli.value(dbOpt) : dir.filePath(QStringLiteral("bench-1m.db"));
        // An existing file is used as it is. A given --db therefore keeps the same data from one
        // invocation to the next.
        if (!QFileInfo::exists(db)) {
            say(QStringLiteral("making demo data in %1 ...").arg(db));
            makeDemoDatabase(server, db, MillionReadings);
        }
        std::vector<std::unique_ptr<ServerProcess>> processes;
        for (const QString& program : servers) {
            // Each ServerProcess is held by pointer, so it keeps one address while the vector
            // grows. The log names come from the size after push_back: server-1.log, then
            // server-2.log.
            processes.push_back(std::make_unique<ServerProcess>(program));
            startServer(*processes.back(), db,
                        dir.filePath(QStringLiteral("server-%1.log").arg(processes.size())));
        }
        // A value that is not a number, or is below 1, gives one run.
        const int runs = std::max(1, cli.value(runsOpt).toInt());
        std::vector<double> csv;
        std::vector<Figures> figures(size_t(servers.size()));
        // Within each run the servers are measured one after another, so a change in load falls on
        // every build alike.
        for (int run = 0; run < runs; ++run) {
            if (run < 3)
                csv.push_back(csvSeconds(db));
            for (size_t i = 0; i < processes.size(); ++i)
                measure(processes[i]->port(), figures[i]);
        }
        // csv always has one to three entries, since run 0 always measures sqlite3.
        const double anchor = *std::min_element(csv.begin(), csv.end());
        say(QStringLiteral("anchor: sqlite3 -csv of the same query, fastest of %1: %2 s")
                .arg(csv.size())
                .arg(anchor, 0, 'f', 3));
        for (qsizetype i = 0; i < servers.size(); ++i) {
            const Figures& f = figures[size_t(i)];
            // Bytes are shown in decimal MB with no decimals, e.g. 123 456 789 bytes prints 123.
            say(QStringLiteral("%1 (%2 readings, %3 MB):")
                    .arg(servers[i])
                    .arg(f.rows)
                    .arg(double(f.bytes) / 1e6, 0, 'f', 0));
            say(QStringLiteral("  ") +
                line(QStringLiteral("into the client's table"), f.table, anchor));
            // The raw figure stops at the last byte and decodes nothing, so it is the server's and
            // the transport's share.
            say(QStringLiteral("  ") +
                line(QStringLiteral("raw bytes, the server's share"), f.raw, anchor));
        }
    } catch (const quellit::Error& e) {
        std::fputs(
            qPrintable(QStringLiteral("quellit-longanswer-bench: ") + e.text() + QLatin1Char('\n')),
            stderr);
        return 1;
    }
    return 0;
}
