// The data grids as an operator uses them: a caption click sorts numbers as numbers and times as
// times, a filter by device name, the export of what is shown read back from the files, column
// widths that fit captions and values and keep what the operator dragged.

#include "app/CMainUnit.h"
#include "platform/widgets/FileDialogSeam.h"
#include "platform/widgets/GridProxy.h"
#include "platform/widgets/GridView.h"
#include "platform/widgets/TabWorkArea.h"
#include "platform/widgets/TableModel.h"
#include "session/ClientState.h"
#include "tests/support/ClientFixture.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestServer.h"
#include "views/AlarmModel.h"
#include "views/All_Data_Unit.h"
#include "views/BaojUnit.h"
#include "views/GridTools.h"
#include "views/ReadingsModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include <sys/stat.h>

using Lines = QList<QStringList>;

namespace {

// Shorthand for this file's UTF-8 literals, mostly Chinese device names, captions and filter
// texts.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// What the grid shows, row by row, the blank last row included.
Lines shown(const quellit::GridView* grid, QList<int> columns) {
    // Reads through grid->model(), the view's filtered and sorted model, not form.model(), so rows
    // come back in the order and number the operator sees.
    Lines out;
    const QAbstractItemModel* m = grid->model();
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList line;
        for (int c : columns)
            line << m->index(r, c).data().toString();
        out << line;
    }
    return out;
}

// Clicks the middle of the column's caption. sectionViewportPosition gives the section's place in
// the header viewport with horizontal scrolling taken into account.
void clickCaption(quellit::GridView* grid, int column) {
    QHeaderView* header = grid->horizontalHeader();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
}

// The grid's menu from the keyboard, on a cell of the column: its entry number `entry` (from 1).
void sortFromMenuKey(quellit::GridView* grid, int column, int entry) {
    // Focus and a current cell in the column make Shift+F10 open the grid's menu for that column.
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, column));
    bool chosen = false;
    // The open menu runs its own event loop inside the keyClick below. The keys are therefore sent
    // from a zero-delay timer that fires inside that loop, and chosen records that a popup was
    // really there. Example: entry 2 is two Down presses, landing on copy and then ascending,
    // before Return.
    QTimer::singleShot(0, grid, [&] {
        QWidget* menu = QApplication::activePopupWidget();
        if (!menu)
            return;
        for (int i = 0; i < entry; ++i) // the first press lands on the first entry
            QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
        chosen = true;
    });
    QTest::keyClick(grid, Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY2(chosen, "no menu came up");
}

// A CSV file as fields: quotes, doubled quotes and the byte-order mark undone.
Lines readCsv(const QString& path) {
    // Strips a UTF-8 byte-order mark and splits fields on commas outside quotes. Records end only
    // at CRLF, so a line not ended by CRLF is not returned and a lone LF stays inside the field.
    // Example: "a ""b""",c followed by CRLF gives the fields a "b" and c.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QString text = QString::fromUtf8(bytes);
    Lines out;
    QStringList line;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            line << field;
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            line << field;
            out << line;
            line.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return out;
}

// The first sheet of an XLSX file as texts: strings as written, numbers in their shortest form,
// date serials turned back into yyyy-MM-dd hh:mm:ss.
Lines readXlsx(const QString& path, QSet<int> dateColumns) {
    // unzip -p writes the sheet XML to standard output; if it has not finished within 30 seconds
    // the result is empty.
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"),
                {QStringLiteral("-p"), path, QStringLiteral("xl/worksheets/sheet1.xml")});
    if (!unzip.waitForFinished(30000))
        return {};
    QXmlStreamReader xml(unzip.readAllStandardOutput());
    Lines out;
    int column = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"row") {
            out << QStringList();
        } else if (xml.name() == u"c") {
            // Turns the cell reference's letters into a zero-based column. Example: "AB7" gives 1,
            // then 1*26+2 = 28, minus 1 = 27. The row is then padded with empty texts up to that
            // column, so cells the writer skipped read back empty.
            const QString ref = xml.attributes().value(QStringLiteral("r")).toString();
            column = 0;
            for (const QChar ch : ref) {
                if (!ch.isLetter())
                    break;
                column = column * 26 + (ch.unicode() - 'A' + 1);
            }
            column -= 1;
            while (out.last().size() <= column)
                out.last() << QString();
        } else if (xml.name() == u"v") {
            const QString v = xml.readElementText();
            // Row one holds the captions and is never turned into a date. Serial days count from
            // 1899-12-30 and are rounded to whole milliseconds. Example: 1.5 gives 129600000 ms,
            // which is 1899-12-31 12:00:00.
            if (dateColumns.contains(column) && out.size() > 1) {
                const qint64 ms = qRound64(v.toDouble() * 86400000.0);
                out.last()[column] = QDateTime(QDate(1899, 12, 30), QTime(0, 0))
                                         .addMSecs(ms)
                                         .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            } else {
                // Other values are printed with up to 15 significant digits, so 57.5 stays "57.5"
                // and 112 stays "112".
                out.last()[column] = QString::number(v.toDouble(), 'g', 15);
            }
        } else if (xml.name() == u"t") {
            // Text held in a t element replaces the cell's value as written.
            out.last()[column] = xml.readElementText();
        }
    }
    return out;
}

} // namespace

// Every test builds its own ClientFixture against the one shared server. All_Data_Flag, a global,
// is set before each TAll_Data_Form is built; true gives the all-readings grid.
class TestGrids final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void compareValues_data();
    void compareValues();
    void captionClickSorts_data();
    void captionClickSorts();
    void frozenCaptionSortsToo();
    void frozenColumnMeetsTheGrid_data();
    void frozenColumnMeetsTheGrid();
    void filterByDeviceName_data();
    void filterByDeviceName();
    void exportReadBack_data();
    void exportReadBack();
    void widthsFitAndDraggedOnesAreKept();
    void englishCaptionsNotCut_data();
    void englishCaptionsNotCut();

  private:
    std::unique_ptr<TestServer> m_server;
    // Export target directory, removed together with the test object.
    QTemporaryDir m_out;
    // Path the file-dialog handler returns, set just before an export so saving needs no dialog.
    QString m_answer;
};

// The handler answers every save request with m_answer; cleanupTestCase removes it again.
void TestGrids::initTestCase() {
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->start());
    quellit::FileDialogSeam::setHandler(
        [this](const quellit::FileDialogSeam::SaveRequest&) { return m_answer; });
}

void TestGrids::cleanupTestCase() {
    quellit::FileDialogSeam::setHandler(nullptr);
}

// Each row gives a kind, two texts and the expected result of compareValues(a, b). Empty or
// unreadable numbers sort after any value, even -999 and 0.
void TestGrids::compareValues_data() {
    using Kind = quellit::TableModel::Kind;
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");
    QTest::newRow("numbers, not texts") << Kind::Number << u("9") << u("10") << -1;
    QTest::newRow("negative and fraction") << Kind::Number << u("-1.5") << u("0.25") << -1;
    QTest::newRow("equal numbers written apart") << Kind::Number << u("2") << u("2.0") << 0;
    QTest::newRow("times across a month")
        << Kind::Time << u("2026-11-30 23:59:59") << u("2026-12-01 00:00:00") << -1;
    QTest::newRow("empty after any value") << Kind::Number << QString() << u("-999") << 1;
    QTest::newRow("unreadable number after any value") << Kind::Number << u("n/a") << u("0") << 1;
    QTest::newRow("names") << Kind::Text << u("一号表") << u("一号表") << 0;
    QTest::newRow("texts that look like numbers stay texts")
        << Kind::Text << u("10") << u("9") << -1;
}

void TestGrids::compareValues() {
    using Kind = quellit::TableModel::Kind;
    QFETCH(Kind, kind);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    // typedValue turns the text into a value of the given kind, so "9" against "10" compares as
    // numbers under Number but as texts under Text.
    const QVariant x = quellit::TableModel::typedValue(kind, a);
    const QVariant y = quellit::TableModel::typedValue(kind, b);
    QCOMPARE(quellit::GridProxy::compareValues(x, y), order);
    // Swapping the arguments must negate the result; equal rows therefore give 0 both ways.
    QCOMPARE(quellit::GridProxy::compareValues(y, x), -order);
}

// Each row gives the expected order after one ascending sort, as device name and value. Two
// devices share the name 双名表.
void TestGrids::captionClickSorts_data() {
    QTest::addColumn<bool>("keyboard"); // the grid's menu instead of the caption
    QTest::addColumn<int>("column");
    QTest::addColumn<Lines>("ascending"); // device name and the column's value after one click
    const QString one = u("一号表");
    const QString two = u("二号表");
    const QString twin = u("双名表");
    // Forward totals: as texts 100.5 would come before 20.
    const Lines totals{{twin, u("20")},   {twin, u("30")}, {two, u("50")},  {two, u("57.5")},
                       {one, u("100.5")}, {one, u("112")}, {one, u("125")}, {one, u("140")}};
    QTest::newRow("forward totals") << false << 13 << totals;
    QTest::newRow("forward totals, keyboard") << true << 13 << totals;
    // Equal times keep the server's order among them.
    QTest::newRow("acquisition times")
        << false << 18 << Lines{{one, u("2026-11-01 00:00:00")},  {two, u("2026-11-01 06:00:00")},
                                {twin, u("2026-11-01 10:00:00")}, {twin, u("2026-11-01 10:00:00")},
                                {one, u("2026-11-01 12:00:00")},  {two, u("2026-11-02 06:00:00")},
                                {one, u("2026-11-02 08:30:00")},  {one, u("2026-11-04 23:59:59")}};
}

void TestGrids::captionClickSorts() {
    QFETCH(bool, keyboard);
    QFETCH(int, column);
    QFETCH(Lines, ascending);
    ClientFixture client(*m_server);
    QVERIFY2(client.ok(), qPrintable(client.error()));
    All_Data_Flag = true;
    TAll_Data_Form form;
    form.resize(1024, 600);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    quellit::GridView* grid = form.grid();

    // Until a caption is clicked: the server's order.
    Lines serverOrder;
    // The expected server order is read from the source model, form.model(); the grid must show it
    // unchanged until the first sort.
    for (int r = 0; r < form.model()->rowCount(); ++r)
        serverOrder << QStringList{form.model()->text(r, 0), form.model()->text(r, column)};
    QCOMPARE(shown(grid, {0, column}), serverOrder);

    // The menu holds copy, then ascending, then descending.
    const auto sort = [&](int menuEntry) {
        // Both paths must agree: the first caption click or menu entry 2 sorts ascending, the
        // second click or entry 3 descending.
        if (keyboard)
            sortFromMenuKey(grid, column, menuEntry);
        else
            clickCaption(grid, column);
    };
    sort(2);
    Lines expected = ascending;
    expected << QStringList{QString(), QString()}; // the blank last row stays last
    QCOMPARE(shown(grid, {0, column}), expected);

    // After the descending sort the blank row must still be last, and the values must be the
    // ascending values reversed; names are not compared in this direction.
    sort(3);
    const Lines got = shown(grid, {0, column});
    QCOMPARE(got.constLast(), (QStringList{QString(), QString()}));
    QStringList values;
    for (qsizetype r = 0; r + 1 < got.size(); ++r)
        values << got.at(r).at(1);
    QStringList reversed;
    for (auto it = ascending.crbegin(); it != ascending.crend(); ++it)
        reversed << it->at(1);
    QCOMPARE(values, reversed);
}

void TestGrids::frozenCaptionSortsToo() {
    ClientFixture client(*m_server);
    QVERIFY2(client.ok(), qPrintable(client.error()));
    All_Data_Flag = true;
    TAll_Data_Form form;
    form.resize(1024, 600);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The device name column stays put while the rest scroll: its caption is the frozen one.
    QHeaderView* frozen = form.grid()->frozenView()->horizontalHeader();
    // The click goes to the frozen view's own header, yet the sort indicator must appear on the
    // main grid's header, so both share one sort.
    QTest::mouseClick(frozen->viewport(), Qt::LeftButton, {},
                      QPoint(frozen->sectionSize(0) / 2, frozen->height() / 2));
    QCOMPARE(form.grid()->horizontalHeader()->sortIndicatorSection(), 0);
    const Lines names = shown(form.grid(), {0});
    // Adjacent names are compared in locale order; r + 2 stops before the blank last row.
    for (qsizetype r = 0; r + 2 < names.size(); ++r)
        QVERIFY(QString::localeAwareCompare(names[r][0], names[r + 1][0]) <= 0);
    QCOMPARE(names.constLast(), QStringList{QString()});
    // Nothing was selected by the click.
    QVERIFY(!form.grid()->selectionModel()->hasSelection());
}

void TestGrids::frozenColumnMeetsTheGrid_data() {
    QTest::addColumn<QString>("styleSheet");
    QTest::newRow("no style sheet") << QString();
    // As the Carbon style has it: every table view framed, the frozen one too.
    QTest::newRow("framed views") << u("QTableView { border: 1px solid #30363c; }");
}

void TestGrids::frozenColumnMeetsTheGrid() {
    QFETCH(QString, styleSheet);
    ClientFixture client(*m_server);
    QVERIFY2(client.ok(), qPrintable(client.error()));
    // False gives the grid that is not the all-readings one; the frozen view must be visible over
    // it.
    All_Data_Flag = false;
    TAll_Data_Form form;
    form.setStyleSheet(styleSheet);
    form.resize(1024, 600);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const quellit::GridView* grid = form.grid();
    const QTableView* frozen = grid->frozenView();
    QVERIFY(frozen->isVisible());
    // The frozen cells lie exactly over the grid's own, captions included.
    for (const int row : {0, 3}) {
        // Rows 0 and 3 and the header origins are mapped into grid coordinates, so any offset from
        // a frame would show up as a mismatch.
        const QModelIndex cell = grid->model()->index(row, 0);
        QCOMPARE(frozen->viewport()->mapTo(grid, frozen->visualRect(cell).topLeft()),
                 grid->viewport()->mapTo(grid, grid->visualRect(cell).topLeft()));
    }
    QCOMPARE(frozen->horizontalHeader()->mapTo(grid, QPoint(0, 0)),
             grid->horizontalHeader()->mapTo(grid, QPoint(0, 0)));
}

// The blank last row appears in every result, even when nothing matches.
void TestGrids::filterByDeviceName_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("part of a name")
        << u("一号") << QStringList{u("一号表"), u("一号表"), u("一号表"), u("一号表"), QString()};
    QTest::newRow("two devices of one name")
        << u("双名表") << QStringList{u("双名表"), u("双名表"), QString()};
    QTest::newRow("blanks around are not part of it")
        << u(" 二号表 ") << QStringList{u("二号表"), u("二号表"), QString()};
    QTest::newRow("nothing matches") << u("七号") << QStringList{QString()};
}

void TestGrids::filterByDeviceName() {
    QFETCH(QString, filter);
    QFETCH(QStringList, names);
    ClientFixture client(*m_server);
    QVERIFY2(client.ok(), qPrintable(client.error()));
    All_Data_Flag = true;
    TAll_Data_Form form;
    auto* box = form.findChild<QLineEdit*>(QStringLiteral("gridFilter"));
    QVERIFY(box);
    QVERIFY(!box->accessibleName().isEmpty());
    box->insert(filter); // typed; keyClicks cannot type Chinese
    QStringList got;
    for (const QStringList& line : shown(form.grid(), {0}))
        got << line.at(0);
    QCOMPARE(got, names);
    // Clearing the box brings back every source row.
    box->clear();
    QCOMPARE(form.grid()->model()->rowCount(), form.model()->rowCount());
}

void TestGrids::exportReadBack_data() {
    QTest::addColumn<bool>("xlsx");
    QTest::newRow("CSV") << false;
    QTest::newRow("XLSX") << true;
}

void TestGrids::exportReadBack() {
    QFETCH(bool, xlsx);
    // The XLSX check reads the file back through unzip, so it is skipped without it.
    if (xlsx && QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty())
        QSKIP("unzip missing");
    ClientFixture client(*m_server);
    QVERIFY2(client.ok(), qPrintable(client.error()));
    MessageRecorder messages;
    All_Data_Flag = true;
    TAll_Data_Form form;
    form.resize(1024, 600);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Filtered and sorted as the operator left it: the file holds just that.
    form.findChild<QLineEdit*>(QStringLiteral("gridFilter"))->insert(u("一号表"));
    // Two clicks on column 18 sort descending, newest first.
    clickCaption(form.grid(), 18);
    clickCaption(form.grid(), 18);
    const quellit::GridView* grid = form.grid();
    // The expected file is the shown captions plus each row shownRows gives, in that order, over
    // all columns.
    Lines expected{grid->shownCaptions()};
    for (const int r : grid->shownRows()) {
        QStringList line;
        for (int c = 0; c < TAll_Data_Form::ColumnCount; ++c)
            line << grid->model()->index(r, c).data().toString();
        expected << line;
    }
    QCOMPARE(expected.size(), 5); // captions and four readings, newest first
    QCOMPARE(expected.at(1).at(18), u("2026-11-04 23:59:59"));

    // Under umask 022 a file created with the default permissions comes out 0644, which the stat
    // check then expects; the old mask is restored right after.
    const mode_t mask = ::umask(022);
    m_answer = m_out.filePath(xlsx ? u("grid.xlsx") : u("grid.csv"));
    auto* tools = form.findChild<GridTools*>();
    QVERIFY(tools->exportShown(xlsx ? GridTools::Format::Xlsx : GridTools::Format::Csv));
    ::umask(mask);
    // Nothing may be shown to the operator during a successful export.
    QCOMPARE(messages.texts(), QStringList());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(m_answer).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0644);

    // Column 18 is the date column in the XLSX read-back. Rows are padded afterwards because the
    // writer leaves out trailing empty cells.
    Lines back = xlsx ? readXlsx(m_answer, {18}) : readCsv(m_answer);
    for (QStringList& line : back) {
        while (line.size() < TAll_Data_Form::ColumnCount)
            line << QString(); // trailing empty cells are not written
    }
    // Only columns 1 to 17 of data rows are normalized, so "57.50" and "57.5" compare equal.
    // Names, captions and times are compared as texts.
    if (xlsx) {
        // Numbers come back as numbers: compare them by value.
        for (qsizetype r = 1; r < expected.size(); ++r)
            for (int c = 1; c < 18; ++c)
                if (!expected[r][c].isEmpty())
                    expected[r][c] = QString::number(expected[r][c].toDouble(), 'g', 15);
    }
    QCOMPARE(back, expected);
}

// Every shown value must be strictly narrower than its column. A width dragged and kept must come
// back in a new form of the same grid, but not in the all-readings grid.
void TestGrids::widthsFitAndDraggedOnesAreKept() {
    ClientFixture client(*m_server);
    QVERIFY2(client.ok(), qPrintable(client.error()));
    All_Data_Flag = false;
    int dragged = 0;
    {
        TAll_Data_Form form;
        form.resize(1024, 600);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        quellit::GridView* grid = form.grid();
        const QFontMetrics metrics(grid->font());
        // No shown value is wider than its column.
        for (int c = 0; c < TAll_Data_Form::ColumnCount; ++c)
            for (int r = 0; r < grid->model()->rowCount(); ++r)
                QVERIFY2(metrics.horizontalAdvance(grid->model()->index(r, c).data().toString()) <
                             grid->columnWidth(c),
                         qPrintable(QStringLiteral("column %1 row %2").arg(c).arg(r)));
        // Widened by 37 pixels; the inner block destroys this form before the next one is built.
        dragged = grid->columnWidth(5) + 37;
        grid->setColumnWidth(5, dragged);
        grid->keepWidths(); // what letting go of the mouse does
    }
    TAll_Data_Form again;
    QCOMPARE(again.grid()->columnWidth(5), dragged);
    // Kept per grid: the all-readings grid has its own.
    All_Data_Flag = true;
    TAll_Data_Form other;
    QVERIFY(other.grid()->columnWidth(5) != dragged);
}

void TestGrids::englishCaptionsNotCut_data() {
    QTest::addColumn<int>("language");
    QTest::newRow("Chinese") << 0;
    QTest::newRow("English") << 1;
}

void TestGrids::englishCaptionsNotCut() {
    QFETCH(int, language);
    // The last argument is the language row: 0 Chinese, 1 English.
    ClientFixture client(*m_server, QStringLiteral("operator"), QStringLiteral("secret"), language);
    QVERIFY2(client.ok(), qPrintable(client.error()));
    QVERIFY(client.showMain());
    TCMainForm* main = client.main();
    main->setGeometry(0, 0, 1024, 768);
    main->show();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    // Each button opens a view in the work area; the grid is taken from the current view.
    for (const char* button : {"btn21", "btn22", "btn7", "btn23"}) {
        main->findChild<QAbstractButton*>(QString::fromLatin1(button))->click();
        auto* view = main->workArea()->viewAt(main->workArea()->currentIndex());
        auto* grid = view->findChild<quellit::GridView*>();
        QVERIFY(grid);
        // Lets pending layout finish before section sizes are measured.
        QCoreApplication::processEvents();
        const QHeaderView* header = grid->horizontalHeader();
        const QFontMetrics metrics(header->font());
        for (int c = 0; c < header->count(); ++c) {
            // A stretched last section takes whatever width is left, so its caption is not
            // checked.
            if (header->stretchLastSection() && c == header->count() - 1)
                continue; // takes whatever is left
            const QString caption = grid->model()->headerData(c, Qt::Horizontal).toString();
            QVERIFY2(metrics.horizontalAdvance(caption) < header->sectionSize(c),
                     qPrintable(QStringLiteral("%1: %2 in %3 px")
                                    .arg(QLatin1String(button), caption)
                                    .arg(header->sectionSize(c))));
        }
    }
}

QTEST_MAIN(TestGrids)
#include "tst_grids.moc"
