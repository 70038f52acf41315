// Server figures at scale, each printed with its ratio against an anchor measured in the same run
// on the same machine: statement-4 throughput against pgbench -S, the million-reading answer
// against sqlite3 -csv of the same query, and the latest readings of 10,000 devices.

#include "bench/BenchSupport.h"
#include "platform/DsConnection.h"
#include "platform/Error.h"
#include "platform/MemTable.h"
#include "protocol/Statements.h"
#include "server/CommandUnit.h"
#include "tests/support/PgCluster.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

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

struct Server {
    QProcess process;
    quint16 port = 0;

    Server(const QString& program, const QStringList& database, const QString& logFile) {
        process.setStandardErrorFile(logFile);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, QStringList{QStringLiteral("serve")} + database +
                                   QStringList{QStringLiteral("--port"), QStringLiteral("0")});
        const QRegularExpression listening(QStringLiteral("listening on [^\\s]*:(\\d+)"));
        QElapsedTimer waited;
        waited.start();
        while (port == 0) {
            if (waited.elapsed() > 30000 || process.state() == QProcess::NotRunning)
                die(QStringLiteral("the server did not start; see %1").arg(logFile));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            QFile log(logFile);
            if (log.open(QIODevice::ReadOnly)) {
                const auto m = listening.match(QString::fromLocal8Bit(log.readAll()));
                if (m.hasMatch())
                    port = quint16(m.captured(1).toUInt());
            }
        }
    }
    ~Server() {
        process.terminate();
        process.waitForFinished(10000);
    }
};

// Statement-4 calls per second from `connections` connections spread over the servers.
double throughput(const std::vector<quint16>& ports, int connections, int devices, double seconds) {
    std::atomic_bool go{false};
    std::atomic_bool stop{false};
    std::atomic<qint64> total{0};
    std::atomic_int ready{0};
    std::atomic_int failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < connections; ++t) {
        threads.emplace_back([&, t] {
            try {
                auto c = loggedIn(ports[size_t(t) % ports.size()]);
                std::vector<QString> statements;
                for (int d = 1; d <= devices; ++d)
                    statements.push_back(
                        buildStatement(Statement::LatestDeviceReading, {QString::number(d)}));
                ++ready;
                while (!go)
                    std::this_thread::yield();
                qint64 n = 0;
                for (std::size_t i = std::size_t(t); !stop; ++i, ++n)
                    c->selectData(statements[i % statements.size()]);
                total += n;
            } catch (const std::exception& e) {
                ++failures;
                ++ready;
                std::fprintf(stderr, "connection %d: %s\n", t, e.what());
            }
        });
    }
    while (ready < connections)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QElapsedTimer timer;
    timer.start();
    go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(qint64(seconds * 1000)));
    stop = true;
    for (auto& th : threads)
        th.join();
    if (failures)
        die(QStringLiteral("%1 connections failed").arg(int(failures)));
    return double(total) / (double(timer.nsecsElapsed()) / 1e9);
}

// Median seconds of `runs` loads of a statement into a table on one logged-in connection.
double loadSeconds(quint16 port, const QString& statement, int runs, qint64* rows) {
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
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void makeDemo(const QString& server, const QString& db, const QStringList& shape) {
    if (QFileInfo::exists(db))
        return;
    say(QStringLiteral("making demo data in %1 (%2) ...").arg(db, shape.join(QLatin1Char(' '))));
    QElapsedTimer t;
    t.start();
    run(server, QStringList{QStringLiteral("demo"), QStringLiteral("--db"), db} + shape);
    run(server,
        {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--db"), db,
         QStringLiteral("--class"), QStringLiteral("1"), QStringLiteral("--name"), BenchUser},
        BenchPassword.toUtf8() + '\n');
    say(QStringLiteral("  done in %1 s").arg(double(t.elapsed()) / 1000.0, 0, 'f', 1));
}

QString ratio(double value, double anchor) {
    return QString::number(value / anchor, 'f', 2) + QStringLiteral("x");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("QuellitServer figures at scale, as ratios."));
    cli.addHelpOption();
    const QCommandLineOption serverOpt(QStringLiteral("server"),
                                       QStringLiteral("QuellitServer executable."),
                                       QStringLiteral("path"));
    const QCommandLineOption dbOpt(QStringLiteral("db"),
                                   QStringLiteral("Million-reading demo database; made when "
                                                  "missing."),
                                   QStringLiteral("file"));
    const QCommandLineOption wideOpt(QStringLiteral("wide-db"),
                                     QStringLiteral("10,000-device demo database with a year of "
                                                    "daily readings; made when missing."),
                                     QStringLiteral("file"));
    const QCommandLineOption secondsOpt(QStringLiteral("seconds"),
                                        QStringLiteral("Length of each throughput run."),
                                        QStringLiteral("s"), QStringLiteral("5"));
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
    for (const auto* o : {&serverOpt, &dbOpt, &wideOpt, &secondsOpt, &connectionsOpt, &poolOpt,
                          &noWideOpt, &sqliteOnlyOpt})
        cli.addOption(*o);
    cli.process(app);

    try {
        const QString server = cli.isSet(serverOpt)
                                   ? cli.value(serverOpt)
                                   : QDir(QCoreApplication::applicationDirPath())
                                         .filePath(QStringLiteral("QuellitServer"));
        QTemporaryDir scratch;
        const QString db =
            cli.isSet(dbOpt) ? cli.value(dbOpt) : scratch.filePath(QStringLiteral("bench-1m.db"));
        const QString wide =
            cli.isSet(wideOpt) ? cli.value(wideOpt) : scratch.filePath(QStringLiteral("wide.db"));
        const double seconds = cli.value(secondsOpt).toDouble();
        const int connections = cli.value(connectionsOpt).toInt();
        const QStringList pool =
            cli.isSet(poolOpt) ? QStringList{QStringLiteral("--db-connections"), cli.value(poolOpt)}
                               : QStringList{};
        makeDemo(server, db,
                 {QStringLiteral("--devices"), QStringLiteral("125"), QStringLiteral("--days"),
                  QStringLiteral("100"), QStringLiteral("--interval-minutes"),
                  QStringLiteral("18")});
        const auto log = [&](const QString& name) { return scratch.filePath(name); };

        PgCluster cluster;
        if (!cluster.problem().isEmpty())
            die(cluster.problem());
        // Anchor 1: PostgreSQL's own read-only benchmark on the same cores, run right before each
        // figure it is compared with, so both see the same load of the machine.
        QByteArray out;
        const QStringList pgArgs{QStringLiteral("-h"), cluster.socketDir(), QStringLiteral("-U"),
                                 QStringLiteral("quellit")};
        if (cluster.createDatabase(QStringLiteral("pgbench")) != 0 ||
            cluster.run(QStringLiteral("pgbench"),
                        pgArgs + QStringList{QStringLiteral("-i"), QStringLiteral("-q"),
                                             QStringLiteral("pgbench")},
                        &out) != 0)
            die(QStringLiteral("pgbench failed: ") + QString::fromLocal8Bit(out));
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
        }

        const QStringList sqlite{QStringLiteral("--db"), db};
        const QStringList pg{QStringLiteral("--database"), cluster.url(QStringLiteral("quellit"))};
        const struct {
            const char* name;
            QStringList database;
            int servers;
            double target;
        } setups[] = {{"SQLite, one server", sqlite, 1, 1.2},
                      {"SQLite, two servers", sqlite, 2, 1.2},
                      {"PostgreSQL, one server", pg, 1, 0.8},
                      {"PostgreSQL, two servers", pg, 2, 0.8}};
        int serverCount = 0;
        for (const auto& setup : setups) {
            if (!withPostgres && setup.database == pg)
                continue;
            std::vector<std::unique_ptr<Server>> servers;
            std::vector<quint16> ports;
            for (int i = 0; i < setup.servers; ++i) {
                servers.push_back(std::make_unique<Server>(
                    server, setup.database,
                    log(QStringLiteral("server-%1.log").arg(++serverCount))));
                ports.push_back(servers.back()->port);
            }
            const double anchor = pgbench();
            const double calls = throughput(ports, connections, 125, seconds);
            say(QStringLiteral("statement 4 from %1 connections, %2: %3 calls/s; pgbench -S -c %1 "
                               "just before: %4 transactions/s; ratio %5 (target >= %6x)")
                    .arg(connections)
                    .arg(QLatin1String(setup.name))
                    .arg(calls, 0, 'f', 0)
                    .arg(anchor, 0, 'f', 0)
                    .arg(ratio(calls, anchor))
                    .arg(setup.target));
        }

        // Anchor 2: the sqlite3 shell writing the same rows as CSV.
        const QString classReadings =
            buildStatement(Statement::ClassReadings, {QStringLiteral("1")});
        QProcess shell;
        shell.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-csv"), db, classReadings});
        if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
            die(QStringLiteral("sqlite3 failed"));
        const double csv = double(t.nsecsElapsed()) / 1e9;
        {
            Server s(server, sqlite, log(QStringLiteral("server-6.log")));
            qint64 rows = 0;
            const double load = loadSeconds(s.port, classReadings, 3, &rows);
            say(QStringLiteral("statement 6: %1 readings into the client's table in %2 s; sqlite3 "
                               "-csv of the same query %3 s; ratio %4 (target <= 0.2x)")
                    .arg(rows)
                    .arg(load, 0, 'f', 2)
                    .arg(csv, 0, 'f', 2)
                    .arg(ratio(load, csv)));
        }

        if (cli.isSet(noWideOpt))
            return 0;
        makeDemo(server, wide,
                 {QStringLiteral("--devices"), QStringLiteral("10000"), QStringLiteral("--days"),
                  QStringLiteral("365"), QStringLiteral("--interval-minutes"),
                  QStringLiteral("1440")});
        {
            Server s(server, {QStringLiteral("--db"), wide}, log(QStringLiteral("server-7.log")));
            qint64 rows = 0;
            const double load = loadSeconds(
                s.port, buildStatement(Statement::LatestClassReadings, {QStringLiteral("1")}), 5,
                &rows);
            say(QStringLiteral("statement 7: latest readings of %1 devices (a year of readings "
                               "each) in %2 s (target <= 0.5 s)")
                    .arg(rows)
                    .arg(load, 0, 'f', 3));
        }
    } catch (const quellit::Error& e) {
        std::fputs(
            qPrintable(QStringLiteral("quellit-scale-bench: ") + e.text() + QLatin1Char('\n')),
            stderr);
        return 1;
    }
    return 0;
}
