// The data report view against a real QuellitServer: what the report lists, the export buttons,
// the exports read back by other programs, and the print path.

#include "platform/core/MemTable.h"
#include "platform/report/ReportPreview.h"
#include "platform/widgets/FileDialogSeam.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"
#include "session/SharedObjects.h"
#include "tests/report/ReportTestTools.h"
#include "tests/support/ClientFixture.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestServer.h"
#include "views/BaobiaoUnit.h"

#include <QComboBox>
#include <QDir>
#include <QPdfDocument>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;
using quellit::report::PreparedReport;
using quellit::report::ReportPreview;

namespace {

// Builds a QString from a UTF-8 literal, so the Chinese captions, device names and messages in
// this file can be written directly as string literals.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Lines the report must show for an answer: counter, positions 1-15, 18-20, then 21.
QList<QStringList> expectedLines(const QString& statement) {
    // Runs the statement straight on the shared connection into a table of its own. The expected
    // lines therefore come from the server's answer and never from the form's own query.
    quellit::MemTable table;
    quellit::selectInto(Shared().con1, statement, table);
    QList<QStringList> out;
    for (qsizetype row = 0; row < table.recordCount(); ++row) {
        // The counter is the row index plus one, so the first line always starts with "1".
        // Together with the 19 positions below, each line holds 20 values, one under each entry of
        // Captions.
        QStringList values{QString::number(row + 1)};
        for (int p : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 20, 21})
            values << table.value(row, p);
        out << values;
    }
    return out;
}

// Twenty header captions, in the same order as the values built by expectedLines. The CSV
// read-back compares the first 20 fields of the sheet's second row against this list exactly.
const QStringList Captions = {
    u("序号"),     u("设备ID"),       u("瞬时流量"),     u("瞬时流速"),     u("流量百分比"),
    u("阻尼系数"), u("信号切除"),     u("频率上限"),     u("脉冲当量"),     u("脉冲宽度"),
    u("密度"),     u("量程"),         u("高报警上限"),   u("低报警上限"),   u("正向累积"),
    u("反向累积"), u("上限报警状态"), u("下限报警状态"), u("空管报警状态"), u("数据采集时间")};

// Page text without the line breaks and blanks of the layout.
QString plain(QString text) {
    // Every run of whitespace is removed, not just line breaks, so expected strings must go
    // through plain too; the captions are passed through it before they are searched for in
    // pdftotext output.
    return text.remove(QRegularExpression(u("\\s+")));
}

} // namespace

// One server and one logged-in client serve the whole run, while init and cleanup give each test
// function a fresh form and message recorder.
class TestBaobiao final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void listsReadingsOfSelection_data();
    void listsReadingsOfSelection();
    void deviceListHasEmptyFirstEntry();
    void counterRestartsAndOwnRowsSurviveOtherQueries();
    void selectionChangeHidesExportButtonsKeepsPreview();
    void failingStatementShowsNoReadings();
    void failedExportLeavesNoFile_data();
    void failedExportLeavesNoFile();
    void pdfReadBack();
    void xlsxReadBack();
    void printingMatchesExport();
    void exportsFollowTheUmask_data();
    void exportsFollowTheUmask();
    void exportFolderRememberedAfterSuccess();
    void previewKeysAndZoom();

  private:
    // Chooses a device in cbb1 by its text; see the definition for how null and unknown names
    // behave.
    void select(const QString& device);
    void generate();
    std::shared_ptr<const PreparedReport> shown() const;
    // Sets the path the save dialog will answer, then clicks the export button.
    QString exportTo(QPushButton* button, const QString& name);
    // Adds a device with 120 readings to the server, at most once per run.
    void useMultiPageDevice();

    // Outlives every test function. Rows inserted into it, such as the multi-page device, stay
    // there for the tests that follow.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<ClientFixture> m_client;
    std::unique_ptr<TBaobiaoForm> m_form;
    std::unique_ptr<MessageRecorder> m_messages;
    // Folder for the exports made through exportTo. QTemporaryDir removes it with the test object.
    QTemporaryDir m_out;
    QString m_answer;  // what the save dialog answers
    QString m_askedIn; // the folder the save dialog last opened in
    // Because the server lives for the whole run, this flag keeps a second test that needs the
    // multi-page device from inserting the same rows again.
    bool m_multiPageAdded = false;
};

void TestBaobiao::initTestCase() {
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->start());
    m_client = std::make_unique<ClientFixture>(*m_server);
    QVERIFY(m_client->ok());
    // The handler stands in for the save dialog during every export click. It records the folder
    // the dialog was asked to open in and answers with m_answer, which the tests set before each
    // click. An empty answer is used later as a cancelled dialog.
    quellit::FileDialogSeam::setHandler(
        [this](const quellit::FileDialogSeam::SaveRequest& request) {
            m_askedIn = request.directory;
            return m_answer;
        });
}

void TestBaobiao::cleanupTestCase() {
    // The handler captures this, so it is removed before the test object goes away.
    quellit::FileDialogSeam::setHandler(nullptr);
    // The client is reset before the server, so it is torn down while its server still exists.
    m_client.reset();
    m_server.reset();
}

void TestBaobiao::init() {
    // Reset for every test, because failingStatementShowsNoReadings switches the session to class
    // 2 and the expected statements are built for class 1.
    Cur_Class_Id = QStringLiteral("1");
    // A fresh recorder for each test, so the message counts checked below start from zero.
    m_messages = std::make_unique<MessageRecorder>();
    m_form = std::make_unique<TBaobiaoForm>();
    m_form->resize(1024, 700);
    // The form is shown so that isVisible on the export buttons can be true at all, since a child
    // is only visible when its window is.
    m_form->show();
}

void TestBaobiao::cleanup() {
    m_form.reset();
    m_messages.reset();
}

void TestBaobiao::select(const QString& device) {
    auto* box = m_form->findChild<QComboBox*>(QStringLiteral("cbb1"));
    // A null name clears the selection (index -1). Any other name, the empty first entry included,
    // is looked up by its text. A name that is not listed also gives -1, through findText.
    if (device.isNull())
        box->setCurrentIndex(-1);
    else
        box->setCurrentIndex(box->findText(device));
}

void TestBaobiao::generate() {
    // The tests read the preview right after this click, so the report is prepared within the
    // click itself.
    m_form->findChild<QPushButton*>(QStringLiteral("btn1"))->click();
}

std::shared_ptr<const PreparedReport> TestBaobiao::shown() const {
    // Returns the preview's current report object. Comparing two of these pointers shows whether
    // the preview kept or replaced its report.
    return m_form->findChild<ReportPreview*>(QStringLiteral("frxprvw1"))->report();
}

QString TestBaobiao::exportTo(QPushButton* button, const QString& name) {
    // The answer has to be set before the click, because the dialog handler is called during it.
    // The returned path is the answer, not always the file written: an answer of "a" is saved as
    // "a.pdf".
    m_answer = m_out.filePath(name);
    button->click();
    return m_answer;
}

void TestBaobiao::useMultiPageDevice() {
    if (m_multiPageAdded)
        return;
    m_multiPageAdded = true;
    m_server->exec(u("INSERT INTO Sb_Tb VALUES (7, 1, '北京市丰台区丽泽路18号', '多页表', "
                     "'116.31', '39.86')"));
    // The 120 inserts are sent inside one transaction.
    m_server->exec(QStringLiteral("BEGIN"));
    // Reading i gets id 1000+i, a value of 10+i*0.25, a counter of 200+i and the day 5+i/24 at
    // hour i%24. So i=0 gives 10, 200 and 2026-11-05 00:00:00, and i=119 gives 39.75, 319 and
    // 2026-11-09 23:00:00. pdfReadBack checks exactly these values.
    for (int i = 0; i < 120; ++i)
        m_server->exec(QStringLiteral("INSERT INTO Sb_Data_Tb VALUES (%1, 7, %2, 1.5, 40, 3, "
                                      "0.5, 1000, 0.01, 50, 1, 40, 36, 2, %3, 0, 1, 0, '0', '0', "
                                      "'0', '2026-11-%4 %5:00:00')")
                           .arg(1000 + i)
                           .arg(10 + i * 0.25)
                           .arg(200 + i)
                           .arg(5 + i / 24, 2, 10, QLatin1Char('0'))
                           .arg(i % 24, 2, 10, QLatin1Char('0')));
    m_server->exec(QStringLiteral("COMMIT"));
    // The form lists devices when created.
    m_form = std::make_unique<TBaobiaoForm>();
    m_form->resize(1024, 700);
    m_form->show();
}

void TestBaobiao::listsReadingsOfSelection_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("statement");
    // Both the null row and the empty-entry row expect every reading of class 1, so choosing the
    // empty first entry must behave like choosing nothing.
    const QString all = buildStatement(Statement::ClassReadings, {QStringLiteral("1")});
    QTest::newRow("nothing chosen") << QString() << all;
    QTest::newRow("empty entry") << QString(u("")) << all;
    QTest::newRow("one device") << u("一号表")
                                << buildStatement(Statement::DeviceReadings,
                                                  {QStringLiteral("1"), u("一号表")});
    // A device that is listed but has no readings must produce a report with no lines.
    QTest::newRow("device without readings")
        << u("三号表")
        << buildStatement(Statement::DeviceReadings, {QStringLiteral("1"), u("三号表")});
}

void TestBaobiao::listsReadingsOfSelection() {
    QFETCH(QString, device);
    QFETCH(QString, statement);
    select(device);
    generate();
    // On failure, the collected message texts are printed.
    QVERIFY2(m_messages->messages().isEmpty(), qPrintable(m_messages->texts().join(u("; "))));
    const auto report = shown();
    QVERIFY(report);
    // The expected lines come from the same statement run directly. The counts below also pin the
    // demo data: 4 readings for 一号表, none for 三号表 and 8 for the whole class.
    const QList<QStringList> expected = expectedLines(statement);
    QCOMPARE(reporttest::lines(*report), expected);
    if (device == u("三号表"))
        QVERIFY(expected.isEmpty());
    else if (device == u("一号表"))
        QCOMPARE(expected.size(), 4);
    else // the class's readings in the server's order, device 99's and class 2's not among them
        QCOMPARE(expected.size(), 8);
    // Page 0 must carry the title and the footer with page number 1, even when there are no
    // readings.
    const QStringList first = reporttest::pageTexts(*report, 0);
    QVERIFY(first.contains(u("设备数据采集报表")));
    QVERIFY(first.contains(u("汀岚无线抄表系统自动化生成报表（页码：1）")));
    // Generating makes both export buttons visible; before that they are hidden (see
    // deviceListHasEmptyFirstEntry).
    QVERIFY(m_form->findChild<QPushButton*>(QStringLiteral("btn2"))->isVisible());
    QVERIFY(m_form->findChild<QPushButton*>(QStringLiteral("btn3"))->isVisible());
}

// Checks the list as the form fills it on creation: an empty entry first, then the device names.
// Both devices named 双名表 are listed, with no selection made and no free typing allowed.
void TestBaobiao::deviceListHasEmptyFirstEntry() {
    auto* box = m_form->findChild<QComboBox*>(QStringLiteral("cbb1"));
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    QCOMPARE(items.mid(0, 6), QStringList({QString(), u("一号表"), u("二号表"), u("三号表"),
                                           u("双名表"), u("双名表")}));
    QCOMPARE(box->currentIndex(), -1);
    QVERIFY(!box->isEditable());
    QVERIFY(!m_form->findChild<QPushButton*>(QStringLiteral("btn2"))->isVisible());
    QVERIFY(!m_form->findChild<QPushButton*>(QStringLiteral("btn3"))->isVisible());
}

// The export prepares the report again. The shared table is filled with the class's devices first,
// and the lines must still equal those shown before, so the export does not lay out whatever that
// table holds at that moment.
void TestBaobiao::counterRestartsAndOwnRowsSurviveOtherQueries() {
    select(u("一号表"));
    generate();
    const QList<QStringList> before = reporttest::lines(*shown());
    QCOMPARE(before.size(), 4);
    // Another view's query takes over the shared table before the export.
    quellit::selectInto(Shared().con1,
                        buildStatement(Statement::ClassDevices, {QStringLiteral("1")}),
                        *Shared().fdmtbl1);
    const QString file =
        exportTo(m_form->findChild<QPushButton*>(QStringLiteral("btn2")), QStringLiteral("a"));
    // The dialog answered "a" with no suffix, and the file is written as a.pdf.
    QVERIFY2(QFileInfo::exists(file + u(".pdf")), "the suffix is added");
    QVERIFY(m_messages->messages().isEmpty());
    // Prepared again: the same readings, numbered from 1 again.
    QCOMPARE(reporttest::lines(*shown()), before);
    QCOMPARE(before.first().first(), QStringLiteral("1"));
    generate();
    QCOMPARE(reporttest::lines(*shown()), before);
}

// Changing the device hides both export buttons, but the preview keeps the very same report object
// until the next generate.
void TestBaobiao::selectionChangeHidesExportButtonsKeepsPreview() {
    select(u("一号表"));
    generate();
    const auto report = shown();
    auto* btn2 = m_form->findChild<QPushButton*>(QStringLiteral("btn2"));
    auto* btn3 = m_form->findChild<QPushButton*>(QStringLiteral("btn3"));
    QVERIFY(btn2->isVisible() && btn3->isVisible());
    select(u("二号表"));
    QVERIFY(!btn2->isVisible() && !btn3->isVisible());
    QCOMPARE(shown(), report);
}

void TestBaobiao::failingStatementShowsNoReadings() {
    select(QString());
    generate();
    QVERIFY(!reporttest::lines(*shown()).isEmpty());
    // The shared table holds devices, then the statement is refused (a class not the session's).
    quellit::selectInto(Shared().con1,
                        buildStatement(Statement::ClassDevices, {QStringLiteral("1")}),
                        *Shared().fdmtbl1);
    // The statement for class 2 is refused. The next generate must show one critical message and a
    // report with its title but no lines, and the export buttons stay visible.
    Cur_Class_Id = QStringLiteral("2");
    generate();
    QCOMPARE(m_messages->messages().size(), 1);
    QCOMPARE(m_messages->messages().first().icon, QMessageBox::Critical);
    QVERIFY(!m_messages->messages().first().text.isEmpty());
    QVERIFY(reporttest::lines(*shown()).isEmpty());
    QVERIFY(reporttest::pageTexts(*shown(), 0).contains(u("设备数据采集报表")));
    QVERIFY(m_form->findChild<QPushButton*>(QStringLiteral("btn2"))->isVisible());
    QVERIFY(m_form->findChild<QPushButton*>(QStringLiteral("btn3"))->isVisible());
    // An export afterwards still shows no lines.
    m_messages->clear();
    // An export prepares the report again under the same refused class, and it still lays out no
    // lines.
    exportTo(m_form->findChild<QPushButton*>(QStringLiteral("btn3")), QStringLiteral("e.xlsx"));
    QVERIFY(reporttest::lines(*shown()).isEmpty());
}

// Each export button meets two ways of failing: a parent path that is a regular file, and a target
// name that is already taken by a directory.
void TestBaobiao::failedExportLeavesNoFile_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("ontoDirectory");
    QTest::newRow("pdf under a file") << "btn2"
                                      << "pdf" << false;
    QTest::newRow("pdf onto a directory") << "btn2"
                                          << "pdf" << true;
    QTest::newRow("xlsx under a file") << "btn3"
                                       << "xlsx" << false;
    QTest::newRow("xlsx onto a directory") << "btn3"
                                           << "xlsx" << true;
}

void TestBaobiao::failedExportLeavesNoFile() {
    QFETCH(QString, button);
    QFETCH(QString, suffix);
    QFETCH(bool, ontoDirectory);
    select(QString());
    generate();
    QTemporaryDir dir;
    QString target;
    if (ontoDirectory) {
        // Running as root, permissions stop nothing: a directory under the chosen name makes the
        // final rename fail, after the whole file has been written.
        target = dir.filePath(u("报表.") + suffix);
        QVERIFY(QDir().mkpath(target + u("/keep")));
    } else {
        QFile plainFile(dir.filePath(QStringLiteral("file")));
        QVERIFY(plainFile.open(QIODevice::WriteOnly));
        // The parent "file" is a regular file, so nothing can be created under it.
        target = dir.filePath(u("file/报表.") + suffix);
    }
    m_answer = target;
    m_form->findChild<QPushButton*>(button)->click();
    // Exactly one message, and it names the failed target path.
    QCOMPARE(m_messages->messages().size(), 1);
    QVERIFY2(m_messages->messages().first().text.contains(target),
             qPrintable(m_messages->messages().first().text));
    // Hidden entries are listed too. The folder must hold only what the test created, so no partly
    // written or temporary file is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({ontoDirectory ? u("报表.") + suffix : QStringLiteral("file")}));
    // The directory in the way keeps its contents.
    if (ontoDirectory)
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({QStringLiteral("keep")}));
    QVERIFY(!reporttest::lines(*shown()).isEmpty()); // prepared again all the same
}

void TestBaobiao::pdfReadBack() {
    // Each poppler tool is needed below. If any one of them is missing, the whole test is skipped.
    for (const char* tool : {"pdfinfo", "pdftotext", "pdffonts"})
        if (!reporttest::have(QString::fromLatin1(tool)))
            QSKIP("poppler-utils missing");
    useMultiPageDevice();
    select(u("多页表"));
    generate();
    const auto report = shown();
    QCOMPARE(reporttest::lines(*report).size(), 120);
    const QString file =
        exportTo(m_form->findChild<QPushButton*>(QStringLiteral("btn2")), QStringLiteral("m.pdf"));
    QVERIFY(m_messages->messages().isEmpty());

    const QString info = reporttest::run(QStringLiteral("pdfinfo"), {file});
    const QString meta = reporttest::run(QStringLiteral("pdfinfo"), {u("-meta"), file});
    // The page size may carry decimals, and its height may read 841 or 842.
    QVERIFY2(
        info.contains(QRegularExpression(u("Page size:\\s+1077(\\.\\d+)? x 84[12](\\.\\d+)? pts"))),
        qPrintable(info));
    // The PDF's page count equals the prepared report's. 120 readings need at least three pages.
    QVERIFY(info.contains(
        QRegularExpression(QStringLiteral("Pages:\\s+%1\n").arg(report->pageCount()))));
    QVERIFY(report->pageCount() >= 3);
    // The author and subject appear both in the document information that pdfinfo prints and in
    // the XMP metadata that -meta prints.
    QVERIFY(info.contains(u("Author:          汀岚无线抄表系统\n")));
    QVERIFY(info.contains(u("Subject:         设备数据采集报表\n")));
    QVERIFY(meta.contains(u("<dc:creator><rdf:Seq><rdf:li>汀岚无线抄表系统</rdf:li>")));
    QVERIFY(meta.contains(
        u("<rdf:li xml:lang='x-default'>设备数据采集报表</rdf:li></rdf:Alt></dc:description>")));

    // A second reader, of another make, takes the appended update too.
    QPdfDocument document;
    QCOMPARE(document.load(file), QPdfDocument::Error::None);
    QCOMPARE(document.pageCount(), report->pageCount());
    QCOMPARE(document.metaData(QPdfDocument::MetaDataField::Author).toString(),
             u("汀岚无线抄表系统"));
    QCOMPARE(document.metaData(QPdfDocument::MetaDataField::Subject).toString(),
             u("设备数据采集报表"));
    // getAllText takes a zero-based index, so index 1 is the second page, whose footer reads 页码：2.
    QVERIFY(document.getAllText(1).text().contains(u("页码：2")));

    const QString fonts = reporttest::run(QStringLiteral("pdffonts"), {file});
    // mid(2) skips the two header lines of pdffonts output. Every remaining line is one font.
    const QStringList fontLines = fonts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    QVERIFY(!fontLines.isEmpty());
    for (const QString& line : fontLines)
        QVERIFY2(line.contains(QRegularExpression(u("\\s+yes\\s+(yes|no)\\s+yes\\s+"))),
                 qPrintable(line)); // embedded, with a Unicode map

    // Text of one page, numbered from 1, with all whitespace removed. That is why a time such as
    // 2026-11-05 00:00:00 is searched for as 2026-11-0500:00:00.
    const auto page = [&file](int n) {
        return plain(
            reporttest::run(QStringLiteral("pdftotext"), {u("-f"), QString::number(n), u("-l"),
                                                          QString::number(n), file, u("-")}));
    };
    const QString first = page(1);
    const QString second = page(2);
    const QString last = page(report->pageCount());
    QVERIFY(first.contains(u("设备数据采集报表")));
    for (const QString& caption : Captions) {
        QVERIFY2(first.contains(plain(caption)), qPrintable(caption));
        QVERIFY2(second.contains(plain(caption)), qPrintable(caption)); // header line repeated
    }
    // The title appears on the first page only, while the header line repeats on every page.
    QVERIFY(!second.contains(u("设备数据采集报表")));
    QVERIFY(first.contains(u("2026-11-0500:00:00"))); // first reading
    QVERIFY(first.contains(u("10")) && first.contains(u("200")));
    QVERIFY(last.contains(u("2026-11-0923:00:00"))); // the 120th
    QVERIFY(last.contains(u("39.75")) && last.contains(u("319")));
    // Each page's footer carries its own number, from 1 to pageCount.
    for (int n = 1; n <= report->pageCount(); ++n)
        QVERIFY2(page(n).contains(plain(u("汀岚无线抄表系统自动化生成报表（页码：%1）").arg(n))),
                 qPrintable(page(n)));
}

void TestBaobiao::xlsxReadBack() {
    if (!reporttest::have(QStringLiteral("unzip")))
        QSKIP("unzip missing");
    select(QString());
    generate();
    const QList<QStringList> lines = reporttest::lines(*shown());
    QVERIFY(!lines.isEmpty());
    const QString file =
        exportTo(m_form->findChild<QPushButton*>(QStringLiteral("btn3")), QStringLiteral("r.xlsx"));
    QVERIFY(m_messages->messages().isEmpty());
    const QString sheet =
        QString::fromUtf8(reporttest::zipEntry(file, u("xl/worksheets/sheet1.xml")));
    const QString styles = QString::fromUtf8(reporttest::zipEntry(file, u("xl/styles.xml")));
    QVERIFY(!sheet.isEmpty());
    // Title, header line, one row per reading.
    QCOMPARE(sheet.count(u("<row ")), 2 + lines.size());
    QVERIFY(sheet.contains(u("设备数据采集报表")));
    for (const QString& caption : Captions)
        QVERIFY2(sheet.contains(u("<t>") + caption + u("</t>")), qPrintable(caption));
    // Rows 1 and 2, the title and the header line, stay frozen above the scrolling readings.
    QVERIFY(sheet.contains(u("<pane ySplit=\"2\" topLeftCell=\"A3\" activePane=\"bottomLeft\" "
                             "state=\"frozen\"/>")));
    // Row 3: the counter and flow values as numbers; the time as a date serial.
    const QRegularExpression counter(u("<c r=\"A3\"( s=\"\\d+\")?><v>1</v></c>"));
    QVERIFY2(sheet.contains(counter), qPrintable(sheet.left(3000)));
    QVERIFY(sheet.contains(QRegularExpression(u("<c r=\"C3\"( s=\"\\d+\")?><v>12.5</v></c>"))));
    // Column T is the 20th column, the acquisition time. It must hold a numeric serial with a
    // style, and that style's number format appears in styles.xml.
    const auto time =
        QRegularExpression(u("<c r=\"T3\" s=\"(\\d+)\"><v>(4\\d{4}(\\.\\d+)?)</v></c>"))
            .match(sheet);
    QVERIFY2(time.hasMatch(), qPrintable(sheet.left(4000)));
    QVERIFY(styles.contains(u("formatCode=\"yyyy-mm-dd hh:mm:ss\"")));
    // Printed from the spreadsheet: landscape A3, one page wide, the header line on every page.
    QVERIFY(sheet.contains(QRegularExpression(u("<pageSetup paperSize=\"8\" fitToHeight=\"0\" "
                                                "orientation=\"landscape\"/>"))));
    // Row 2, the header line, is defined as the print title of the sheet named after the report
    // title.
    QVERIFY(QString::fromUtf8(reporttest::zipEntry(file, u("xl/workbook.xml")))
                .contains(u("_xlnm.Print_Titles\" localSheetId=\"0\">'设备数据采集报表'!$2:$2<")));
    QVERIFY(styles.contains(u("<fgColor rgb=\"FFFFDA46\"/>")));
    QVERIFY(styles.contains(u("<name val=\"宋体\"/>")) &&
            styles.contains(u("<name val=\"Arial\"/>")));

    if (!reporttest::have(QStringLiteral("soffice")))
        QSKIP("LibreOffice missing: the sheet was checked, not opened");
    // A fresh profile folder keeps the conversion from using or changing the user's own
    // LibreOffice settings.
    QTemporaryDir profile;
    QTemporaryDir outDir;
    const QString converted = reporttest::run(
        QStringLiteral("soffice"),
        {u("-env:UserInstallation=file://") + profile.path(), u("--headless"), u("--convert-to"),
         u("csv:Text - txt - csv (StarCalc):44,34,76"), u("--outdir"), outDir.path(), file},
        180000);
    QFile csv(outDir.filePath(u("r.csv")));
    QVERIFY2(csv.open(QIODevice::ReadOnly), qPrintable(converted));
    const QStringList rows =
        QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 2 + lines.size());
    // Row index 1 of the CSV is the header line; the title row comes before it.
    QCOMPARE(rows.at(1).split(u',').mid(0, 20), Captions);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringList cells = rows.at(i + 2).split(u',');
        QCOMPARE(cells.size(), 20);
        // Each converted row must read back exactly as the report line, including the counter and
        // the time text. Splitting on commas assumes no cell holds one.
        QCOMPARE(cells, lines.at(i));
    }
}

void TestBaobiao::printingMatchesExport() {
    if (!reporttest::have(QStringLiteral("pdftotext")))
        QSKIP("poppler-utils missing");
    select(u("一号表"));
    generate();
    const QString exported =
        exportTo(m_form->findChild<QPushButton*>(QStringLiteral("btn2")), QStringLiteral("x.pdf"));
    const QString printed = m_out.filePath(QStringLiteral("printed.pdf"));
    // setPrintDialogHandler returns the previous handler, which is put back after each print. The
    // replacement prints to a PDF file instead of showing a dialog.
    auto previous = quellit::report::setPrintDialogHandler([&](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        return true;
    });
    auto* preview = m_form->findChild<ReportPreview*>(QStringLiteral("frxprvw1"));
    // The window is made active so that setFocus takes effect and Ctrl+P reaches the preview.
    QApplication::setActiveWindow(m_form.get());
    preview->setFocus();
    QTest::keyClick(preview, Qt::Key_P, Qt::ControlModifier);
    quellit::report::setPrintDialogHandler(previous);
    QVERIFY(QFileInfo::exists(printed));
    const auto text = [](const QString& f) {
        return reporttest::run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), f, u("-")});
    };
    // The printed PDF and the exported PDF must give the same text layout and the same page size.
    QCOMPARE(text(printed), text(exported));
    const auto size = [](const QString& f) {
        return QRegularExpression(u("Page size:.*"))
            .match(reporttest::run(QStringLiteral("pdfinfo"), {f}))
            .captured();
    };
    QCOMPARE(size(printed), size(exported));

    // On a printer's own paper the page is scaled down to fit, its content unchanged.
    const QString onA4 = m_out.filePath(QStringLiteral("a4.pdf"));
    previous = quellit::report::setPrintDialogHandler([&](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(onA4);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageOrientation(QPageLayout::Portrait);
        return true;
    });
    QVERIFY(preview->print());
    quellit::report::setPrintDialogHandler(previous);
    QVERIFY2(size(onA4).contains(QRegularExpression(u("595(\\.\\d+)? x 84[12]"))),
             qPrintable(size(onA4)));
    // Whitespace is stripped before comparing, because scaling to A4 portrait changes the spacing
    // that pdftotext -layout reproduces.
    QCOMPARE(plain(text(onA4)), plain(text(exported)));
    // The context menu offers the same.
    bool found = false;
    for (QAction* a : preview->actions())
        found = found || a->text() == u("打印…");
    QVERIFY(found);
}

void TestBaobiao::previewKeysAndZoom() {
    useMultiPageDevice();
    select(u("多页表"));
    generate();
    auto* preview = m_form->findChild<ReportPreview*>(QStringLiteral("frxprvw1"));
    preview->setFocus();
    QCOMPARE(preview->zoom(), 1.0);
    QCOMPARE(preview->currentPage(), 0);
    // Pages are counted from 0. A PageDown followed by a PageUp returns to the same page.
    QTest::keyClick(preview, Qt::Key_PageDown);
    QCOMPARE(preview->currentPage(), 1);
    QTest::keyClick(preview, Qt::Key_PageDown);
    QTest::keyClick(preview, Qt::Key_PageUp);
    QCOMPARE(preview->currentPage(), 1);
    QTest::keyClick(preview, Qt::Key_Plus, Qt::ControlModifier);
    QVERIFY(preview->zoom() > 1.0);
    QCOMPARE(preview->currentPage(), 1); // zooming keeps the page in view
    QTest::keyClick(preview, Qt::Key_Minus, Qt::ControlModifier);
    // One step in and two steps out leave the zoom below 1.0.
    QTest::keyClick(preview, Qt::Key_Minus, Qt::ControlModifier);
    QVERIFY(preview->zoom() < 1.0);
    // An angle delta of 240 is two wheel notches of 120. With Ctrl held, the wheel zooms in.
    QWheelEvent wheel(QPointF(50, 50), preview->mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, 240), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    const double before = preview->zoom();
    QApplication::sendEvent(preview->viewport(), &wheel);
    QVERIFY(preview->zoom() > before);
    // Ctrl+0 restores a zoom of exactly 1.0.
    QTest::keyClick(preview, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(preview->zoom(), 1.0);
}

// The expected mode is 0666 without the mask's bits: 022 gives 0644, 027 gives 0640 and 002 gives
// 0664.
void TestBaobiao::exportsFollowTheUmask_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("mode");
    QTest::newRow("pdf, 022") << u("btn2") << 022 << 0644;
    QTest::newRow("xlsx, 022") << u("btn3") << 022 << 0644;
    QTest::newRow("xlsx, 027") << u("btn3") << 027 << 0640;
    QTest::newRow("xlsx, 002") << u("btn3") << 002 << 0664;
}

void TestBaobiao::exportsFollowTheUmask() {
    QFETCH(QString, button);
    QFETCH(int, mask);
    QFETCH(int, mode);
    const mode_t before = ::umask(mode_t(mask));
    // The old umask is restored when the function returns, including when a QCOMPARE fails and
    // returns early.
    const auto restore = qScopeGuard([before] { ::umask(before); });
    select(QString());
    m_form->findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    // The mask is written in octal, so 022 gives the name mask22.pdf or mask22.xlsx.
    const QString file = exportTo(m_form->findChild<QPushButton*>(button),
                                  QStringLiteral("mask%1.%2")
                                      .arg(mask, 0, 8)
                                      .arg(button == u("btn2") ? u("pdf") : u("xlsx")));
    QCOMPARE(m_messages->texts(), QStringList());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
    // The low 12 bits of st_mode hold the permissions, plus setuid, setgid and sticky, none of
    // which may be set.
    QCOMPARE(int(info.st_mode & 07777), mode);
}

void TestBaobiao::exportFolderRememberedAfterSuccess() {
    select(QString());
    m_form->findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    auto* xlsx = m_form->findChild<QPushButton*>(QStringLiteral("btn3"));
    QTemporaryDir good;
    m_answer = good.filePath(QStringLiteral("a.xlsx"));
    xlsx->click();
    QCOMPARE(m_messages->texts(), QStringList());

    // Each target fails; the next dialog still opens where the last export succeeded.
    for (const QString& bad : {u("/proc/quellit-export.xlsx"), u("/nonexistent/dir/b.xlsx")}) {
        m_answer = bad;
        xlsx->click();
        QCOMPARE(m_messages->messages().size(), 1);
        m_messages->clear();
        m_answer.clear(); // the operator cancels the next dialog
        xlsx->click();
        QCOMPARE(m_askedIn, good.path());
    }
    // A folder that went away since is not offered either.
    m_answer = good.filePath(QStringLiteral("sub/c.xlsx"));
    QVERIFY(QDir(good.path()).mkdir(QStringLiteral("sub")));
    xlsx->click();
    QCOMPARE(m_messages->texts(), QStringList());
    QVERIFY(QDir(good.filePath(QStringLiteral("sub"))).removeRecursively());
    m_answer.clear();
    xlsx->click();
    // A successful export into sub would make sub the folder to offer next. Once sub is removed,
    // the dialog must open in some folder that exists, not in sub.
    QVERIFY(m_askedIn != good.filePath(QStringLiteral("sub")));
    QVERIFY(QFileInfo(m_askedIn).isDir());
}

QTEST_MAIN(TestBaobiao)
#include "tst_baobiao.moc"
