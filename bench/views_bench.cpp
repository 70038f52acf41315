// Figures of the data views against a real QuellitServer with demo data: the all-readings grid
// and the alarm log of one class of 1,000,000 readings, the latest-readings grid of 10,000
// devices and a year of daily sums. Each figure comes from a child process of its own, so its
// peak memory (VmHWM) is that view's alone; each is set against an anchor measured in the same
// run: the plain load of the same statements into a MemTable.
//   quellit-views-bench [--server PATH] [--db-1m FILE] [--db-10k FILE]

#include "app/CMainUnit.h"
#include "bench/BenchSupport.h"
#include "platform/widgets/GridView.h"
#include "platform/widgets/TableModel.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"
#include "views/All_Data_Unit.h"
#include "views/BaojUnit.h"
#include "views/Data_Lj_Unit.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace quellit::bench;
using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

// The demo database is made only when the file is missing, so a file named with --db-1m or
// --db-10k that already exists is used as it is.
void makeDemo(const QString& server, const QString& db, int devices, int days, int interval) {
    if (QFileInfo::exists(db))
        return;
    say(QStringLiteral("making demo data in %1 (%2 devices) ...").arg(db).arg(devices));
    makeDemoDatabase(server, db, {devices, days, interval});
}

// The child: a logged-in main window, one measurement, "milliseconds peak-KiB lines" on stdout.
int child(const QString& what, quint16 port) {
    // The client settings that point the main window at the server's port go into a temporary
    // directory, which is removed when the child returns.
    QTemporaryDir iniDir;
    writeClientIni(iniDir.path(), port);
    TCMainForm main;
    // Two minutes, so that the single large loads of a million readings have room to finish.
    main.con1->setTimeoutMs(120000);
    logIn(main.con1);
    const QDate last = QDate::currentDate();
    // Both ends count, so first to last is 365 days.
    const QDate first = last.addDays(-364);
    QString device;
    {
        quellit::MemTable devices;
        // The scoped block drops the device table before the timer starts; only the current
        // record's field 3 is kept, as the device for the daily sums.
        quellit::selectInto(main.con1, buildStatement(Statement::ClassDevicesLj, {Cur_Class_Id}),
                            devices);
        device = devices.field(3);
    }

    // Seconds start after login and the device lookup. Peak memory, however, covers the child's
    // whole life, window and login included.
    QElapsedTimer t;
    t.start();
    qint64 lines = 0;
    // The anchors load the statement the view relies on into a bare MemTable, so the view's own
    // cost shows against them.
    if (what == QLatin1String("anchor6") || what == QLatin1String("anchor7")) {
        quellit::MemTable table;
        quellit::selectInto(main.con1,
                            buildStatement(what == QLatin1String("anchor6")
                                               ? Statement::ClassReadings
                                               : Statement::LatestClassReadings,
                                           {Cur_Class_Id}),
                            table);
        lines = table.recordCount();
    } else if (what == QLatin1String("all") || what == QLatin1String("latest")) {
        // Must be set before the form is built. It switches the same form between the all-readings
        // grid and the latest-readings grid.
        All_Data_Flag = what == QLatin1String("all");
        TAll_Data_Form form;
        form.resize(1280, 700);
        form.show();
        // Scrolling and painting mean nothing until the window is exposed, even on the offscreen
        // platform.
        if (!QTest::qWaitForWindowExposed(&form))
            die(QStringLiteral("the grid did not show"));
        form.grid()->scrollToBottom();
        QApplication::processEvents();
        // Processing events and then repainting forces the rows at the end to be drawn, so that
        // drawing counts in the figure.
        form.grid()->viewport()->repaint();
        lines = form.model()->lineCount();
    } else if (what == QLatin1String("alarm")) {
        TBaojForm form;
        form.resize(1280, 700);
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            die(QStringLiteral("the list did not show"));
        form.list()->scrollToBottom();
        QApplication::processEvents();
        lines = form.model()->lineCount();
    } else if (what == QLatin1String("anchor10")) {
        quellit::MemTable table;
        // 365 statements, one per day with that day as both bounds, all loaded into one table.
        // Here lines counts statements, not records.
        for (QDate d = first; d <= last; d = d.addDays(1)) {
            const QString day = d.toString(Qt::ISODate);
            quellit::selectInto(main.con1,
                                buildStatement(Statement::PeriodSums, {day, day, device}), table);
            ++lines;
        }
    } else if (what == QLatin1String("periods")) {
        // Daily periods. The combo box, the two dates and the button are driven by their object
        // names, as an operator would.
        Lj_Days = 1;
        TData_Lj_Form form;
        form.findChild<QComboBox*>(QStringLiteral("cbb1"))->setCurrentIndex(0);
        form.findChild<QDateEdit*>(QStringLiteral("dtp1"))->setDate(first);
        form.findChild<QDateEdit*>(QStringLiteral("dtp2"))->setDate(last);
        form.findChild<QPushButton*>(QStringLiteral("btn1"))->click();
        lines = form.model()->lineCount() - 1;
    } else {
        die(QStringLiteral("unknown measurement %1").arg(what));
    }
    // One line on stdout, such as "8420 524288 1000000", which measure reads back.
    const qint64 ms = t.elapsed();
    std::printf("%lld %lld %lld\n", static_cast<long long>(ms), static_cast<long long>(vmHwmKiB()),
                static_cast<long long>(lines));
    return 0;
}

// One child's result: wall seconds, peak memory in MB and the line count it reported.
struct Figure {
    double seconds;
    double peakMb;
    qint64 lines;
};

// Runs this same program again with --child and the port. It waits with no time limit, and its
// stderr is forwarded so that a child's own message shows. Any non-zero exit, or output that is
// not exactly three space-separated fields, ends the run.
Figure measure(const QString& what, quint16 port) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--child"), what, QStringLiteral("--port"), QString::number(port)});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        die(QStringLiteral("the measuring child (%1) failed").arg(what));
    const QStringList parts =
        QString::fromLatin1(p.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    if (parts.size() != 3)
        die(QStringLiteral("the measuring child (%1) said nothing useful").arg(what));
    // For example, "8420 524288 1000000" becomes 8.42 s, 512 MB and 1,000,000 lines.
    return {parts[0].toDouble() / 1000.0, parts[1].toDouble() / 1024.0, parts[2].toLongLong()};
}

// The targets are only printed, not checked. The ratio is the view's seconds over the anchor's:
// 4.0 s against 2.5 s gives 1.60. An anchor of 0 s gives 0.00 instead of dividing by zero.
void report(const QString& name, const Figure& f, const Figure& anchor, double targetS,
            double targetMb) {
    say(QStringLiteral("%1: %2 s, peak %3 MB, %4 lines (target <= %5 s, <= %6 MB); anchor %7 s, "
                       "peak %8 MB; ratio %9")
            .arg(name)
            .arg(f.seconds, 0, 'f', 2)
            .arg(f.peakMb, 0, 'f', 0)
            .arg(f.lines)
            .arg(targetS)
            .arg(targetMb)
            .arg(anchor.seconds, 0, 'f', 2)
            .arg(anchor.peakMb, 0, 'f', 0)
            .arg(anchor.seconds > 0 ? f.seconds / anchor.seconds : 0.0, 0, 'f', 2));
}

} // namespace

int main(int argc, char** argv) {
    // Runs without a display unless a platform is set already. The children inherit this
    // environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Figures of the data views on demo data."));
    cli.addHelpOption();
    const QCommandLineOption serverOpt(QStringLiteral("server"), QStringLiteral("QuellitServer."),
                                       QStringLiteral("path"));
    const QCommandLineOption db1mOpt(QStringLiteral("db-1m"),
                                     QStringLiteral("Database of 200 devices, 1,000,000 readings "
                                                    "(made when missing)."),
                                     QStringLiteral("file"));
    const QCommandLineOption db10kOpt(QStringLiteral("db-10k"),
                                      QStringLiteral("Database of 10,000 devices (made when "
                                                     "missing)."),
                                      QStringLiteral("file"));
    const QCommandLineOption childOpt(QStringLiteral("child"), QStringLiteral("Internal."),
                                      QStringLiteral("what"));
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Internal."),
                                     QStringLiteral("port"));
    cli.addOptions({serverOpt, db1mOpt, db10kOpt, childOpt, portOpt});
    cli.process(app);
    try {
        // Child mode returns before any server or database work. A port that does not parse
        // becomes 0.
        if (cli.isSet(childOpt))
            return child(cli.value(childOpt), quint16(cli.value(portOpt).toUInt()));

        const QString server = serverProgram(cli.value(serverOpt));
        // Holds the default databases and server logs, and is removed at exit. Only databases
        // given by option outlive the run.
        QTemporaryDir scratch;
        const QString db1m =
            cli.isSet(db1mOpt) ? cli.value(db1mOpt) : scratch.filePath(QStringLiteral("1m.db"));
        const QString db10k =
            cli.isSet(db10kOpt) ? cli.value(db10kOpt) : scratch.filePath(QStringLiteral("10k.db"));
        // 125 days at 36 give the 5,000 readings per device noted here. With 1440 in the next
        // line, each device gets one reading per day.
        makeDemo(server, db1m, 200, 125, 36); // 200 x 5,000 readings
        makeDemo(server, db10k, 10000, 2, 1440);

        {
            // Each server lives in its own block, so the 1M server is out of scope before the 10k
            // one starts.
            ServerProcess s;
            s.start(server, db1m, scratch.filePath(QStringLiteral("server-1m.log")));
            // One anchor serves both the all-readings grid and the alarm log, as both run over the
            // same class's readings.
            const Figure anchor6 = measure(QStringLiteral("anchor6"), s.port);
            report(QStringLiteral("all-readings grid, filled and scrolled to the end"),
                   measure(QStringLiteral("all"), s.port), anchor6, 10, 1024);
            report(QStringLiteral("alarm log"), measure(QStringLiteral("alarm"), s.port), anchor6,
                   10, 1024);
            const Figure anchor10 = measure(QStringLiteral("anchor10"), s.port);
            report(QStringLiteral("a year of daily sums"),
                   measure(QStringLiteral("periods"), s.port), anchor10, 2, 1024);
        }
        {
            ServerProcess s;
            s.start(server, db10k, scratch.filePath(QStringLiteral("server-10k.log")));
            // Which of these two children runs first is left to the compiler, since the order in
            // which arguments are evaluated is unspecified.
            report(QStringLiteral("latest-readings grid of 10,000 devices"),
                   measure(QStringLiteral("latest"), s.port),
                   measure(QStringLiteral("anchor7"), s.port), 2, 1024);
        }
    } catch (const std::exception& e) {
        // Any exception raised while making data, starting a server or measuring ends the run with
        // code 1.
        std::fprintf(stderr, "quellit-views-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
