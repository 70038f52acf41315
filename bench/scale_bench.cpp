// Server figures at scale, each printed with its ratio against an anchor measured in the same run
// on the same machine: statement-4 throughput against pgbench -S, the million-reading answer
// against sqlite3 -csv of the same query, and the latest readings of 10,000 devices.

#include "bench/BenchSupport.h"
#include "platform/core/DsConnection.h"
#include "platform/core/Error.h"
#include "platform/core/MemTable.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"
#include "tests/support/PgCluster.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using quellit::DsConnection;
using quellit::MemTable;
using namespace quellit::bench;
using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

// One connection of the load generator: a plain socket, requests written once up front.
class RawLine final {
  public:
    // Connects to the loopback address on the given port and calls die if socket() or connect()
    // fails. TCP_NODELAY sends each small request line at once instead of holding it to merge with
    // later writes.
    explicit RawLine(quint16 port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            die(QStringLiteral("cannot connect to port %1").arg(port));
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // Each RawLine owns its descriptor. Copying is deleted so the descriptor is closed exactly
    // once.
    ~RawLine() { ::close(m_fd); }
    RawLine(const RawLine&) = delete;
    RawLine& operator=(const RawLine&) = delete;
    int fd() const { return m_fd; }

    // Loops because send may accept only part of the line. MSG_NOSIGNAL makes a write to a closed
    // peer return an error instead of raising SIGPIPE, so the closed connection reaches die.
    void send(const QByteArray& line) const {
        for (qsizetype sent = 0; sent < line.size();) {
            const auto n =
                ::send(m_fd, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                die(QStringLiteral("the server closed the connection"));
            sent += n;
        }
    }
    // Reads what has arrived; true once an answer is complete. Dies on an error answer.
    bool receive() {
        // One recv per call, of at most 64 KiB. A longer answer takes several calls, each
        // returning false until a chunk ends in '\n'.
        const auto n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
        if (n <= 0)
            die(QStringLiteral("the server closed the connection"));
        // Only the first 64 bytes of each answer are kept, enough to look for the "result" key.
        // With 50 bytes kept and 30 arriving, 14 are appended.
        if (m_answer.size() < 64)
            m_answer.append(m_buffer.data(), std::min<qsizetype>(n, 64 - m_answer.size()));
        // An answer counts as complete when the last byte received is the newline that ends it.
        // Each connection has one request in flight at a time, so no next answer can share the
        // chunk.
        if (m_buffer[size_t(n - 1)] != '\n')
            return false;
        // An answer whose first 64 bytes hold no "result" key is treated as an error, and those
        // bytes are shown.
        if (!m_answer.contains("\"result\""))
            die(QStringLiteral("error answer: ") + QString::fromUtf8(m_answer));
        m_answer.clear();
        return true;
    }
    // A blocking request and answer, used for logins before the poll loops start.
    void call(const QByteArray& line) {
        send(line);
        while (!receive()) {
        }
    }

  private:
    int m_fd = -1;
    QByteArray m_answer; // the start of the answer being read
    // A 64 KiB read buffer, allocated once per connection.
    std::vector<char> m_buffer = std::vector<char>(64 * 1024);
};

// Builds a JSON-RPC 2.0 call of Select_Data with the statement as its one parameter and id 1.
// Compact output holds no newline, so the appended '\n' is the only line end, the same framing
// receive looks for in answers.
QByteArray requestLine(const QString& statement) {
    return QJsonDocument(
               QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                           {QStringLiteral("id"), 1},
                           {QStringLiteral("method"), QStringLiteral("TServerMethods.Select_Data")},
                           {QStringLiteral("params"), QJsonArray{statement}}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

// Statement-4 calls per second from `connections` connections spread over the servers. Built as
// pgbench -S is, so the two figures compare servers rather than clients: two threads, each
// keeping its share of the connections busy from one poll loop, the next call going out as soon
// as an answer is complete.
double throughput(const std::vector<quint16>& ports, int connections, int devices, double seconds) {
    // One request is built per device, 1 to devices, before timing, so the timed loop only sends
    // bytes. With 125 devices there are 125 requests.
    std::vector<QByteArray> requests;
    for (int d = 1; d <= devices; ++d)
        requests.push_back(
            requestLine(buildStatement(Statement::LatestDeviceReading, {QString::number(d)})));
    // Logged in one after another, as the server's login throttle wants for one name.
    const QByteArray login =
        requestLine(buildStatement(Statement::LoginCheck, {BenchUser, BenchPassword}));
    std::vector<std::unique_ptr<RawLine>> lines;
    // Connections are opened and logged in one at a time through call, all before timing starts.
    // With 8 connections and 2 ports, c * 2 / 8 is 0 for c 0..3 and 1 for c 4..7. With one port
    // every connection uses it.
    for (int c = 0; c < connections; ++c) {
        // In blocks, as pgbench deals its clients to its threads: the first half of the
        // connections on the first server, the rest on the second.
        lines.push_back(
            std::make_unique<RawLine>(ports[size_t(c) * ports.size() / size_t(connections)]));
        lines.back()->call(login);
    }

    // Two threads, matching the -j min(connections, 2) that main gives pgbench. Only a single
    // connection gets a single thread.
    const int threadCount = std::min(connections, 2);
    std::atomic_bool stop{false};
    std::atomic<qint64> total{0};
    std::vector<std::thread> threads;
    std::mutex failureMutex;
    QString failure;
    QElapsedTimer timer;
    timer.start();
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            try {
                std::vector<RawLine*> mine;
                std::vector<pollfd> fds;
                // The same block split as the ports. With 8 connections and 2 threads, thread 0
                // drives connections 0..3 and thread 1 drives 4..7. With 7 connections, thread 0
                // gets 0..2 and thread 1 gets 3..6.
                for (int c = t * connections / threadCount; c < (t + 1) * connections / threadCount;
                     ++c) {
                    mine.push_back(lines[size_t(c)].get());
                    fds.push_back({lines[size_t(c)]->fd(), POLLIN, 0});
                }
                std::vector<std::size_t> next(mine.size());
                for (std::size_t i = 0; i < mine.size(); ++i) {
                    // Each connection starts at its own device and then walks through all of them
                    // in order. Thread 0 starts at requests 0, 7, 14, 21 and thread 1 at 1, 8, 15,
                    // 22, modulo the request count, so connections do not ask for the same device
                    // at once.
                    next[i] = (i * 7 + std::size_t(t)) % requests.size();
                    mine[i]->send(requests[next[i]]);
                }
                qint64 n = 0;
                std::size_t open = mine.size();
                while (open > 0) {
                    // Waits up to 10 s for any of this thread's connections. A timeout or an error
                    // ends the run through die. poll ignores entries whose fd has been set to -1.
                    if (::poll(fds.data(), nfds_t(fds.size()), 10000) <= 0)
                        die(QStringLiteral("no answer within 10 s"));
                    for (std::size_t i = 0; i < fds.size(); ++i) {
                        if (fds[i].revents == 0 || fds[i].fd < 0)
                            continue;
                        // A partial answer leaves the connection waiting for its next chunk.
                        if (!mine[i]->receive())
                            continue;
                        ++n;
                        // Once stop is set, each connection finishes its one outstanding call,
                        // which is still counted, and gets no new request. The loop ends when
                        // every connection of this thread has answered that last call.
                        if (stop) {
                            fds[i].fd = -1; // answered; this connection is done
                            --open;
                            continue;
                        }
                        next[i] = (next[i] + 1) % requests.size();
                        mine[i]->send(requests[next[i]]);
                    }
                }
                // Each thread adds its count once, after its loop ends.
                total += n;
            } catch (const std::exception& e) {
                const std::lock_guard lock(failureMutex);
                failure = QString::fromUtf8(e.what());
            }
        });
    }
    // The main thread only sleeps for the run length and then sets stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(qint64(seconds * 1000)));
    stop = true;
    for (auto& th : threads)
        th.join();
    if (!failure.isEmpty())
        die(failure);
    // The rate divides all answers by the time from before the threads start to after the last
    // join, the drain after stop included. For example, 30000 answers in 3.0 s give 10000 calls/s.
    return double(total) / (double(timer.nsecsElapsed()) / 1e9);
}

// Median seconds of `runs` loads of a statement into a table on one logged-in connection.
double loadSeconds(quint16 port, const QString& statement, int runs, qint64* rows) {
    // One logged-in connection serves every run, and each run loads into a fresh table.
    auto c = loggedIn(port);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        MemTable table;
        QElapsedTimer t;
        t.start();
        quellit::selectInto(c.get(), statement, table);
        times.push_back(double(t.nsecsElapsed()) / 1e9);
        *rows = table.recordCount();
    }
    // Median by sorting: 3 runs take index 1 and 5 runs take index 2. rows ends up holding the
    // count from the last run.
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Kept from run to run: the wide one takes minutes to make.
void makeDemo(const QString& server, const QString& db, const DemoSize& size) {
    // An existing file is reused as it is, whatever size it was made with.
    if (QFileInfo::exists(db))
        return;
    say(QStringLiteral("making demo data in %1 (%2 devices, %3 days, a reading every %4 min) ...")
            .arg(db)
            .arg(size.devices)
            .arg(size.days)
            .arg(size.intervalMinutes));
    QElapsedTimer t;
    t.start();
    makeDemoDatabase(server, db, size);
    say(QStringLiteral("  done in %1 s").arg(seconds(t), 0, 'f', 1));
}

// For example, 0.5 against 2.0 prints "0.25x".
QString ratio(double value, double anchor) {
    return QString::number(value / anchor, 'f', 2) + QStringLiteral("x");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("QuellitServer figures at scale, as ratios."));
    cli.addHelpOption();
    const QCommandLineOption serverOpt = serverOption();
    const QCommandLineOption dbOpt = millionDatabaseOption();
    const QCommandLineOption wideOpt(QStringLiteral("wide-db"),
                                     QStringLiteral("10,000-device demo database with a year of "
                                                    "daily readings; made when missing."),
                                     QStringLiteral("file"));
    const QCommandLineOption secondsOpt(QStringLiteral("seconds"),
                                        QStringLiteral("Length of each throughput run."),
                                        QStringLiteral("s"), QStringLiteral("3"));
    const QCommandLineOption turnsOpt(QStringLiteral("turns"),
                                      QStringLiteral("Throughput runs of each setup, each right "
                                                     "after a pgbench run."),
                                      QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption connectionsOpt(QStringLiteral("connections"),
                                            QStringLiteral("Concurrent connections."),
                                            QStringLiteral("n"), QStringLiteral("8"));
    const QCommandLineOption poolOpt(QStringLiteral("db-connections"),
                                     QStringLiteral("Database connections of each server "
                                                    "(default: the server's own)."),
                                     QStringLiteral("n"));
    const QCommandLineOption noWideOpt(QStringLiteral("no-wide"),
                                       QStringLiteral("Leave out statement 7 and its database."));
    const QCommandLineOption sqliteOnlyOpt(
        QStringLiteral("sqlite-only"),
        QStringLiteral("Leave out the migration and the PostgreSQL figures (pgbench stays the "
                       "anchor)."));
    const QCommandLineOption otherServerOpt(
        QStringLiteral("other-server"),
        QStringLiteral("A second QuellitServer executable, measured in the same turns as the "
                       "first (statement-4 figures only)."),
        QStringLiteral("path"));
    const QCommandLineOption pointOnlyOpt(
        QStringLiteral("point-only"),
        QStringLiteral("Only the statement-4 figures (no statements 6 and 7)."));
    for (const auto* o : {&serverOpt, &dbOpt, &wideOpt, &secondsOpt, &turnsOpt, &connectionsOpt,
                          &poolOpt, &noWideOpt, &sqliteOnlyOpt, &otherServerOpt, &pointOnlyOpt})
        cli.addOption(*o);
    cli.process(app);

    try {
        // Without --server, the server executable is expected next to this program.
        const QString server = cli.isSet(serverOpt)
                                   ? cli.value(serverOpt)
                                   : QDir(QCoreApplication::applicationDirPath())
                                         .filePath(QStringLiteral("QuellitServer"));
        QTemporaryDir scratch;
        const QString db =
            cli.isSet(dbOpt) ? cli.value(dbOpt) : scratch.filePath(QStringLiteral("bench-1m.db"));
        const QString wide =
            cli.isSet(wideOpt) ? cli.value(wideOpt) : scratch.filePath(QStringLiteral("wide.db"));
        // Used as the length of each throughput run and, rounded by qRound, as pgbench's -T. For
        // example, 2.5 gives -T 3.
        const double seconds = cli.value(secondsOpt).toDouble();
        const int connections = cli.value(connectionsOpt).toInt();
        const int turns = std::max(1, cli.value(turnsOpt).toInt());
        // --db-connections is added to every server's arguments only when given, leaving the
        // server's own default otherwise.
        const QStringList pool =
            cli.isSet(poolOpt) ? QStringList{QStringLiteral("--db-connections"), cli.value(poolOpt)}
                               : QStringList{};
        makeDemo(server, db, MillionReadings);
        const auto log = [&](const QString& name) { return scratch.filePath(name); };

        PgCluster cluster;
        // A non-empty problem text means the cluster is unusable, and it is reported through die.
        if (!cluster.problem().isEmpty())
            die(cluster.problem());
        // Anchor 1: PostgreSQL's own read-only benchmark on the same cores, run right before each
        // figure it is compared with, so both see the same load of the machine.
        QByteArray out;
        const QStringList pgArgs{QStringLiteral("-h"), cluster.socketDir(), QStringLiteral("-U"),
                                 QStringLiteral("quellit")};
        // The pgbench database is created and initialised (-i -q) once, before any timed run.
        if (cluster.createDatabase(QStringLiteral("pgbench")) != 0 ||
            cluster.run(QStringLiteral("pgbench"),
                        pgArgs + QStringList{QStringLiteral("-i"), QStringLiteral("-q"),
                                             QStringLiteral("pgbench")},
                        &out) != 0)
            die(QStringLiteral("pgbench failed: ") + QString::fromLocal8Bit(out));
        // Each call runs pgbench -S with the same client count and thread count as throughput, for
        // -T seconds. It returns the "tps =" figure from pgbench's output, and output without one
        // gives 0.
        const auto pgbench = [&] {
            if (cluster.run(QStringLiteral("pgbench"),
                            pgArgs + QStringList{QStringLiteral("-S"), QStringLiteral("-c"),
                                                 QString::number(connections), QStringLiteral("-j"),
                                                 QString::number(std::min(connections, 2)),
                                                 QStringLiteral("-T"),
                                                 QString::number(qRound(seconds)),
                                                 QStringLiteral("pgbench")},
                            &out, 600000) != 0)
                die(QStringLiteral("pgbench failed: ") + QString::fromLocal8Bit(out));
            return QRegularExpression(QStringLiteral("tps = ([\\d.]+)"))
                .match(QString::fromLocal8Bit(out))
                .captured(1)
                .toDouble();
        };

        // The quellit database is created even under --sqlite-only.
        if (cluster.createDatabase(QStringLiteral("quellit")) != 0)
            die(QStringLiteral("cannot create the PostgreSQL database"));
        const bool withPostgres = !cli.isSet(sqliteOnlyOpt);
        if (withPostgres) {
            QElapsedTimer migrated;
            migrated.start();
            run(server, {QStringLiteral("migrate"), QStringLiteral("--db"), db,
                         QStringLiteral("--database"), cluster.url(QStringLiteral("quellit"))});
            say(QStringLiteral("migrate of the million-reading database into PostgreSQL: %1 s")
                    .arg(double(migrated.elapsed()) / 1000.0, 0, 'f', 1));
            // The load's pages written out now, not by a checkpoint in the middle of a figure.
            if (cluster.run(QStringLiteral("psql"),
                            pgArgs + QStringList{QStringLiteral("-c"), QStringLiteral("CHECKPOINT"),
                                                 QStringLiteral("quellit")},
                            &out) != 0)
                die(QStringLiteral("CHECKPOINT failed: ") + QString::fromLocal8Bit(out));
        }

        const QStringList sqlite{QStringLiteral("--db"), db};
        const QStringList pg{QStringLiteral("--database"), cluster.url(QStringLiteral("quellit"))};
        // Each setup gives a label, the database arguments for each server, how many servers share
        // the connections, and a target. The target is only printed beside the ratio.
        const struct {
            const char* name;
            QStringList database;
            int servers;
            double target;
        } setups[] = {{"SQLite, one server", sqlite, 1, 1.5},
                      {"SQLite, two servers", sqlite, 2, 1.5},
                      {"PostgreSQL, one server", pg, 1, 0.8},
                      {"PostgreSQL, two servers", pg, 2, 0.8}};
        // Two builds compared: each turn measures both after the same anchor run.
        QStringList programs{server};
        // With --other-server, both programs get the same number of servers in each setup.
        if (cli.isSet(otherServerOpt))
            programs << cli.value(otherServerOpt);
        // Counts servers across all setups, so each one writes its own numbered log.
        int serverCount = 0;
        for (const auto& setup : setups) {
            // Under --sqlite-only, setups whose database arguments equal the PostgreSQL ones are
            // skipped.
            if (!withPostgres && setup.database == pg)
                continue;
            std::vector<std::unique_ptr<ServerProcess>> servers;
            // ports[p] lists the ports of program p's servers, and throughput spreads connections
            // over them.
            std::vector<std::vector<quint16>> ports(size_t(programs.size()));
            for (qsizetype p = 0; p < programs.size(); ++p) {
                for (int i = 0; i < setup.servers; ++i) {
                    servers.push_back(std::make_unique<ServerProcess>(programs[p]));
                    startServer(*servers.back(), setup.database + pool,
                                log(QStringLiteral("server-%1.log").arg(++serverCount)));
                    ports[size_t(p)].push_back(servers.back()->port());
                }
            }
            // Turns with the anchor, so a burst of other load on the shared machine spoils one
            // pair rather than the figure: the median of the pairs' ratios is printed.
            std::vector<double> anchors;
            std::vector<std::vector<double>> calls(ports.size()), ratios(ports.size());
            // Each turn runs pgbench first, then each program's throughput. Each ratio is taken
            // against that same turn's pgbench result; for example, 9000 calls/s after 10000 tps
            // gives 0.9.
            for (int r = 0; r < turns; ++r) {
                anchors.push_back(pgbench());
                for (std::size_t p = 0; p < ports.size(); ++p) {
                    // Each throughput run cycles over 125 devices.
                    calls[p].push_back(throughput(ports[p], connections, 125, seconds));
                    ratios[p].push_back(calls[p].back() / anchors.back());
                }
            }
            // Medians of calls, anchors and ratios are taken separately, so the printed ratio need
            // not equal median(calls) divided by median(anchors).
            for (std::size_t p = 0; p < ports.size(); ++p) {
                const QString who = programs.size() > 1
                                        ? QStringLiteral(" (%1)").arg(programs[qsizetype(p)])
                                        : QString();
                // %1 appears twice and both take the connection count. %9 takes `who`, which is
                // empty unless two programs are compared.
                say(QStringLiteral("statement 4 from %1 connections, %2%9: %3 calls/s; pgbench -S "
                                   "-c %1 in turns with it: %4 transactions/s (medians of %5 "
                                   "turns of %6 s); ratio %7x (target >= %8x)")
                        .arg(connections)
                        .arg(QLatin1String(setup.name))
                        .arg(median(calls[p]), 0, 'f', 0)
                        .arg(median(anchors), 0, 'f', 0)
                        .arg(turns)
                        .arg(seconds)
                        .arg(median(ratios[p]), 0, 'f', 2)
                        .arg(setup.target)
                        .arg(who));
            }
        }
        // --point-only stops after the statement-4 figures.
        if (cli.isSet(pointOnlyOpt))
            return 0;

        // Anchor 2: the sqlite3 shell writing the same rows as CSV.
        const QString classReadings =
            buildStatement(Statement::ClassReadings, {QStringLiteral("1")});
        QProcess shell;
        // The CSV goes to the null device, so nothing is stored. The timing includes sqlite3's
        // start-up.
        shell.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-csv"), db, classReadings});
        // waitForFinished(-1) waits with no timeout. A failed start or a non-zero exit ends the
        // run.
        if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
            die(QStringLiteral("sqlite3 failed"));
        const double csv = double(t.nsecsElapsed()) / 1e9;
        {
            ServerProcess s(server);
            // A fresh SQLite-backed server for statement 6. The figure is the median of three
            // loads.
            startServer(s, sqlite, log(QStringLiteral("server-6.log")));
            qint64 rows = 0;
            const double load = loadSeconds(s.port(), classReadings, 3, &rows);
            say(QStringLiteral("statement 6: %1 readings into the client's table in %2 s; sqlite3 "
                               "-csv of the same query %3 s; ratio %4 (target <= 0.2x)")
                    .arg(rows)
                    .arg(load, 0, 'f', 2)
                    .arg(csv, 0, 'f', 2)
                    .arg(ratio(load, csv)));
        }

        if (cli.isSet(noWideOpt))
            return 0;
        // 10000 devices, 365 days, one reading every 1440 minutes, which is once a day. That is
        // 365 readings per device and 3,650,000 in all. The file is made only when missing, and
        // kept when --wide-db names it.
        makeDemo(server, wide, {10000, 365, 1440});
        {
            ServerProcess s(server);
            startServer(s, wide, log(QStringLiteral("server-7.log")));
            qint64 rows = 0;
            // Five loads, so the median is the third after sorting.
            const double load = loadSeconds(
                s.port(), buildStatement(Statement::LatestClassReadings, {QStringLiteral("1")}), 5,
                &rows);
            say(QStringLiteral("statement 7: latest readings of %1 devices (a year of readings "
                               "each) in %2 s (target <= 0.5 s)")
                    .arg(rows)
                    .arg(load, 0, 'f', 3));
        }
    } catch (const quellit::Error& e) {
        // Only quellit::Error is caught here; it is printed with the program's prefix and gives
        // exit code 1.
        std::fputs(
            qPrintable(QStringLiteral("quellit-scale-bench: ") + e.text() + QLatin1Char('\n')),
            stderr);
        return 1;
    }
    return 0;
}
