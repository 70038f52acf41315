// Drawing the trend curves of one device with many readings, against a real QuellitServer on
// loopback: statement, load and chart update (laid out and painted), beside anchors measured in
// the same run on the same database: the statement loaded into a table without the chart, and
// the sqlite3 shell reading the same rows. Also a zoom and a tooltip lookup on the drawn chart.

#include "app/CMainUnit.h"
#include "bench/BenchSupport.h"
#include "platform/charts/TrendChart.h"
#include "platform/core/MemTable.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"
#include "views/QxUnit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QLineSeries>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quellit::bench;
using quellit::MemTable;
using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

int bench(const QCommandLineParser& options) {
    // Reads --readings as given and clamps --rounds to at least one, so --rounds 0 still gives one
    // measured round after the warm-up.
    const int readings = options.value(QStringLiteral("readings")).toInt();
    const int rounds = std::max(1, options.value(QStringLiteral("rounds")).toInt());
    // One device, readings every 18 minutes: 80 a day.
    if (readings <= 0 || readings % 80 != 0)
        die(QStringLiteral("--readings must be a positive multiple of 80"));
    const QString server = serverProgram(options.value(QStringLiteral("server")));

    QTemporaryDir work;
    QString db = options.value(QStringLiteral("db"));
    if (db.isEmpty())
        db = work.filePath(QStringLiteral("curves.db"));
    // An existing file is used as it stands, without a check that it holds `readings` readings. A
    // mismatch shows only in the count check after the rounds.
    if (!QFileInfo::exists(db)) {
        say(QStringLiteral("making %1 readings of one device in %2 ...").arg(readings).arg(db));
        // One device, readings/80 days, a reading every 18 minutes. For example, the default 50000
        // readings gives 625 days of 80 readings each, which is 50000 rows.
        makeDemoDatabase(server, db, {1, readings / 80, 18});
    }
    // Declared after `work`, so it is destroyed before it and the server stops before the
    // temporary directory with its log, and any database made there, is removed.
    ServerProcess serverProcess;
    serverProcess.start(server, db, work.filePath(QStringLiteral("server.log")));

    // Written before TCMainForm is built. The form's con1 is the connection that is logged in
    // below and used for every timed load.
    writeClientIni(work.path(), serverProcess.port);
    TCMainForm main;
    // Two minutes per request, room for one statement that returns every reading of the device.
    main.con1->setTimeoutMs(120000);
    // logIn sets Cur_Class_Id, which both the device statement and the sqlite3 query below take.
    logIn(main.con1);

    TQx_Form view;
    view.resize(1280, 600);
    view.show();
    // Timing starts only once the window is exposed, so the repaints in the rounds have a surface
    // to paint on, even on the offscreen platform.
    if (!QTest::qWaitForWindowExposed(&view))
        die(QStringLiteral("the view does not show"));
    // The first entry of cbb1 is the device that is drawn, and its text feeds both anchors.
    auto* devices = view.findChild<QComboBox*>(QStringLiteral("cbb1"));
    if (devices->count() == 0)
        die(QStringLiteral("no device in the class"));
    devices->setCurrentIndex(0);
    const QString device = devices->currentText();
    // Ticks chk1 to chk5. The check after the rounds expects five shown series.
    for (int i = 1; i <= 5; ++i)
        view.findChild<QCheckBox*>(QStringLiteral("chk%1").arg(i))->click();
    auto* draw = view.findChild<QAbstractButton*>(QStringLiteral("btn1"));
    auto* chart = view.findChild<quellit::TrendChart*>(QStringLiteral("cht1"));
    // The device statement, built here so that the anchor can load it into a table on its own.
    const QString statement = buildStatement(Statement::DeviceReadings, {Cur_Class_Id, device});

    // Looked up on PATH. When it is missing, `s` stays -1 in every round and the shell anchor is
    // left out of the report.
    const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    // The rows of the device with the lowest Sb_Id of that name in the class, in Sb_Data_Id order.
    // The device name is spliced between single quotes.
    const QString sqliteQuery =
        QStringLiteral("SELECT * FROM Sb_Data_Tb WHERE Sb_Id = (SELECT min(Sb_Id) FROM Sb_Tb "
                       "WHERE Sb_Class_Id = %1 AND Sb_Name = '%2') ORDER BY Sb_Data_Id;")
            .arg(Cur_Class_Id, device);

    // Taken in turns, so a change in the machine's load falls on all alike.
    std::vector<double> drawing, anchor, shell, zoom, tip;
    // Keeps the record count of the last round for the check after the loop.
    qsizetype loaded = 0;
    // Runs rounds + 1 times. Round 0 is a warm-up and is dropped, so --rounds 5 gives six passes
    // and five samples in each list.
    for (int round = 0; round <= rounds; ++round) {
        MemTable table;
        const double a = millis([&] { quellit::selectInto(main.con1, statement, table); });
        loaded = table.recordCount();
        // The timed draw covers the click, the event processing that lays out the new axes, and a
        // synchronous repaint of the viewport, not the click alone.
        const double d = millis([&] {
            draw->click();
            QCoreApplication::processEvents(); // the layout the new axes ask for
            chart->viewport()->repaint();
        });
        // Read after the draw, so the zoom rectangle follows the current layout.
        const QRectF plot = chart->chart()->plotArea();
        // Zooms to the middle fifth of the plot's width, from 40 % to 60 %, at full height. It
        // then resets and paints, so each sample is one zoom-in and back.
        const double z = millis([&] {
            chart->zoomToRect(QRectF(plot.left() + plot.width() * 0.4, plot.top(),
                                     plot.width() * 0.2, plot.height()));
            chart->resetZoom();
            chart->viewport()->repaint();
        });
        // The point at index loaded/2 of the first shown series (index 25000 for 50000 readings).
        // It is mapped to a pixel position, so pointInfoAt gets a position the way a mouse hover
        // would.
        const QPointF point = chart->points(chart->shownSeries().first()).at(loaded / 2);
        const QPoint pos = chart->chart()->mapToPosition(point).toPoint();
        QString text;
        const double t = millis([&] { text = chart->pointInfoAt(pos); });
        double s = -1;
        if (!sqlite.isEmpty())
            s = millis([&] { run(sqlite, {QStringLiteral("-readonly"), db, sqliteQuery}); });
        // Checked before the warm-up skip, so a missing tooltip stops the run even in round 0.
        if (text.isEmpty())
            die(QStringLiteral("no tooltip at the middle point"));
        if (round == 0)
            continue; // warm-up
        anchor.push_back(a);
        drawing.push_back(d);
        zoom.push_back(z);
        tip.push_back(t);
        if (s >= 0)
            shell.push_back(s);
    }
    // The count and the number of curves come from the last round only.
    if (loaded != readings || chart->shownSeries().size() != 5)
        die(QStringLiteral("drew %1 readings in %2 curves, expected %3 in 5")
                .arg(loaded)
                .arg(chart->shownSeries().size())
                .arg(readings));

    // The ratios divide medians. For example, a draw of 600 ms against an anchor of 400 ms prints
    // 1.50.
    const double d = median(drawing);
    const double a = median(anchor);
    say(QStringLiteral("trend curves, %1 readings of one device, five curves, median of %2 rounds:")
            .arg(readings)
            .arg(rounds));
    say(QStringLiteral(
            "  draw (statement, load, chart laid out and painted): %1 ms (target <= 1000)")
            .arg(d, 0, 'f', 1));
    say(QStringLiteral("  anchor, the same statement into a table without the chart: %1 ms; "
                       "ratio %2")
            .arg(a, 0, 'f', 1)
            .arg(d / a, 0, 'f', 2));
    if (!shell.empty())
        say(QStringLiteral("  anchor, sqlite3 reading the same rows from the file: %1 ms; ratio %2")
                .arg(median(shell), 0, 'f', 1)
                .arg(d / median(shell), 0, 'f', 2));
    say(QStringLiteral("  zoom in and back, painted: %1 ms; tooltip lookup: %2 ms")
            .arg(median(zoom), 0, 'f', 1)
            .arg(median(tip), 0, 'f', 3));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Falls back to the offscreen platform when no platform and no X display are set, so the bench
    // runs headless. This has to happen before QApplication is made.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("Times drawing the trend curves of one device with many readings."));
    options.addHelpOption();
    options.addOptions({
        {QStringLiteral("server"), QStringLiteral("QuellitServer to run."), QStringLiteral("path")},
        {QStringLiteral("db"), QStringLiteral("Database to use or make (kept)."),
         QStringLiteral("file")},
        {QStringLiteral("readings"), QStringLiteral("Readings of the device (multiple of 80)."),
         QStringLiteral("n"), QStringLiteral("50000")},
        {QStringLiteral("rounds"), QStringLiteral("Measured rounds."), QStringLiteral("n"),
         QStringLiteral("5")},
    });
    // Handles --help and unknown options before any work starts.
    options.process(app);
    try {
        // Errors thrown by die, and any other std::exception, end as one line on stderr and exit
        // code 1.
        return bench(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "curves-bench: %s\n", e.what());
        return 1;
    }
}
