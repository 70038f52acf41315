// Load on a real QuellitServer: many operators' clients at once on loopback, each a thread with a
// plain blocking socket sending the mix of statements the client sends in a working day. Prints
// calls per second, p50/p99 per statement, errors and the server's private memory over the run,
// with a direct SQLite query of the same data as the anchor.

#include "meterserver/Credentials.h"
#include "protocol/Statements.h"
#include "tests/support/ServerProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;
using Clock = std::chrono::steady_clock;

namespace {

// Writes one line to standard output and flushes it at once, so progress lines appear while worker
// threads run and before any later failure.
void say(const QString& text) {
    std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Throws instead of exiting, so the catch in work can release the start latch and record the text,
// and main's catch prints it with the program's prefix.
[[noreturn]] void die(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

// What an operator's client sends, and how often (per 10,000 calls).
enum Kind {
    Login,
    ClassRecord,
    DeviceTree,
    LatestReading,
    DeviceName,
    LatestOfClass,
    AllOfClass,
    DeviceReadings,
    PeriodSums,
    DeviceByName,
    PasswordChange,
    // Not a statement: it sizes the per-kind arrays and bounds the loops over Kinds.
    KindCount
};
// The weights in Kinds add up to exactly 10,000 (100+300+300+3500+3500+50+2+400+1700+143+5), so
// each weight is also the kind's share of calls in ten-thousandths.
struct KindInfo {
    const char* name;
    int weight;
    bool point; // one row: the latency target applies
};
// Needs one entry per Kind in the enum's order, because work and the report index this array by
// the Kind value.
constexpr KindInfo Kinds[KindCount] = {
    {"login (11)", 100, false},
    {"class record (1)", 300, true},
    {"device tree (2)", 300, false},
    {"latest reading (4)", 3500, true},
    {"device name (8)", 3500, true},
    {"latest of class (7)", 50, false},
    {"all of class (6)", 2, false},
    {"device readings (9)", 400, false},
    {"period sums (10)", 1700, true},
    {"device by name (5)", 143, true},
    {"password change (13+14)", 5, false},
};

// Filled by benchMain before the threads start and only read by them afterwards; port is set once
// the server is up.
struct Setup {
    quint16 port = 0;
    double rate = 10; // calls per second of one client
    // device() draws ids 1..devices and deviceName() indexes deviceNames 0..devices-1, so
    // benchMain stops when class 1 has fewer names than this.
    int devices = 0;
    // The class every statement asks about; the accounts and the device names are also taken from
    // class 1.
    QString classId = QStringLiteral("1");
    QStringList deviceNames;
    // firstDay and lastDay are the earliest and latest dates of any reading, passed as the period
    // of the period sums statement.
    QString firstDay;
    QString lastDay;
    bool shared = false; // every client logs in to one account, which never changes its password
};

// One connection's own account and what it has measured.
struct Worker {
    // Position in workers; it picks the client's source address and seeds its random generator.
    int index = 0;
    QString name;
    // Replaced after each successful password change, so later logins and changes use the current
    // one.
    QString password;
    // One list of milliseconds per Kind, indexed by the Kind value; every timed call appends,
    // failed ones included.
    std::vector<std::vector<float>> latencyMs = std::vector<std::vector<float>>(KindCount);
    // Statement 4 before and after the stalled readers came (with --stalled).
    std::vector<float> latestBefore;
    std::vector<float> latestWith;
    // Failed calls per Kind; an exception counts in the Login slot, index 0.
    std::vector<qint64> errors = std::vector<qint64>(KindCount, 0);
    // Keeps the start of the first failed answer; an exception replaces it with the exception's
    // text.
    QString firstError;
};

// One blocking TCP connection to the server that owns its descriptor. Each request is one JSON-RPC
// line and each answer is read up to its ending newline.
class Line final {
  public:
    ~Line() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Binds the socket to the given loopback source address before connecting, so each group of
    // clients comes from its own address; failures throw through die.
    void connectTo(quint16 port, const QByteArray& local) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, local.constData(), &from.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
            die(QStringLiteral("cannot bind to %1").arg(QString::fromLatin1(local)));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            die(QStringLiteral("cannot connect to port %1").arg(port));
        // TCP_NODELAY sends each short request at once instead of holding it back for coalescing,
        // which would add delay to the measured latency.
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // One request, its whole answer; returns false on an error answer, with the answer's start.
    bool call(const char* method, const QString& param, QByteArray* head) {
        // The whole request is written before anything is read; the answer is then drained
        // completely, so the next call starts on a clean stream.
        send(method, param);
        // Only the start of the answer is kept: that is where error and result differ.
        head->clear();
        for (;;) {
            // Reads whatever has arrived, up to the 256 KiB buffer; a count of zero or less means
            // the peer closed or the read failed, and both are fatal here.
            const auto n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
            if (n <= 0)
                die(QStringLiteral("the server closed the connection"));
            // At most 200 bytes go into head, whatever the answer's length; for example, after a
            // 150-byte chunk a second chunk adds at most 50 bytes.
            if (head->size() < 200)
                head->append(m_buffer.data(), std::min<qsizetype>(n, 200 - head->size()));
            // The answer is taken as complete when a received chunk ends in a newline, since each
            // answer is one line.
            if (m_buffer[size_t(n - 1)] == '\n')
                break;
        }
        // A call counts as failed only when the error member appears within the first 200 bytes
        // kept in head.
        return !head->contains(",\"error\":");
    }
    // The request alone.
    void send(const char* method, const QString& param) {
        // Builds a compact JSON-RPC 2.0 request with a fresh id from the per-connection counter
        // and the statement as its only parameter, followed by a newline.
        const QByteArray line =
            QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                      {QStringLiteral("id"), ++m_id},
                                      {QStringLiteral("method"), QString::fromLatin1(method)},
                                      {QStringLiteral("params"), QJsonArray{param}}})
                .toJson(QJsonDocument::Compact) +
            '\n';
        // Loops because send may accept fewer bytes than asked; MSG_NOSIGNAL makes a closed peer
        // return an error here instead of raising SIGPIPE, which would end the whole process.
        for (qsizetype sent = 0; sent < line.size();) {
            const auto n =
                ::send(m_fd, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                die(QStringLiteral("the server closed the connection"));
            sent += n;
        }
    }

  private:
    // Stays -1 until connectTo; the destructor closes only a descriptor that is not negative.
    int m_fd = -1;
    int m_id = 0;
    // The receive buffer, reused for every read; only the first 200 bytes of an answer and the
    // last byte of each chunk are looked at.
    std::vector<char> m_buffer = std::vector<char>(256 * 1024);
};

// Method name for every read statement; only the password update goes through Data_Command.
const char* const SelectData = "TServerMethods.Select_Data";

// Every client logs in first; the measured time starts when all have.
struct StartLine {
    // Shared by benchMain and all workers; its fields are written only before go opens.
    explicit StartLine(int clients) : loggedIn(clients) {}
    // Each worker counts this down once: after its login attempt whether or not it succeeded, or
    // in its catch if it fails earlier. This way benchMain's wait cannot hang.
    std::latch loggedIn;
    // benchMain opens this once, after setting until and stalledFrom; the latch makes those writes
    // visible to the workers that were waiting on it.
    std::latch go{1};
    Clock::time_point until;
    // Stays at max when no stalled readers run, so every statement 4 timing goes into
    // latestBefore.
    Clock::time_point stalledFrom = Clock::time_point::max();
};

// Runs one client on its own thread. It logs in, waits at the start line, then sends randomly
// chosen statements at random moments until the shared end time, recording each call's time and
// any errors in its Worker. Any exception ends the client and marks the whole run as failed.
void work(Worker& w, const Setup& s, StartLine& start, std::atomic<bool>& failed) {
    // Records whether this worker has already counted down loggedIn, so the catch counts down only
    // when it has not.
    bool counted = false;
    try {
        Line line;
        // Sixteen clients per address, as operators' PCs would be.
        line.connectTo(s.port, "127.0.0." + QByteArray::number(2 + w.index / 16));
        QByteArray head;
        // Login succeeds only when the answer is not an error and its result has at least one row.
        const bool in =
            line.call(SelectData, buildStatement(Statement::LoginCheck, {w.name, w.password}),
                      &head) &&
            head.contains("\"rows\":[[");
        // The countdown comes before the check, so a failed login still releases benchMain before
        // the worker throws.
        start.loggedIn.count_down();
        counted = true;
        if (!in)
            die(QStringLiteral("%1 cannot log in: %2").arg(w.name, QString::fromUtf8(head)));
        // until is read only after the gate opens, because benchMain sets it just before opening.
        start.go.wait();
        const Clock::time_point until = start.until;
        // Seeded from the index, so each client has its own repeatable sequence; for example,
        // client 2 gets 2*7919+1 = 15839.
        std::mt19937 random(std::uint32_t(w.index) * 7919u + 1);
        int total = 0;
        // Adds up to 10,000 with the table as it stands.
        for (const KindInfo& k : Kinds)
            total += k.weight;
        // Ids are drawn from 1..devices, while names are picked by position among the first
        // devices names of class 1.
        const auto device = [&] { return QString::number(1 + int(random() % uint(s.devices))); };
        const auto deviceName = [&] { return s.deviceNames[int(random() % uint(s.devices))]; };
        // Calls come at random moments, on average `rate` a second, whether or not the server
        // keeps up: a slow answer delays the next call, it does not thin out the load.
        std::exponential_distribution<double> gap(s.rate);
        // next is the planned time of the next call; each round it moves on by a fresh exponential
        // gap, so a rate of 10 gives gaps averaging 0.1 s.
        auto next = Clock::now();
        while (Clock::now() < until) {
            next += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(gap(random)));
            const auto now = Clock::now();
            // When behind by up to a second, calls go out back to back until the schedule catches
            // up; when behind by more, the missed calls are dropped.
            if (next > now)
                std::this_thread::sleep_until(next);
            else if (now - next > std::chrono::seconds(1))
                next = now; // no storm of calls to catch up after a long answer
            // Walks the weights to pick a kind. For example, a pick of 750 loses 100, 300 and 300
            // and ends at 50, which is below 3500, so the kind is latest reading.
            int pick = int(random() % uint(total));
            int kind = 0;
            while (pick >= Kinds[kind].weight)
                pick -= Kinds[kind++].weight;
            // The timing covers everything from sending to the newline that ends the answer, and
            // both calls for a password change.
            const auto began = Clock::now();
            bool ok = true;
            switch (Kind(kind)) {
            case Login:
                ok = line.call(SelectData,
                               buildStatement(Statement::LoginCheck, {w.name, w.password}), &head);
                break;
            case ClassRecord:
                ok = line.call(SelectData, buildStatement(Statement::ClassRecord, {s.classId}),
                               &head);
                break;
            case DeviceTree:
                ok = line.call(SelectData, buildStatement(Statement::ClassDevices, {s.classId}),
                               &head);
                break;
            case LatestReading:
                ok = line.call(SelectData,
                               buildStatement(Statement::LatestDeviceReading, {device()}), &head);
                break;
            case DeviceName:
                ok = line.call(SelectData, buildStatement(Statement::DeviceNameLookup, {device()}),
                               &head);
                break;
            case LatestOfClass:
                ok = line.call(SelectData,
                               buildStatement(Statement::LatestClassReadings, {s.classId}), &head);
                break;
            case AllOfClass:
                ok = line.call(SelectData, buildStatement(Statement::ClassReadings, {s.classId}),
                               &head);
                break;
            case DeviceReadings:
                ok = line.call(SelectData,
                               buildStatement(Statement::DeviceReadings, {s.classId, deviceName()}),
                               &head);
                break;
            case PeriodSums:
                ok = line.call(
                    SelectData,
                    buildStatement(Statement::PeriodSums, {s.firstDay, s.lastDay, deviceName()}),
                    &head);
                break;
            case DeviceByName:
                ok = line.call(SelectData,
                               buildStatement(Statement::DeviceByName, {deviceName(), s.classId}),
                               &head);
                break;
            // In shared mode, continue skips the timing below as well, so no sample or error is
            // recorded for this kind.
            case PasswordChange: {
                if (s.shared)
                    continue; // it would end every other client's session
                // Flips the last letter, so the password alternates between load-pass-a and
                // load-pass-b.
                const QString newPassword = w.password.endsWith(QLatin1Char('a'))
                                                ? w.password.chopped(1) + QLatin1Char('b')
                                                : w.password.chopped(1) + QLatin1Char('a');
                // Checks the account with the current password and then updates it. The update
                // counts only if its answer holds a true result, and short-circuiting skips the
                // update when the check fails.
                ok = line.call(
                         SelectData,
                         buildStatement(Statement::AccountCheck, {s.classId, w.name, w.password}),
                         &head) &&
                     line.call("TServerMethods.Data_Command",
                               buildStatement(Statement::PasswordUpdate,
                                              {newPassword, s.classId, w.name, w.password}),
                               &head) &&
                     head.contains("\"result\":true");
                // The password is kept unchanged on any failure, so the next attempt still offers
                // the old password.
                if (ok)
                    w.password = newPassword;
                break;
            }
            case KindCount:
                break;
            }
            const float ms = std::chrono::duration<float, std::milli>(Clock::now() - began).count();
            w.latencyMs[size_t(kind)].push_back(ms);
            // Statement 4 timings are also split by whether the call began before the stalled
            // readers were due.
            if (kind == LatestReading)
                (began < start.stalledFrom ? w.latestBefore : w.latestWith).push_back(ms);
            // Only the first failed answer's text is kept; later failures are only counted.
            if (!ok) {
                ++w.errors[size_t(kind)];
                if (w.firstError.isEmpty())
                    w.firstError = QString::fromUtf8(head);
            }
        }
    } catch (const std::exception& e) {
        // A failure before the login countdown must still release the latch, or benchMain would
        // wait forever.
        if (!counted)
            start.loggedIn.count_down();
        w.firstError = QString::fromUtf8(e.what());
        // The exception counts as one Login error, ends this client's calls, and through failed
        // makes the run exit with status 1.
        ++w.errors[0];
        failed = true;
    }
}

// A client that asks for all readings of the class and never reads the answer.
void stall(const Setup& s, const QString& name, const QString& password, int index,
           std::vector<std::unique_ptr<Line>>& lines) {
    // Each stalled reader uses its own source address, 127.0.1.(2+index), separate from the
    // workers' 127.0.0.x addresses; a failed login throws.
    auto line = std::make_unique<Line>();
    line->connectTo(s.port, "127.0.1." + QByteArray::number(2 + index));
    QByteArray head;
    if (!line->call(SelectData, buildStatement(Statement::LoginCheck, {name, password}), &head))
        die(QStringLiteral("a stalled reader cannot log in"));
    // Sends the request but never reads, so the answer is left unread; the Line is kept in lines
    // so that the connection stays open as long as lines exists.
    line->send(SelectData, buildStatement(Statement::ClassReadings, {s.classId}));
    lines.push_back(std::move(line));
}

// Only the anonymous resident memory reported for the server process, in KiB.
qint64 privateKiB(qint64 pid) {
    return processMemory(pid).rssAnonKiB;
}

// Runs a program to completion, feeding input on standard input; a run longer than 600000 ms (ten
// minutes) or a nonzero exit status throws with the program's standard error.
QString run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        die(QStringLiteral("%1 %2 failed: %3")
                .arg(program, args.join(QLatin1Char(' ')),
                     QString::fromUtf8(p.readAllStandardError())));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The anchor: the latest reading of a device straight from SQLite in this process, the least a
// server could take for statement 4.
double directLatestReadingUs(const QString& db, int devices) {
    // The database is opened read-only in this process, so no socket or server takes part in the
    // timing.
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(db).constData(), &conn, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK)
        die(QStringLiteral("cannot open %1").arg(db));
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn,
                       "SELECT * FROM Sb_Data_Tb WHERE Sb_Id = ?1 ORDER BY Sb_Data_Id DESC LIMIT 1",
                       -1, &stmt, nullptr);
    // The 20,000 queries cycle through device ids 1..devices; with 200 devices, each one is asked
    // 100 times.
    constexpr int Rounds = 20000;
    const auto start = Clock::now();
    for (int i = 0; i < Rounds; ++i) {
        sqlite3_bind_int(stmt, 1, 1 + i % devices);
        // Each column is fetched as text, so reading the row's values is part of the cost, not
        // only finding the row.
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                sqlite3_column_text(stmt, c);
        }
        // The reset lets the prepared statement take the next binding.
        sqlite3_reset(stmt);
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    // Average microseconds per query.
    return us / Rounds;
}

// Picks the element at index floor((size-1)*p) with a partial sort, which reorders v; for example,
// 1,001 samples at p 0.99 give index 990. An empty list gives 0.
float percentile(std::vector<float>& v, double p) {
    if (v.empty())
        return 0;
    const auto at = v.begin() + qsizetype(double(v.size() - 1) * p);
    std::nth_element(v.begin(), at, v.end());
    return *at;
}

int benchMain() {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Load on a QuellitServer: N clients, T seconds, a working day's mix."));
    parser.addHelpOption();
    const QCommandLineOption serverOpt(QStringLiteral("server"), QStringLiteral("QuellitServer"),
                                       QStringLiteral("path"));
    const QCommandLineOption dbOpt(QStringLiteral("db"),
                                   QStringLiteral("demo database to make or reuse"),
                                   QStringLiteral("file"));
    const QCommandLineOption connectionsOpt(QStringLiteral("connections"),
                                            QStringLiteral("clients at once (64)"),
                                            QStringLiteral("n"), QStringLiteral("64"));
    const QCommandLineOption secondsOpt(QStringLiteral("seconds"),
                                        QStringLiteral("length of the run (60)"),
                                        QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption devicesOpt(QStringLiteral("devices"),
                                        QStringLiteral("demo devices (200)"), QStringLiteral("n"),
                                        QStringLiteral("200"));
    const QCommandLineOption rateOpt(QStringLiteral("rate"),
                                     QStringLiteral("calls per second of one client (10)"),
                                     QStringLiteral("r"), QStringLiteral("10"));
    const QCommandLineOption daysOpt(QStringLiteral("days"), QStringLiteral("demo days (60)"),
                                     QStringLiteral("n"), QStringLiteral("60"));
    const QCommandLineOption sharedOpt(
        QStringLiteral("shared-account"),
        QStringLiteral("every client logs in to one account, as a shift sharing a class account"));
    const QCommandLineOption stalledOpt(
        QStringLiteral("stalled"),
        QStringLiteral("readers that ask for all readings and never read, from the second half "
                       "of the run on (0)"),
        QStringLiteral("n"), QStringLiteral("0"));
    parser.addOptions({serverOpt, dbOpt, connectionsOpt, secondsOpt, rateOpt, devicesOpt, daysOpt,
                       sharedOpt, stalledOpt});
    // Handles --help and bad options itself, ending the program.
    parser.process(*QCoreApplication::instance());

    // Without --server, the server is expected next to this program.
    const QString server = parser.isSet(serverOpt) ? parser.value(serverOpt)
                                                   : QCoreApplication::applicationDirPath() +
                                                         QStringLiteral("/QuellitServer");
    // Values below 1, or text that is not a number (toInt gives 0), become 1.
    const int connections = std::max(1, parser.value(connectionsOpt).toInt());
    const int seconds = std::max(1, parser.value(secondsOpt).toInt());
    const int devices = std::max(1, parser.value(devicesOpt).toInt());
    // Holds the server log and, without --db, the database; both are removed when tmp goes away at
    // the end of benchMain.
    QTemporaryDir tmp;
    const QString db =
        parser.isSet(dbOpt) ? parser.value(dbOpt) : tmp.filePath(QStringLiteral("load.db"));

    Setup setup;
    setup.devices = devices;
    // The rate is at least 0.1 calls a second, which keeps the exponential distribution's
    // parameter positive.
    setup.rate = std::max(0.1, parser.value(rateOpt).toDouble());
    setup.shared = parser.isSet(sharedOpt);
    const int stalled = std::max(0, parser.value(stalledOpt).toInt());
    // An existing file is reused as it is, so --devices and --days shape only a newly made
    // database.
    if (!QFile::exists(db)) {
        say(QStringLiteral("making demo data: %1 devices x %2 days")
                .arg(devices)
                .arg(parser.value(daysOpt)));
        run(server,
            {QStringLiteral("demo"), QStringLiteral("--db"), db, QStringLiteral("--devices"),
             QString::number(devices), QStringLiteral("--days"), parser.value(daysOpt)});
    }
    // Sized once: work receives references into this vector, so it must not grow after the threads
    // start.
    std::vector<Worker> workers(static_cast<size_t>(connections));
    {
        sqlite3* conn = nullptr;
        sqlite3_open_v2(QFile::encodeName(db).constData(), &conn, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        // One row holding the earliest and latest reading dates, used as the period for period
        // sums.
        sqlite3_prepare_v2(conn,
                           "SELECT (SELECT min(date(Sb_Data_Time)) FROM Sb_Data_Tb), (SELECT "
                           "max(date(Sb_Data_Time)) FROM Sb_Data_Tb)",
                           -1, &stmt, nullptr);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            setup.firstDay =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            setup.lastDay =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        }
        sqlite3_finalize(stmt);
        // Device names of class 1 in id order; deviceName() picks among the first devices of them.
        sqlite3_prepare_v2(conn, "SELECT Sb_Name FROM Sb_Tb WHERE Sb_Class_Id = 1 ORDER BY Sb_Id",
                           -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            setup.deviceNames << QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        sqlite3_close(conn);
        if (setup.deviceNames.size() < devices)
            die(QStringLiteral("%1 has fewer than %2 devices in class 1").arg(db).arg(devices));
    }
    {
        // One account per client, all with the same first password: one Argon2id hash, not 64.
        const QByteArray hash = quellit::meterserver::hashPassword(QStringLiteral("load-pass-a"));
        sqlite3* conn = nullptr;
        sqlite3_open_v2(QFile::encodeName(db).constData(), &conn, SQLITE_OPEN_READWRITE, nullptr);
        // Waits up to 10 s for a lock held by another connection instead of failing at once.
        sqlite3_busy_timeout(conn, 10000);
        // Inside one transaction, removes every account whose name starts with load, loadstall
        // included, so a reused database gets fresh accounts with the first password.
        sqlite3_exec(conn, "BEGIN; DELETE FROM Suser_Tb WHERE Suser_Name LIKE 'load%'", nullptr,
                     nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(
            conn, "INSERT INTO Suser_Tb (Sb_Class_Id, Suser_Name, Suser_Pass) VALUES (1, ?1, ?2)",
            -1, &stmt, nullptr);
        for (int i = 0; i < connections; ++i) {
            Worker& w = workers[size_t(i)];
            // In shared mode only worker 0 inserts the single account load; the rest take the same
            // name and password without a row of their own.
            if (setup.shared && i > 0) {
                w.index = i;
                w.name = QStringLiteral("load");
                w.password = QStringLiteral("load-pass-a");
                continue;
            }
            w.index = i;
            w.name = setup.shared ? QStringLiteral("load") : QStringLiteral("load%1").arg(i);
            w.password = QStringLiteral("load-pass-a");
            const QByteArray name = w.name.toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the text, as name goes out of scope at the end of
            // the iteration.
            sqlite3_bind_text(stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, hash.constData(), int(hash.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) != SQLITE_DONE)
                die(QStringLiteral("cannot add %1: %2")
                        .arg(w.name, QString::fromUtf8(sqlite3_errmsg(conn))));
            // The reset lets the same insert run for the next account.
            sqlite3_reset(stmt);
        }
        {
            // The stalled readers' own account, whose password never changes.
            sqlite3_bind_text(stmt, 1, "loadstall", -1, SQLITE_STATIC);
            sqlite3_bind_text(stmt, 2, hash.constData(), int(hash.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) != SQLITE_DONE)
                die(QStringLiteral("cannot add loadstall: %1")
                        .arg(QString::fromUtf8(sqlite3_errmsg(conn))));
        }
        sqlite3_finalize(stmt);
        // All accounts become visible together at COMMIT; a failure here throws before the server
        // starts.
        if (sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            die(QStringLiteral("cannot add the accounts: %1")
                    .arg(QString::fromUtf8(sqlite3_errmsg(conn))));
        sqlite3_close(conn);
    }

    // The server runs on the prepared database with its log in the temporary directory; a port of
    // 0 means it did not come up.
    ServerProcess serverProcess(server);
    setup.port = serverProcess.start({QStringLiteral("--db"), db},
                                     tmp.filePath(QStringLiteral("server.log")));
    if (!setup.port)
        die(QStringLiteral("the server did not start"));
    const qint64 pid = serverProcess.processId();
    // The baseline memory, taken before any client connects.
    const qint64 startKiB = privateKiB(pid);

    std::atomic<bool> failed{false};
    StartLine start(connections);
    std::vector<std::thread> threads;
    for (Worker& w : workers)
        threads.emplace_back([&w, &setup, &start, &failed] { work(w, setup, start, failed); });
    // Waits until every worker has logged in or failed, so the logins fall outside the measured
    // run.
    start.loggedIn.wait();
    say(QStringLiteral("%1 clients logged in, %2 calls a second each; %3 s against %4 devices, "
                       "%5 .. %6")
            .arg(connections)
            .arg(setup.rate)
            .arg(seconds)
            .arg(devices)
            .arg(setup.firstDay, setup.lastDay));
    // The measured run starts here, after all logins; workers read until and stalledFrom only once
    // they are released below.
    const auto begin = Clock::now();
    const auto until = begin + std::chrono::seconds(seconds);
    start.until = until;
    // Stalled readers are due at the middle of the run, for example 30 s into a 60 s run.
    if (stalled > 0)
        start.stalledFrom = begin + std::chrono::seconds(seconds) / 2;
    start.go.count_down();
    std::vector<std::unique_ptr<Line>> stalledLines;
    // Private memory over the run: a leak shows as a rise after the warm-up.
    // Argon2id runs come and go in 64 MiB steps, so halves are compared by their medians.
    qint64 peakKiB = startKiB;
    std::vector<float> earlier; // from the end of the first sixth to the middle
    std::vector<float> later;   // the second half
    // Samples the server's memory every 250 ms and starts the stalled readers when they are due.
    while (Clock::now() < until) {
        QThread::msleep(250);
        // The stalled readers are opened once, from this thread, at the first sample at or after
        // stalledFrom.
        if (stalledLines.empty() && stalled > 0 && Clock::now() >= start.stalledFrom) {
            for (int i = 0; i < stalled; ++i)
                stall(setup, QStringLiteral("loadstall"), QStringLiteral("load-pass-a"), i,
                      stalledLines);
        }
        const qint64 now = privateKiB(pid);
        peakKiB = std::max(peakKiB, now);
        const auto at = Clock::now() - begin;
        // In a 60 s run, samples after 30 s go into later and samples between 10 s and 30 s go
        // into earlier; the first 10 s are a warm-up and are not kept.
        if (at > std::chrono::seconds(seconds) / 2)
            later.push_back(float(now));
        else if (at > std::chrono::seconds(seconds) / 6)
            earlier.push_back(float(now));
    }
    // Each worker stops by itself once until has passed, after finishing its current call.
    for (std::thread& t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    // Memory after the run is read before the server is stopped.
    const qint64 endKiB = privateKiB(pid);
    serverProcess.stop();

    qint64 calls = 0;
    qint64 errors = 0;
    say(QStringLiteral("%1 %2 %3 %4 %5")
            .arg(QStringLiteral("statement"), -26)
            .arg(QStringLiteral("calls"), 8)
            .arg(QStringLiteral("p50 ms"), 8)
            .arg(QStringLiteral("p99 ms"), 8)
            .arg(QStringLiteral("errors"), 7));
    float pointP50 = 0;
    float pointP99 = 0;
    // Merges all workers' samples per kind to print calls, p50, p99 and errors, and adds them into
    // the totals.
    for (int k = 0; k < KindCount; ++k) {
        std::vector<float> all;
        qint64 kindErrors = 0;
        for (Worker& w : workers) {
            all.insert(all.end(), w.latencyMs[size_t(k)].begin(), w.latencyMs[size_t(k)].end());
            kindErrors += w.errors[size_t(k)];
        }
        calls += qint64(all.size());
        errors += kindErrors;
        const float p50 = percentile(all, 0.50);
        const float p99 = percentile(all, 0.99);
        // The worst p99 is the highest among the kinds marked point.
        if (Kinds[k].point)
            pointP99 = std::max(pointP99, p99);
        // The anchor ratio compares against the p50 of statement 4 only.
        if (k == LatestReading)
            pointP50 = p50;
        say(QStringLiteral("%1 %2 %3 %4 %5")
                .arg(QString::fromLatin1(Kinds[k].name), -26)
                .arg(all.size(), 8)
                .arg(double(p50), 8, 'f', 2)
                .arg(double(p99), 8, 'f', 2)
                .arg(kindErrors, 7));
    }
    // Prints only the first error found, taking workers in index order, cut to 200 characters.
    for (const Worker& w : workers) {
        if (!w.firstError.isEmpty()) {
            say(QStringLiteral("first error (%1): %2").arg(w.name, w.firstError.left(200)));
            break;
        }
    }
    // The anchor is measured after the server has stopped, so the load does not slow it.
    const double directUs = directLatestReadingUs(db, devices);
    say(QStringLiteral("calls per second: %1; errors: %2; worst p99 of the point statements: "
                       "%3 ms")
            .arg(double(calls) / elapsed, 0, 'f', 0)
            .arg(errors)
            .arg(double(pointP99), 0, 'f', 1));
    // The ratio converts the p50 to microseconds; for example, a p50 of 0.5 ms against a 25 us
    // anchor gives 0.5*1000/25 = 20.
    say(QStringLiteral("anchor: latest reading straight from SQLite in-process %1 us; server p50 "
                       "under load / anchor = %2")
            .arg(directUs, 0, 'f', 1)
            .arg(double(pointP50) * 1000.0 / directUs, 0, 'f', 1));
    say(QStringLiteral("server private memory (RssAnon): start %1 MiB; median after warm-up "
                       "%2 MiB, in the second half %3 MiB; peak %4 MiB; after the run %5 MiB")
            .arg(double(startKiB) / 1024, 0, 'f', 1)
            .arg(double(percentile(earlier, 0.5)) / 1024, 0, 'f', 1)
            .arg(double(percentile(later, 0.5)) / 1024, 0, 'f', 1)
            .arg(double(peakKiB) / 1024, 0, 'f', 1)
            .arg(double(endKiB) / 1024, 0, 'f', 1));
    // Compares statement 4's p99 before the stalled readers were due with its p99 after they were
    // due.
    if (stalled > 0) {
        std::vector<float> before;
        std::vector<float> with;
        for (const Worker& w : workers) {
            before.insert(before.end(), w.latestBefore.begin(), w.latestBefore.end());
            with.insert(with.end(), w.latestWith.begin(), w.latestWith.end());
        }
        // The p99 of all statement 4 calls that began before stalledFrom, merged across workers.
        const float p99Before = percentile(before, 0.99);
        // The p99 of all statement 4 calls that began at or after stalledFrom, while the stalled
        // readers were due.
        const float p99With = percentile(with, 0.99);
        say(QStringLiteral("statement 4 p99: %1 ms in the first half (anchor), %2 ms with %3 "
                           "stalled readers of statement 6; ratio %4 (target <= 2)")
                .arg(double(p99Before), 0, 'f', 2)
                .arg(double(p99With), 0, 'f', 2)
                .arg(stalled)
                .arg(double(p99With) / double(std::max(p99Before, 0.001f)), 0, 'f', 2));
    }
    // Status 1 when any client threw or any call failed, so a run with errors fails even though it
    // printed its figures.
    return failed || errors > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // sodium_init must succeed before any libsodium call; if it fails, the program ends with
    // status 1.
    if (sodium_init() < 0) {
        std::fputs("quellit-loadgen: libsodium cannot start\n", stderr);
        return 1;
    }
    // Exceptions from benchMain, including those raised through die, are printed with the
    // program's prefix and give status 1.
    try {
        return benchMain();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quellit-loadgen: %s\n", e.what());
        return 1;
    }
}
