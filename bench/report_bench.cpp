// Figures of the data report on QuellitServer demo data: 10,000 and 100,000 readings generated
// in the real report view, exported to PDF and XLSX, the client's peak memory, and LibreOffice
// converting the same XLSX to PDF as the anchor measured in the same run.
//   report-bench [--server PATH] [--sizes 10000,100000] [--keep DIR]

#include "app/CMainUnit.h"
#include "bench/BenchSupport.h"
#include "platform/core/MemTable.h"
#include "platform/report/Report.h"
#include "platform/report/ReportExport.h"
#include "platform/report/ReportPreview.h"
#include "platform/widgets/FileDialogSeam.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"
#include "session/SharedObjects.h"
#include "views/BaobiaoUnit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <array>
#include <cstdio>

using namespace quellit::bench;
using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

// One size in a process of its own, so that its peak memory is the report's alone. Prints
// key=value lines.
int child(quint16 port, const QString& outDir) {
    // Client settings that name the parent's server port are written into a temporary directory.
    // The directory lasts until child returns.
    const QTemporaryDir iniDir;
    writeClientIni(iniDir.path(), port);
    TCMainForm main;
    // Logs in on main.con1 before anything else runs. The standalone statement below goes through
    // Shared().con1.
    logIn(main.con1);
    // Each figure goes out as one key=value line on stdout. main splits these lines at the first
    // '=' to rebuild the figures.
    const auto out = [](const char* key, const QString& value) {
        std::printf("%s=%s\n", key, qPrintable(value));
    };

    // The statement alone, for the share of the server and the transport.
    QElapsedTimer t;
    {
        // This scope ends before the view is built, so this table and report are destroyed before
        // the view's own run starts.
        quellit::MemTable table;
        t.start();
        // Times only the statement and the loading of its rows into the table, with no view
        // involved. query_s is therefore the server-and-transport share of generate_s.
        quellit::selectInto(Shared().con1, buildStatement(Statement::ClassReadings, {Cur_Class_Id}),
                            table);
        out("query_s", QString::number(seconds(t), 'f', 3));
        out("readings", QString::number(table.recordCount()));
        // The stored template prepared from these rows, filled as the view fills it.
        quellit::report::Report report(quellit::report::ReportTemplate::load(
            QStringLiteral(":/reports/BaobiaoUnit.report.json")));
        const quellit::protocol::Dataset& rows = table.data();
        // Only events that carry a crossTab are handled. Room for every row is reserved once, from
        // the dataset's row count and byte size, before any value is added.
        report.beforePrint = [&rows](const quellit::report::PrintEvent& e) {
            if (!e.crossTab)
                return;
            e.crossTab->reserve(rows.rowCount(), rows.byteSize());
            // Holds one row's cells. Slot 0 is the 1-based row number, followed by 18 dataset
            // columns in the listed order, so 1 + 18 = 19 slots. Dataset columns 0, 16 and 17 are
            // not copied, and column 21 goes in as the cell value. Every slot is overwritten on
            // each row, so the array is reused.
            std::array<QString, 19> values;
            const QString column = QStringLiteral("数据采集时间");
            for (qsizetype r = 0; r < rows.rowCount(); ++r) {
                values[0] = QString::number(r + 1);
                std::size_t i = 1;
                for (int p : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 20})
                    values[i++] = rows.value(r, p);
                // Each row adds one value, taken from dataset column 21, under the single
                // cross-tab column named by `column`.
                e.crossTab->addValue(values, column, rows.value(r, 21));
            }
        };
        // t is restarted here, so prepare_s covers only the engine's preparation of rows already
        // in memory.
        t.start();
        const auto prepared = report.prepare();
        out("prepare_s", QString::number(seconds(t), 'f', 3));
    }

    // The real view at a fixed 1280x800 size. main selects the offscreen platform when none is
    // given, so show() needs no display and the preview still gets a viewport to paint.
    TBaobiaoForm form;
    form.resize(1280, 800);
    form.show();
    auto* preview = form.findChild<quellit::report::ReportPreview*>(QStringLiteral("frxprvw1"));
    t.start();
    // generate_s runs from the click until click() returns.
    form.findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    const double generated = seconds(t);
    preview->viewport()->grab(); // paints page 1
    // t is not restarted, so page1_shown_s includes generate_s. For example, 4.000 s of generation
    // plus 0.200 s of painting prints 4.200.
    const double shown = seconds(t);
    out("generate_s", QString::number(generated, 'f', 3));
    out("page1_shown_s", QString::number(shown, 'f', 3));
    // Taken from the preview, so both exports work on the pages the view generated, not on the
    // report prepared in the standalone block.
    const auto report = preview->report();
    out("pages", QString::number(report->pageCount()));

    // Both exports go into the per-size directory that main passes with --out. main later hands
    // report.xlsx from that directory to LibreOffice.
    const QString pdf = QDir(outDir).filePath(QStringLiteral("report.pdf"));
    const QString xlsx = QDir(outDir).filePath(QStringLiteral("report.xlsx"));
    t.start();
    quellit::report::exportPdf(*report, pdf, {QStringLiteral("bench"), {}, {}, {}});
    out("pdf_s", QString::number(seconds(t), 'f', 3));
    t.start();
    quellit::report::exportXlsx(*report, xlsx);
    out("xlsx_s", QString::number(seconds(t), 'f', 3));
    // Sizes are read after both exports have finished. QFileInfo::size gives 0 for a file that
    // does not exist.
    out("pdf_bytes", QString::number(QFileInfo(pdf).size()));
    out("xlsx_bytes", QString::number(QFileInfo(xlsx).size()));
    // Read last, after every step of this process, the standalone block included.
    out("peak_kib", QString::number(vmHwmKiB()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Widgets need a platform plugin. offscreen is set only when the variable is empty, so an
    // explicit choice is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Data report figures on demo data."));
    cli.addHelpOption();
    const QCommandLineOption serverOpt(QStringLiteral("server"), QStringLiteral("QuellitServer"),
                                       QStringLiteral("path"));
    const QCommandLineOption sizesOpt(QStringLiteral("sizes"), QStringLiteral("readings"),
                                      QStringLiteral("list"), QStringLiteral("10000,100000"));
    const QCommandLineOption keepOpt(QStringLiteral("keep"),
                                     QStringLiteral("keep databases and exports here"),
                                     QStringLiteral("dir"));
    // --child and --out are how main re-runs this same program for one size.
    const QCommandLineOption childOpt(QStringLiteral("child"), QStringLiteral("internal"),
                                      QStringLiteral("port"));
    const QCommandLineOption outOpt(QStringLiteral("out"), QStringLiteral("internal"),
                                    QStringLiteral("dir"));
    cli.addOptions({serverOpt, sizesOpt, keepOpt, childOpt, outOpt});
    cli.process(app);

    try {
        // Child mode takes its port and output directory from the parent. toUInt on a malformed
        // value gives port 0.
        if (cli.isSet(childOpt))
            return child(quint16(cli.value(childOpt).toUInt()), cli.value(outOpt));

        const QString server = serverProgram(cli.value(serverOpt));
        QTemporaryDir scratch;
        // With --keep, databases and exports stay in that directory, and a database already there
        // is reused by later runs. Otherwise everything lives in scratch, which is removed when
        // main returns.
        const QString work = cli.isSet(keepOpt) ? cli.value(keepOpt) : scratch.path();
        QDir().mkpath(work);
        // Empty when soffice is not found on PATH. Each size then prints a note in place of the
        // anchor figure.
        const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));

        for (const QString& sizeText : cli.value(sizesOpt).split(QLatin1Char(','))) {
            // Ten days at one reading every 36 minutes is 400 readings per device. 10000 gives 25
            // devices and 100000 gives 250. A size that is not a multiple of 400 rounds down, and
            // anything below 400, a non-number (toInt 0) included, gives one device.
            const int size = sizeText.toInt();
            // 10 days of a reading every 36 minutes: 400 readings per device.
            const DemoSize s{std::max(1, size / 400), 10, 36};
            // Each size gets its own directory holding its database, server log and exports.
            const QString dir = QDir(work).filePath(QStringLiteral("report-%1").arg(size));
            QDir().mkpath(dir);
            const QString db = QDir(dir).filePath(QStringLiteral("bench.db"));
            if (!QFileInfo::exists(db)) {
                say(QStringLiteral("making %1 demo readings ...").arg(size));
                makeDemoDatabase(server, db, s);
            }
            // A server is started fresh for each size, on that size's database.
            ServerProcess serverProcess;
            serverProcess.start(server, db, QDir(dir).filePath(QStringLiteral("server.log")));

            // The child is this same program in a new process, so its peak memory covers one
            // size's report only. Its stdout carries the key=value lines.
            const QString output =
                runForOutput(QCoreApplication::applicationFilePath(),
                             {QStringLiteral("--child"), QString::number(serverProcess.port),
                              QStringLiteral("--out"), dir});
            QMap<QString, QString> v;
            for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (const qsizetype eq = line.indexOf(QLatin1Char('=')); eq > 0)
                    v.insert(line.left(eq), line.mid(eq + 1));

            say(QStringLiteral("== %1 readings, %2 pages ==")
                    .arg(v.value(QStringLiteral("readings")), v.value(QStringLiteral("pages"))));
            const double query = v.value(QStringLiteral("query_s")).toDouble();
            const double generate = v.value(QStringLiteral("generate_s")).toDouble();
            say(QStringLiteral("  statement alone                 %1 s").arg(query, 0, 'f', 3));
            say(QStringLiteral("  prepare (engine, view's filling) %1 s")
                    .arg(v.value(QStringLiteral("prepare_s"))));
            say(QStringLiteral("  生成报表 (query, copy, prepare) %1 s").arg(generate, 0, 'f', 3));
            say(QStringLiteral("  page 1 shown after 生成报表     %1 s")
                    .arg(v.value(QStringLiteral("page1_shown_s"))));
            const double pdf = v.value(QStringLiteral("pdf_s")).toDouble();
            const double xlsx = v.value(QStringLiteral("xlsx_s")).toDouble();
            say(QStringLiteral("  PDF export                      %1 s (%2 bytes)")
                    .arg(pdf, 0, 'f', 3)
                    .arg(v.value(QStringLiteral("pdf_bytes"))));
            say(QStringLiteral("  XLSX export                     %1 s (%2 bytes)")
                    .arg(xlsx, 0, 'f', 3)
                    .arg(v.value(QStringLiteral("xlsx_bytes"))));
            say(QStringLiteral("  client peak memory (VmHWM)      %1 MB")
                    .arg(v.value(QStringLiteral("peak_kib")).toDouble() / 1024, 0, 'f', 0));

            if (soffice.isEmpty()) {
                say(QStringLiteral("  anchor: soffice not installed"));
                continue;
            }
            // Each conversion gets a new UserInstallation profile, so soffice neither reads nor
            // leaves state in the user's own profile. The converted PDF goes into a directory
            // discarded afterwards.
            QTemporaryDir profile;
            QTemporaryDir converted;
            QElapsedTimer t;
            t.start();
            run(soffice,
                {QStringLiteral("-env:UserInstallation=file://") + profile.path(),
                 QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                 QStringLiteral("pdf"), QStringLiteral("--outdir"), converted.path(),
                 QDir(dir).filePath(QStringLiteral("report.xlsx"))},
                {}, 1800000);
            // The anchor includes soffice's own start-up, since t starts before run.
            const double anchor = seconds(t);
            // Ratios below 1 mean our export is faster than the conversion. For example, a 2.0 s
            // PDF export against an 8.0 s anchor prints 0.250.
            say(QStringLiteral("  anchor: LibreOffice XLSX -> PDF %1 s; our PDF export takes %2 "
                               "of it, our XLSX export %3")
                    .arg(anchor, 0, 'f', 3)
                    .arg(pdf / anchor, 0, 'f', 3)
                    .arg(xlsx / anchor, 0, 'f', 3));
        }
        return 0;
    } catch (const std::exception& e) {
        // Only std::exception is caught, reported with the program's prefix, and turned into exit
        // code 1.
        std::fprintf(stderr, "report-bench: %s\n", e.what());
        return 1;
    }
}
