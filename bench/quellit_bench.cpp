// Client-side figures against a real QuellitServer on loopback with its demo data: round trip
// of a small query against the echo method, throughput of concurrent connections, and time and
// peak memory for receiving a million readings into an in-memory table.

#include "bench/BenchSupport.h"
#include "platform/core/DsConnection.h"
#include "platform/core/Error.h"
#include "platform/core/MemTable.h"
#include "protocol/AnswerReader.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"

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
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using quellit::DsConnection;
using quellit::MemTable;
using namespace quellit::bench;
using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

// Round trips of two kinds of call, taken in turns so that a change in the machine's load falls
// on both alike. Returns the median and the mean of each, in microseconds.
struct RoundTrips {
    // Times in microseconds. A is the first callable and B the second.
    double medianA, meanA, medianB, meanB;
};
// The warm-up makes min(calls / 10, 200) untimed pairs of calls, e.g. 200 for 5000 calls and 5 for
// 50. Then each call is timed alone, alternating a and b. calls must be at least 1, because median
// indexes into the sample vectors.
template <typename A, typename B> RoundTrips roundTrips(int calls, A a, B b) {
    for (int i = 0; i < std::min(calls / 10, 200); ++i) {
        a(i);
        b(i);
    }
    std::vector<double> ta, tb;
    QElapsedTimer t;
    for (int i = 0; i < calls; ++i) {
        t.start();
        a(i);
        ta.push_back(double(t.nsecsElapsed()) / 1000.0);
        t.start();
        b(i);
        tb.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    // nth_element puts the value of rank size / 2 at that index, so an even count takes the upper
    // of the two middle values; with 4 samples that is index 2. It reorders the vector, which is
    // why the vector is taken by non-const reference.
    const auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v)
            sum += x;
        return sum / double(v.size());
    };
    return {median(ta), mean(ta), median(tb), mean(tb)};
}

// The same answer as bytes only, not decoded: the server's and the transport's share of the time.
int childRaw(quint16 port, const QString& classId, const QString& saveTo) {
    // An empty saveTo saves nothing. The file then stays closed, and drain's isOpen() check skips
    // every write.
    QFile save(saveTo);
    if (!saveTo.isEmpty() && !save.open(QIODevice::WriteOnly))
        die(QStringLiteral("cannot write %1").arg(saveTo));
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000))
        die(QStringLiteral("raw client cannot connect"));
    const auto request = [](int id, const QString& statement) -> QByteArray {
        QJsonObject o{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                      {QStringLiteral("id"), id},
                      {QStringLiteral("method"), QStringLiteral("TServerMethods.Select_Data")},
                      {QStringLiteral("params"), QJsonArray{statement}}};
        return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    };
    // Reads one answer line and returns its length.
    std::vector<char> buffer(256 * 1024);
    // With keep set, each chunk is written to the save file as it arrives, so the file holds
    // exactly the answer line with its newline. These writes fall inside the timed span. The login
    // answer is drained with keep off.
    const auto drain = [&](bool keep) {
        qint64 bytes = 0;
        for (;;) {
            const qint64 n = socket.read(buffer.data(), qint64(buffer.size()));
            if (n < 0)
                die(QStringLiteral("raw client lost the connection"));
            if (n == 0) {
                if (!socket.waitForReadyRead(60000))
                    die(QStringLiteral("raw client got no answer"));
                continue;
            }
            bytes += n;
            if (keep && save.isOpen())
                save.write(buffer.data(), n);
            // n is at least 1 here, so the index is valid. An answer ends only when a read's last
            // byte is '\n'.
            if (buffer[size_t(n - 1)] == '\n')
                return bytes;
        }
    };
    // Login and its answer come before the clock starts.
    socket.write(request(1, buildStatement(Statement::LoginCheck, {BenchUser, BenchPassword})));
    drain(false);
    QElapsedTimer t;
    t.start();
    socket.write(request(2, buildStatement(Statement::ClassReadings, {classId})));
    const qint64 bytes = drain(true);
    // One line of name=value pairs, which the parent picks apart with a regular expression.
    std::printf("bytes=%lld seconds=%.3f\n", static_cast<long long>(bytes),
                double(t.nsecsElapsed()) / 1e9);
    return 0;
}

// Decoding alone: a saved answer fed to the reader from memory, then loaded into a table.
int childDecode(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        die(QStringLiteral("cannot read %1").arg(file));
    // The whole file is read before the clock starts, so disk reading is not part of the figure.
    const QByteArray bytes = in.readAll();
    quellit::protocol::AnswerReader reader;
    QElapsedTimer t;
    t.start();
    // Slices are 256 KiB, the size of the raw client's read buffer. The last slice is shorter,
    // e.g. 600 KiB is fed as 256, 256 and 88 KiB.
    constexpr qsizetype Chunk = 256 * 1024;
    for (qsizetype at = 0; at < bytes.size(); at += Chunk)
        reader.feed(QByteArrayView(bytes).sliced(at, std::min(Chunk, bytes.size() - at)));
    MemTable table;
    auto datasets = reader.takeDatasets();
    // The program stops unless the reader reports Complete and has at least one dataset. Only the
    // first dataset is loaded.
    if (reader.status() != quellit::protocol::AnswerReader::Status::Complete || datasets.empty())
        die(QStringLiteral("the saved answer does not decode: ") + reader.failure());
    table.appendDataset(std::move(datasets.front()));
    // The timed span covers feeding, taking the datasets, appending and opening the table.
    table.open();
    std::printf("rows=%lld seconds=%.3f\n", static_cast<long long>(table.recordCount()),
                double(t.nsecsElapsed()) / 1e9);
    return 0;
}

// The child: receive statement 6 into a table and report the figures of this process alone.
int childLoad(quint16 port, const QString& classId) {
    // The high-water mark is read before connecting and printed as start_kib, so the parent can
    // show the process's baseline next to its peak.
    const qint64 before = vmHwmKiB();
    auto c = loggedIn(port);
    MemTable table;
    QElapsedTimer t;
    t.start();
    // Login is outside the timed span. The figure covers request, transfer and decoding into the
    // table.
    quellit::selectInto(c.get(), buildStatement(Statement::ClassReadings, {classId}), table);
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    // table_bytes is the data's byteSize plus 4 bytes (sizeof quint32) for each cell, e.g. 1 000
    // 000 cells add 4 000 000 bytes.
    std::printf("rows=%lld seconds=%.3f vmhwm_kib=%lld start_kib=%lld table_bytes=%lld\n",
                static_cast<long long>(table.recordCount()), seconds,
                static_cast<long long>(vmHwmKiB()), static_cast<long long>(before),
                static_cast<long long>(table.data().byteSize() +
                                       table.data().cellCount() * qsizetype(sizeof(quint32))));
    return 0;
}

} // namespace

// One executable serves as the parent and as its measured children. Internal options choose the
// child, and without them the parent builds or reuses a demo database, starts a server, and
// reports round trip, throughput and the million-reading figures.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(
        QStringLiteral("Client figures against QuellitServer's demo data."));
    cli.addHelpOption();
    const QCommandLineOption serverOpt(QStringLiteral("server"),
                                       QStringLiteral("QuellitServer executable."),
                                       QStringLiteral("path"));
    const QCommandLineOption dbOpt(QStringLiteral("db"),
                                   QStringLiteral("Demo database to use; made when missing."),
                                   QStringLiteral("file"));
    const QCommandLineOption devicesOpt(QStringLiteral("devices"), QStringLiteral("Demo devices."),
                                        QStringLiteral("n"), QStringLiteral("125"));
    const QCommandLineOption daysOpt(QStringLiteral("days"), QStringLiteral("Demo days."),
                                     QStringLiteral("n"), QStringLiteral("100"));
    const QCommandLineOption intervalOpt(QStringLiteral("interval-minutes"),
                                         QStringLiteral("Demo reading interval."),
                                         QStringLiteral("n"), QStringLiteral("18"));
    const QCommandLineOption callsOpt(QStringLiteral("calls"),
                                      QStringLiteral("Calls per round-trip figure."),
                                      QStringLiteral("n"), QStringLiteral("5000"));
    const QCommandLineOption secondsOpt(QStringLiteral("seconds"),
                                        QStringLiteral("Length of the throughput run."),
                                        QStringLiteral("s"), QStringLiteral("5"));
    const QCommandLineOption threadsOpt(QStringLiteral("connections"),
                                        QStringLiteral("Concurrent connections."),
                                        QStringLiteral("n"), QStringLiteral("8"));
    const QCommandLineOption childOpt(QStringLiteral("child-load"),
                                      QStringLiteral("Internal: the measured child process."),
                                      QStringLiteral("port"));
    const QCommandLineOption classOpt(QStringLiteral("class"), QStringLiteral("Internal."),
                                      QStringLiteral("id"), QStringLiteral("1"));
    const QCommandLineOption rawOpt(QStringLiteral("raw"), QStringLiteral("Internal."));
    const QCommandLineOption saveOpt(QStringLiteral("save"), QStringLiteral("Internal."),
                                     QStringLiteral("file"));
    const QCommandLineOption decodeOpt(QStringLiteral("decode"), QStringLiteral("Internal."),
                                       QStringLiteral("file"));
    for (const auto* o : {&rawOpt, &saveOpt, &decodeOpt, &serverOpt, &dbOpt, &devicesOpt, &daysOpt,
                          &intervalOpt, &callsOpt, &secondsOpt, &threadsOpt, &childOpt, &classOpt})
        cli.addOption(*o);
    cli.process(app);

    try {
        // --decode is checked first. --child-load with --raw runs the raw child, and --child-load
        // alone runs the load child. --raw without --child-load falls through to the parent.
        if (cli.isSet(decodeOpt))
            return childDecode(cli.value(decodeOpt));
        if (cli.isSet(childOpt) && cli.isSet(rawOpt))
            return childRaw(quint16(cli.value(childOpt).toUInt()), cli.value(classOpt),
                            cli.value(saveOpt));
        if (cli.isSet(childOpt))
            return childLoad(quint16(cli.value(childOpt).toUInt()), cli.value(classOpt));

        // With no --server, QuellitServer is looked for next to this executable.
        const QString server = cli.isSet(serverOpt)
                                   ? cli.value(serverOpt)
                                   : QDir(QCoreApplication::applicationDirPath())
                                         .filePath(QStringLiteral("QuellitServer"));
        // The scratch directory holds the default database, the server log and the saved answer,
        // and is removed with it.
        QTemporaryDir scratch;
        const QString db =
            cli.isSet(dbOpt) ? cli.value(dbOpt) : scratch.filePath(QStringLiteral("bench.db"));
        if (!QFileInfo::exists(db)) {
            say(QStringLiteral("making demo data in %1 ...").arg(db));
            QElapsedTimer t;
            t.start();
            // The steps run in order: init, demo, then adding the bench user with its password fed
            // on stdin. --devices, --days and --interval-minutes matter only when the database is
            // made here.
            run(server, {QStringLiteral("init"), QStringLiteral("--db"), db});
            run(server,
                {QStringLiteral("demo"), QStringLiteral("--db"), db, QStringLiteral("--devices"),
                 cli.value(devicesOpt), QStringLiteral("--days"), cli.value(daysOpt),
                 QStringLiteral("--interval-minutes"), cli.value(intervalOpt)});
            run(server,
                {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--db"), db,
                 QStringLiteral("--class"), QStringLiteral("1"), QStringLiteral("--name"),
                 BenchUser},
                BenchPassword.toUtf8() + '\n');
            say(QStringLiteral("  done in %1 s").arg(double(t.elapsed()) / 1000.0, 0, 'f', 1));
        }

        // Class and devices straight from the file: the bench must not depend on the demo's
        // wording.
        QString classId;
        QStringList devices;
        qint64 readings = 0;
        {
            // A named connection keeps clear of Qt's default connection. removeDatabase is called
            // only after the scope ends, because Qt needs every handle to the connection destroyed
            // first.
            auto sql =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
            sql.setDatabaseName(db);
            if (!sql.open())
                die(QStringLiteral("cannot read %1").arg(db));
            QSqlQuery q(sql);
            // This takes the first matching row. Without a bench user, classId stays empty and the
            // check after this block stops the program.
            q.exec(QStringLiteral("SELECT Sb_Class_Id FROM Suser_Tb WHERE Suser_Name='bench'"));
            if (q.next())
                classId = q.value(0).toString();
            q.exec(QStringLiteral("SELECT Sb_Id FROM Sb_Tb WHERE Sb_Class_Id=%1").arg(classId));
            while (q.next())
                devices << q.value(0).toString();
            // The count is only reported. Nothing below depends on it.
            q.exec(QStringLiteral("SELECT count(*) FROM Sb_Data_Tb WHERE Sb_Id IN (SELECT Sb_Id "
                                  "FROM Sb_Tb WHERE Sb_Class_Id=%1)")
                       .arg(classId));
            if (q.next())
                readings = q.value(0).toLongLong();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench"));
        if (classId.isEmpty() || devices.isEmpty())
            die(QStringLiteral("%1 has no bench account or no devices").arg(db));
        say(QStringLiteral("class %1: %2 devices, %3 readings")
                .arg(classId)
                .arg(devices.size())
                .arg(readings));

        ServerProcess serverProcess;
        serverProcess.start(server, db, scratch.filePath(QStringLiteral("server.log")));
        // The port is read after start(), once the server is up.
        const quint16 port = serverProcess.port;
        say(QStringLiteral("server on 127.0.0.1:%1").arg(port));

        // 1. Round trip.
        {
            // Both callables share one logged-in connection. EchoString is the baseline that
            // statement 4 is compared with.
            auto c = loggedIn(port);
            TServerMethodsClient proxy(c.get());
            const int calls = cli.value(callsOpt).toInt();
            MemTable table;
            const RoundTrips r = roundTrips(
                calls, [&](int) { proxy.EchoString(QStringLiteral("x")); },
                [&](int i) {
                    // i cycles through the devices, e.g. with 125 devices call 130 asks for
                    // devices[5]. The shared table is reloaded on every call.
                    quellit::loadInto(proxy,
                                      buildStatement(Statement::LatestDeviceReading,
                                                     {devices[i % devices.size()]}),
                                      table);
                });
            // The ratio of medians is B over A, e.g. 180 us against 90 us gives 2.00.
            say(QStringLiteral("round trip (median / mean): EchoString %1 / %2 us, statement 4 "
                               "%3 / %4 us, ratio of medians %5 (target <= 2)")
                    .arg(r.medianA, 0, 'f', 1)
                    .arg(r.meanA, 0, 'f', 1)
                    .arg(r.medianB, 0, 'f', 1)
                    .arg(r.meanB, 0, 'f', 1)
                    .arg(r.medianB / r.medianA, 0, 'f', 2));
        }

        // 2. Throughput of concurrent connections.
        {
            const int connections = cli.value(threadsOpt).toInt();
            const double seconds = cli.value(secondsOpt).toDouble();
            // go releases all threads together once each has logged in, and stop ends them. ready
            // counts connections that logged in or failed, so the wait below still finishes when a
            // connection fails.
            std::atomic_bool go{false};
            std::atomic_bool stop{false};
            std::atomic<qint64> total{0};
            std::atomic_int ready{0};
            std::atomic_int failures{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < connections; ++t) {
                // Each thread logs in on a connection of its own and builds its statements before
                // ready is counted, so neither step falls inside the timed span.
                threads.emplace_back([&, t] {
                    try {
                        auto c = loggedIn(port);
                        std::vector<QString> statements;
                        for (const QString& d : devices)
                            statements.push_back(
                                buildStatement(Statement::LatestDeviceReading, {d}));
                        ++ready;
                        while (!go)
                            std::this_thread::yield();
                        qint64 n = 0;
                        // Thread t starts at device t, so the connections do not ask for the same
                        // device in step. stop is checked before each call, so a call already
                        // started still finishes and is counted.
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
            // The clock starts just before go and is read after every join, so the calls finished
            // after stop are inside the elapsed time too.
            QElapsedTimer t;
            t.start();
            go = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(qint64(seconds * 1000)));
            stop = true;
            for (auto& th : threads)
                th.join();
            const double elapsed = double(t.nsecsElapsed()) / 1e9;
            // The rate is total calls over elapsed seconds, e.g. 110 000 calls in 5.02 s prints
            // 21912.
            say(QStringLiteral("throughput: %1 statement-4 calls/s from %2 connections (%3 calls "
                               "in %4 s%5; target >= 20000)")
                    .arg(double(total) / elapsed, 0, 'f', 0)
                    .arg(connections)
                    .arg(qint64(total))
                    .arg(elapsed, 0, 'f', 2)
                    .arg(failures ? QStringLiteral(", %1 connections failed").arg(int(failures))
                                  : QString()));
        }

        // 3. A million readings, measured in a process of its own.
        const QString saved = scratch.filePath(QStringLiteral("statement6.json"));
        // Runs this program again as a separate process, so the memory figures are that process's
        // alone, and forwards its stderr. It returns a lookup that takes a name's number from the
        // child's output line; a name that is missing gives an empty string.
        const auto child = [&](bool raw) {
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QStringList args{QStringLiteral("--child-load"), QString::number(port),
                             QStringLiteral("--class"), classId};
            if (raw)
                args << QStringLiteral("--raw") << QStringLiteral("--save") << saved;
            p.start(QCoreApplication::applicationFilePath(), args);
            if (!p.waitForFinished(-1) || p.exitCode() != 0)
                die(QStringLiteral("the measuring child failed"));
            const QString line = QString::fromLatin1(p.readAllStandardOutput()).trimmed();
            // line is captured by value, so the lookup still works after the child's QProcess is
            // gone.
            return [line](const char* name) {
                return QRegularExpression(QLatin1String(name) + QStringLiteral("=([\\d.]+)"))
                    .match(line)
                    .captured(1);
            };
        };
        {
            const auto field = child(false);
            say(QStringLiteral(
                    "statement 6: %1 readings in %2 s (target <= 6), client peak memory %3 MB "
                    "(VmHWM; %4 MB before connecting; table %5 MB; target <= 800)")
                    .arg(field("rows"), field("seconds"))
                    .arg(field("vmhwm_kib").toDouble() / 1024.0, 0, 'f', 0)
                    .arg(field("start_kib").toDouble() / 1024.0, 0, 'f', 0)
                    .arg(field("table_bytes").toDouble() / 1048576.0, 0, 'f', 0));
            // The raw child writes the answer to saved, and the decode step below reads that file,
            // so this order must be kept.
            const auto raw = child(true);
            say(QStringLiteral("statement 6 as raw bytes, not decoded: %1 MB in %2 s (the server's "
                               "and the transport's share)")
                    .arg(raw("bytes").toDouble() / 1048576.0, 0, 'f', 0)
                    .arg(raw("seconds")));
            // The decode child runs in a process of its own, like the other two, and its seconds
            // field is taken from its output line.
            QProcess decode;
            decode.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            decode.start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--decode"), saved});
            decode.waitForFinished(-1);
            const QString line = QString::fromLatin1(decode.readAllStandardOutput()).trimmed();
            say(QStringLiteral("statement 6 decoding alone, from memory into a table: %1 s")
                    .arg(QRegularExpression(QStringLiteral("seconds=([\\d.]+)"))
                             .match(line)
                             .captured(1)));
            QFile::remove(saved);
        }
    } catch (const quellit::Error& e) {
        // Same report as in the other benches: the error text on stderr and exit status 1.
        std::fputs(qPrintable(QStringLiteral("quellit-bench: ") + e.text() + QLatin1Char('\n')),
                   stderr);
        return 1;
    }
    return 0;
}
