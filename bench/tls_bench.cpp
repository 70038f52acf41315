// What encryption costs the client: the same calls against two servers on one database, one
// plain and one serving TLS, taken in turns so both see the same machine load. Plain is the
// anchor; the figures are medians and their ratios.

#include "bench/BenchSupport.h"
#include "platform/core/DsConnection.h"
#include "platform/core/Error.h"
#include "protocol/Statements.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <array>
#include <barrier>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <sched.h>
#include <thread>
#include <vector>

using quellit::DsConnection;
using namespace quellit::bench;
using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

struct Endpoint {
    quint16 port = 0;
    QString fingerprint; // empty: plain
};

std::unique_ptr<DsConnection> connectTo(const Endpoint& e) {
    auto c = std::make_unique<DsConnection>();
    c->setTimeoutMs(120000);
    c->setParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    c->setParam(QStringLiteral("Port"), QString::number(e.port));
    if (!e.fingerprint.isEmpty()) {
        c->setParam(QStringLiteral("Tls"), QStringLiteral("1"));
        c->setParam(QStringLiteral("Fingerprint"), e.fingerprint);
    }
    c->open();
    return c;
}

void login(DsConnection& c, const QString& account = BenchUser) {
    const auto sets = c.selectData(buildStatement(Statement::LoginCheck, {account, BenchPassword}));
    if (sets.empty() || sets[0].rowCount() != 1)
        die(QStringLiteral("the account %1 cannot log in").arg(account));
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU time of all threads of a process so far, from the scheduler's nanosecond counters.
double processCpuSeconds(qint64 pid) {
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (f.open(QIODevice::ReadOnly))
            total += f.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

// Every thread of a process (0: this thread) on the given CPUs.
void pin(qint64 pid, const cpu_set_t& cpus) {
    if (pid == 0) {
        sched_setaffinity(0, sizeof cpus, &cpus);
        return;
    }
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        sched_setaffinity(pid_t(task.toInt()), sizeof cpus, &cpus);
}

// Where the scheduler puts a server's loop beside the client decides a short round trip more
// than anything either does: on this kind of machine a wake-up on the other CPU costs as much as
// the call. Left to itself, the scheduler keeps the lighter of two servers beside the client more
// often, so the two are compared at one placement, undone when this object goes.
class Placement {
  public:
    Placement(const QString& how, std::initializer_list<qint64> servers) : m_servers(servers) {
        sched_getaffinity(0, sizeof m_all, &m_all);
        std::vector<int> cpus;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &m_all))
                cpus.push_back(c);
        if (how == QLatin1String("free") || cpus.size() < 2)
            return;
        const bool together = how == QLatin1String("together");
        cpu_set_t client;
        cpu_set_t server;
        CPU_ZERO(&client);
        CPU_ZERO(&server);
        CPU_SET(cpus[0], &client);
        CPU_SET(together ? cpus[0] : cpus[1], &server);
        pin(0, client);
        for (qint64 pid : m_servers)
            pin(pid, server);
        m_pinned = true;
        m_text =
            together
                ? QStringLiteral("client and servers on CPU %1").arg(cpus[0])
                : QStringLiteral("client on CPU %1, servers on CPU %2").arg(cpus[0]).arg(cpus[1]);
    }
    ~Placement() {
        if (!m_pinned)
            return;
        pin(0, m_all);
        for (qint64 pid : m_servers)
            pin(pid, m_all);
    }
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;
    const QString& text() const { return m_text; }

  private:
    std::vector<qint64> m_servers;
    cpu_set_t m_all{};
    bool m_pinned = false;
    QString m_text;
};

// Runs `turn` for plain and TLS alternately; returns the medians.
std::pair<double, double> inTurns(int turns, const std::function<double(int)>& turn) {
    std::vector<double> plain;
    std::vector<double> tls;
    for (int i = 0; i < turns; ++i) {
        plain.push_back(turn(0));
        tls.push_back(turn(1));
    }
    return {median(plain), median(tls)};
}

// A limit of 0: no target, the figure is for information.
void report(const QString& what, const QString& unit, std::pair<double, double> figures,
            double limit) {
    const double ratio = figures.second / figures.first;
    const QString verdict =
        limit <= 0 ? QStringLiteral("(no target)")
                   : QStringLiteral("(target <= %1) %2")
                         .arg(limit, 0, 'f', 1)
                         .arg(ratio <= limit ? QStringLiteral("ok") : QStringLiteral("OVER"));
    say(QStringLiteral("%1: plain %2 %3, TLS %4 %3, ratio %5 %6")
            .arg(what)
            .arg(figures.first, 0, 'f', 3)
            .arg(unit)
            .arg(figures.second, 0, 'f', 3)
            .arg(ratio, 0, 'f', 3)
            .arg(verdict));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(
        QStringLiteral("Statement 4, statement 6 and a login, plain against TLS."));
    cli.addHelpOption();
    const QCommandLineOption serverOpt = serverOption();
    const QCommandLineOption dbOpt = millionDatabaseOption();
    const QCommandLineOption turnsOpt(QStringLiteral("turns"), QStringLiteral("Turns of each."),
                                      QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption onlyOpt(
        QStringLiteral("only"),
        QStringLiteral(
            "Only these figures (comma list of round-trip, parallel, statement6, login), "
            "e.g. to profile one."),
        QStringLiteral("figures"));
    const QCommandLineOption placementOpt(
        QStringLiteral("placement"),
        QStringLiteral("For the round trip: apart (client on one CPU, both servers on another, as "
                       "on two machines), together (all on one CPU) or free (the scheduler's "
                       "choice)."),
        QStringLiteral("how"), QStringLiteral("apart"));
    cli.addOptions({serverOpt, dbOpt, turnsOpt, onlyOpt, placementOpt});
    cli.process(app);
    const QStringList only = cli.value(onlyOpt).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const auto wanted = [&only](const char* figure) {
        return only.isEmpty() || only.contains(QLatin1String(figure));
    };
    try {
        const QString server = serverProgram(cli.value(serverOpt));
        QTemporaryDir dir;
        const QString db =
            cli.isSet(dbOpt) ? cli.value(dbOpt) : dir.filePath(QStringLiteral("bench-1m.db"));
        if (!QFileInfo::exists(db)) {
            say(QStringLiteral("making demo data in %1 ...").arg(db));
            makeDemoDatabase(server, db, MillionReadings);
        }
        const int turns = std::max(1, cli.value(turnsOpt).toInt());
        const QString cert = dir.filePath(QStringLiteral("cert.pem"));
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        run(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
             QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"), key,
             QStringLiteral("-out"), cert});
        // Accounts for the first-login figure, one a turn, made before the servers start.
        QStringList loginAccounts;
        for (int i = 0; wanted("login") && i < turns; ++i) {
            loginAccounts
                << QStringLiteral("tls-bench-%1-%2").arg(QCoreApplication::applicationPid()).arg(i);
            run(server,
                {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--db"), db,
                 QStringLiteral("--class"), QStringLiteral("1"), QStringLiteral("--name"),
                 loginAccounts.last()},
                BenchPassword.toUtf8() + '\n');
        }
        ServerProcess plainServer(server);
        plainServer.start({QStringLiteral("--db"), db}, dir.filePath(QStringLiteral("plain.log")));
        ServerProcess tlsServer(server);
        tlsServer.start({QStringLiteral("--db"), db, QStringLiteral("--tls-cert"), cert,
                         QStringLiteral("--tls-key"), key},
                        dir.filePath(QStringLiteral("tls.log")));
        const Endpoint ends[2] = {
            {plainServer.port(), {}},
            {tlsServer.port(),
             DsConnection::fingerprintOf(QSslCertificate::fromPath(cert).value(0).toDer())}};

        std::unique_ptr<DsConnection> held[2] = {connectTo(ends[0]), connectTo(ends[1])};
        login(*held[0]);
        login(*held[1]);

        const QString latest =
            buildStatement(Statement::LatestDeviceReading, {QStringLiteral("1")});
        constexpr int Calls = 2000;
        if (wanted("round-trip")) {
            // Slices of 200 calls, plain and TLS in turn, so a burst of other load falls on
            // both; a turn is ten slices of each. CPU time per call is taken beside the wall
            // time: the client's thread and the whole server process, which other load barely
            // changes.
            constexpr int Slice = 200;
            const qint64 serverPid[2] = {plainServer.processId(), tlsServer.processId()};
            const Placement placement(cli.value(placementOpt), {serverPid[0], serverPid[1]});
            std::vector<double> wall[2];
            double clientCpu[2] = {0, 0};
            double serverCpu[2] = {0, 0};
            for (int t = 0; t < turns; ++t) {
                double turnWall[2] = {0, 0};
                for (int s = 0; s < Calls / Slice; ++s) {
                    for (int i = 0; i < 2; ++i) {
                        const double client0 = threadCpuSeconds();
                        const double server0 = processCpuSeconds(serverPid[i]);
                        turnWall[i] += millis([&] {
                            for (int k = 0; k < Slice; ++k)
                                held[i]->selectData(latest);
                        });
                        clientCpu[i] += threadCpuSeconds() - client0;
                        serverCpu[i] += processCpuSeconds(serverPid[i]) - server0;
                    }
                }
                for (int i = 0; i < 2; ++i)
                    wall[i].push_back(turnWall[i] * 1000.0 / Calls);
            }
            report(QStringLiteral("statement 4 round trip"), QStringLiteral("us"),
                   {median(wall[0]), median(wall[1])}, 1.3);
            say(QStringLiteral("  (%1)").arg(placement.text().isEmpty()
                                                 ? QStringLiteral("placed by the scheduler")
                                                 : placement.text()));
            const double perCall = 1e6 / (double(turns) * Calls);
            for (int i = 0; i < 2; ++i)
                say(QStringLiteral("  CPU per call, %1: client %2 us, server %3 us")
                        .arg(i == 0 ? QStringLiteral("plain") : QStringLiteral("TLS"))
                        .arg(clientCpu[i] * perCall, 0, 'f', 1)
                        .arg(serverCpu[i] * perCall, 0, 'f', 1));
        }

        // The same from 8 connections at once, each made, logged in and used on a thread of its
        // own: the server's loops decrypt and encrypt side by side. Mean wall time per call.
        constexpr int Parallel = 8;
        if (wanted("parallel"))
            report(QStringLiteral("statement 4 from %1 connections").arg(Parallel),
                   QStringLiteral("us"),
                   inTurns(turns,
                           [&](int i) {
                               std::barrier start(Parallel + 1);
                               std::vector<std::thread> threads;
                               for (int t = 0; t < Parallel; ++t)
                                   threads.emplace_back([&] {
                                       const auto c = connectTo(ends[i]);
                                       login(*c);
                                       start.arrive_and_wait();
                                       for (int k = 0; k < Calls; ++k)
                                           c->selectData(latest);
                                   });
                               start.arrive_and_wait();
                               QElapsedTimer timer;
                               timer.start();
                               for (auto& t : threads)
                                   t.join();
                               return double(timer.nsecsElapsed()) / 1000.0 / (Calls * Parallel);
                           }),
                   1.3);

        const QString all = buildStatement(Statement::ClassReadings, {QStringLiteral("1")});
        qint64 rows = 0;
        if (wanted("statement6")) {
            report(QStringLiteral("statement 6"), QStringLiteral("s"),
                   inTurns(turns,
                           [&](int i) {
                               return millis(
                                          [&] { rows = held[i]->selectData(all)[0].rowCount(); }) /
                                      1000.0;
                           }),
                   1.3);
            say(QStringLiteral("  (%1 readings per answer)").arg(rows));
        }

        if (wanted("login")) {
            // An operator's login: a new connection, the handshake and the first check of the
            // password, Argon2id at the limits `user add` uses. Each turn's account is new to both
            // servers, so neither has a check of it to remember.
            report(QStringLiteral("first login on a new connection"), QStringLiteral("ms"),
                   inTurns(turns,
                           [&, next = std::array<int, 2>{}](int i) mutable {
                               return millis([&] {
                                   auto c = connectTo(ends[i]);
                                   login(*c, loginAccounts.at(next[i]++));
                               });
                           }),
                   1.2);
            // The same account again: the server remembers a password it checked within ten
            // minutes, so the plain figure is a bare round trip and the ratio is that of a
            // handshake to it. No target; shown for what a reconnect costs.
            report(QStringLiteral("remembered re-login on a new connection"), QStringLiteral("ms"),
                   inTurns(turns * 2,
                           [&](int i) {
                               return millis([&] {
                                   auto c = connectTo(ends[i]);
                                   login(*c, BenchUser);
                               });
                           }),
                   0);
            for (const QString& name : loginAccounts)
                run(server, {QStringLiteral("user"), QStringLiteral("remove"),
                             QStringLiteral("--db"), db, QStringLiteral("--name"), name});
        }
    } catch (const quellit::Error& e) {
        std::fputs(qPrintable(QStringLiteral("quellit-tls-bench: ") + e.text() + QLatin1Char('\n')),
                   stderr);
        return 1;
    }
    return 0;
}
