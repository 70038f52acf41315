// `QuellitServer import` of a CSV file beside sqlite3's own `.import` of the same file into the
// same schema, in turns, in one run; prints both times and their ratio. See bench/README.md.

#include "bench/BenchSupport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace quellit::bench;

namespace {

// Wall and CPU time of one child process, from its start to its end.
struct Cost {
    // Seconds of elapsed time.
    double wall = 0;
    // Seconds of user plus system CPU time.
    double cpu = 0;
};

// Samples the CPU totals of ended child processes before and after run. run returns only when the
// program has ended, so the difference is that child's CPU time. For example, user time going from
// 1.2 to 3.0 and system time from 0.3 to 0.5 gives cpu 2.0.
Cost timed(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    rusage before{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    QElapsedTimer clock;
    clock.start();
    run(program, args, input);
    Cost c;
    c.wall = double(clock.nsecsElapsed()) / 1e9;
    rusage after{};
    ::getrusage(RUSAGE_CHILDREN, &after);
    // Turns a timeval into seconds, so {2, 500000} becomes 2.5.
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    c.cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
            seconds(before.ru_stime);
    return c;
}

// Readings of `devices` meters every hour, every column given (the key too, as .import needs).
void writeReadings(const QString& path, int devices, int perDevice) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        die(QStringLiteral("cannot write ") + path);
    // The header names every column, including the key Sb_Data_Id. .import is told to skip this
    // line.
    f.write("Sb_Data_Id,Sb_Id,Ss_Ll,Ss_Ls,Ll_Bfb,Zn_Xs,Xh_Qc,Pl_Sx,Mc_Dl,Mc_Kd,Md,Lc,Gbj_Sx,"
            "Dbj_Sx,Zx_Lj,Fx_Lj,Z_Lj,F_Lj,Sx_Bj,Xx_Bj,Kg_Bj,Sb_Data_Time\n");
    // Ids run from 1 to devices × perDevice across all devices, so every row has its own key.
    qint64 id = 0;
    QByteArray chunk;
    for (int d = 1; d <= devices; ++d) {
        for (int i = 0; i < perDevice; ++i) {
            // Hourly timestamps from 2026-01-01 00:00, so i = 25 gives 2026-01-02 01:00.
            const QDateTime when = QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(3600LL * i);
            // Most columns are constants. Two grow with i (100 + 1.5i and 2 + 0.25i), and one flag
            // column is 1 on every 97th reading (i = 0, 97, 194, …).
            chunk += QByteArray::number(++id) + ',' + QByteArray::number(d) +
                     ",12.5,1.25,31.25,3,0.5,1000,0.01,50,1,40,36,2," +
                     QByteArray::number(100 + i * 1.5) + ',' + QByteArray::number(2 + i * 0.25) +
                     ",1.5,0.25,0,0," + (i % 97 == 0 ? "1," : "0,") +
                     when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1() + '\n';
        }
        // Writes one device's rows at a time, so memory holds about perDevice lines rather than
        // the whole file.
        f.write(chunk);
        chunk.clear();
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("server"), QStringLiteral("QuellitServer to run."),
                      QStringLiteral("path")});
    parser.addOption({QStringLiteral("rows"), QStringLiteral("Readings in the file (1000000)."),
                      QStringLiteral("n"), QStringLiteral("1000000")});
    parser.addOption({QStringLiteral("turns"), QStringLiteral("Turns of each (3)."),
                      QStringLiteral("n"), QStringLiteral("3")});
    parser.process(app);
    try {
        const QString server = serverProgram(parser.value(QStringLiteral("server")));
        // Each device gets rows/100 readings by integer division, so the default 1000000 gives
        // 10000 per device.
        const int rows = std::max(parser.value(QStringLiteral("rows")).toInt(), 100);
        const int turns = std::max(parser.value(QStringLiteral("turns")).toInt(), 1);
        const int devices = 100;
        QTemporaryDir dir;
        const QString csv = dir.filePath(QStringLiteral("readings.csv"));
        writeReadings(csv, devices, rows / devices);
        // The device list file: class 1, names M1 to M100, one line each.
        QByteArray deviceList = "class,name\n";
        for (int d = 1; d <= devices; ++d)
            deviceList += "1,M" + QByteArray::number(d) + '\n';
        const QString devicesCsv = dir.filePath(QStringLiteral("devices.csv"));
        QFile list(devicesCsv);
        if (!list.open(QIODevice::WriteOnly) || list.write(deviceList) != deviceList.size())
            die(QStringLiteral("cannot write ") + devicesCsv);
        list.close();
        say(QStringLiteral("%1 readings of %2 devices, %3 MB")
                .arg(rows)
                .arg(devices)
                .arg(QFileInfo(csv).size() / 1e6, 0, 'f', 1));

        // A fresh database with the devices for each turn of each.
        int serial = 0;
        // Each call makes a new file (t1.db, t2.db, …) with the schema, a class and the devices.
        // Both importers therefore start each turn from the same state.
        const auto freshDatabase = [&] {
            const QString db = dir.filePath(QStringLiteral("t%1.db").arg(++serial));
            run(server, {QStringLiteral("init"), QStringLiteral("--db"), db});
            run(server, {QStringLiteral("class"), QStringLiteral("add"), QStringLiteral("--db"), db,
                         QStringLiteral("--name"), QStringLiteral("bench")});
            run(server, {QStringLiteral("device"), QStringLiteral("import"), QStringLiteral("--db"),
                         db, devicesCsv});
            return db;
        };
        std::vector<Cost> ours, anchor;
        for (int t = 0; t < turns; ++t) {
            // freshDatabase() runs while the argument list is built, before timed starts its
            // clock, so the setup is never counted. Within each turn sqlite3 goes first, then the
            // server.
            anchor.push_back(
                timed(QStringLiteral("sqlite3"),
                      {freshDatabase(), QStringLiteral(".mode csv"),
                       QStringLiteral(".import --skip 1 ") + csv + QStringLiteral(" Sb_Data_Tb")}));
            ours.push_back(timed(
                server, {QStringLiteral("import"), QStringLiteral("--db"), freshDatabase(), csv}));
            say(QStringLiteral("turn %1: import %2 s (cpu %3 s), sqlite3 .import %4 s (cpu %5 s)")
                    .arg(t + 1)
                    .arg(ours.back().wall, 0, 'f', 2)
                    .arg(ours.back().cpu, 0, 'f', 2)
                    .arg(anchor.back().wall, 0, 'f', 2)
                    .arg(anchor.back().cpu, 0, 'f', 2));
        }
        // The smallest value of one field over the turns, chosen through a pointer to member. The
        // best wall time and the best CPU time may come from different turns. `v` is never empty,
        // because turns is at least one.
        const auto best = [](std::vector<Cost> v, double Cost::*field) {
            return (*std::min_element(
                       v.begin(), v.end(),
                       [&](const Cost& a, const Cost& b) { return a.*field < b.*field; })).*
                   field;
        };
        // Both ratios are ours over sqlite3's. For example, 3.00 s against 2.40 s prints 1.25,
        // inside the 1.5 target.
        say(QStringLiteral("best of %1: import %2 s, sqlite3 .import %3 s: ratio %4 (target <= "
                           "1.5); cpu %5 s against %6 s: ratio %7")
                .arg(turns)
                .arg(best(ours, &Cost::wall), 0, 'f', 2)
                .arg(best(anchor, &Cost::wall), 0, 'f', 2)
                .arg(best(ours, &Cost::wall) / best(anchor, &Cost::wall), 0, 'f', 2)
                .arg(best(ours, &Cost::cpu), 0, 'f', 2)
                .arg(best(anchor, &Cost::cpu), 0, 'f', 2)
                .arg(best(ours, &Cost::cpu) / best(anchor, &Cost::cpu), 0, 'f', 2));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "import-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
