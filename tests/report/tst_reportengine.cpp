// The report engine on small templates of its own: reading templates, cross-tab values, laying
// out pages, and what the exports leave behind.

#include "platform/core/Error.h"
#include "platform/report/PdfFinish.h"
#include "platform/report/Report.h"
#include "platform/report/ReportExport.h"
#include "platform/report/ReportFonts.h"
#include "tests/report/ReportTestTools.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace quellit::report;

namespace {

// Builds a QString from a UTF-8 literal, for the Chinese captions, titles and messages.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// A4 portrait, one title, a cross-tab of two row levels, a footer with the page number.
QByteArray smallTemplate(int widthPx = 60) {
    // Sizes are given in millimetres for the page and bands and in pixels for the cross-tab. %1
    // sets the width of both row levels. The footer's [Page] and [TotalPages] are filled in per
    // page, for example "第2页，共5页".
    return QStringLiteral(R"({"format": "quellit-report", "version": 1,
      "page": {"width_mm": 210, "height_mm": 297, "margins_mm": {"left": 10, "top": 10,
               "right": 10, "bottom": 10}},
      "bands": [
        {"type": "report_title", "height_mm": 12, "objects": [{"type": "text", "name": "T",
          "width_mm": 100, "height_mm": 7, "text": "标题", "font": {"family": "宋体"}}]},
        {"type": "master_data", "height_mm": 20, "objects": [{"type": "crosstab", "name": "C",
          "rows": [{"caption": "号", "width_px": %1}, {"caption": "名", "width_px": %1}],
          "cell_height_px": 22,
          "header_font": {"family": "宋体"}, "cell_font": {"family": "Arial"}}]},
        {"type": "page_footer", "height_mm": 6, "objects": [{"type": "text", "name": "F",
          "width_mm": 100, "height_mm": 5, "text": "第[Page]页，共[TotalPages]页",
          "font": {"family": "宋体"}}]}]})")
        .arg(widthPx)
        .toUtf8();
}

std::shared_ptr<const PreparedReport> prepare(int lines, int widthPx = 60) {
    Report report(ReportTemplate::parse(smallTemplate(widthPx), QStringLiteral("test")));
    report.beforePrint = [lines](const PrintEvent& e) {
        if (!e.crossTab)
            return;
        for (int i = 1; i <= lines; ++i) {
            const QString row[] = {QString::number(i), QStringLiteral("n%1").arg(i)};
            e.crossTab->addValue(
                row, u("时间"),
                QStringLiteral("2026-11-01 10:00:%1").arg(i % 60, 2, 10, QLatin1Char('0')));
        }
    };
    return report.prepare();
}

} // namespace

class TestReportEngine final : public QObject {
    Q_OBJECT
  private slots:
    void refusesFaultyTemplates_data();
    void refusesFaultyTemplates();
    void crossTabKeepsOrderAndMergesEqualLines();
    void longCrossTabContinuesWithHeaderRepeated();
    void wideCrossTabIsScaledToTheBand();
    void fontsStandInForMissingFamilies();
    void xlsxContinuesOnAnotherSheet();
    void cancelledExportsLeaveNothing();
    void radicalsInTextMapsBecomeIdeographs();
};

void TestReportEngine::refusesFaultyTemplates_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reason");
    const QByteArray good = smallTemplate();
    QTest::newRow("not json") << QByteArray("{") << QString();
    // Each faulty template is the good one with one replacement. The reason is the expected end of
    // the error text, after the common prefix that names the template.
    QTest::newRow("other format") << QByteArray(good).replace("quellit-report", "other")
                                  << u("不是报表模板");
    QTest::newRow("future version")
        << QByteArray(good).replace("\"version\": 1", "\"version\": 2") << u("不支持的版本 2");
    QTest::newRow("unknown band") << QByteArray(good).replace("page_footer", "page_side")
                                  << u("未知的带区类型：page_side");
    // Only the title band has a height of 12, so only that value turns negative.
    QTest::newRow("negative size")
        << QByteArray(good).replace("\"height_mm\": 12", "\"height_mm\": -1")
        << u("“height_mm”应为非负数");
    QTest::newRow("margins over page")
        << QByteArray(good).replace("\"left\": 10", "\"left\": 300") << u("页边距大于页面");
    // Arial appears only in cell_font, so only that font loses its family.
    QTest::newRow("no font") << QByteArray(good).replace("{\"family\": \"Arial\"}", "{}")
                             << u("“cell_font”缺少字体名");
}

void TestReportEngine::refusesFaultyTemplates() {
    QFETCH(QByteArray, json);
    QFETCH(QString, reason);
    try {
        ReportTemplate::parse(json, QStringLiteral("t.json"));
        QFAIL("accepted");
    } catch (const quellit::Error& e) {
        // Every rejection throws quellit::Error, whose text starts with the template's name.
        QVERIFY2(e.text().startsWith(u("报表模板 t.json 有误：")), qPrintable(e.text()));
        QVERIFY2(e.text().endsWith(reason), qPrintable(e.text()));
    }
    // The stored template of the client reads.
    QVERIFY(ReportTemplate::load(QStringLiteral(":/reports/BaobiaoUnit.report.json"))
                .findObject(QStringLiteral("Cross1")));
}

void TestReportEngine::crossTabKeepsOrderAndMergesEqualLines() {
    // Two row levels. Lines keep the order in which they first appear, so "2 b" comes before "1
    // a". A repeated line merges with the earlier one, and a cell written twice keeps its last
    // value.
    CrossTabData data(2);
    const auto add = [&data](const char* a, const char* b, const char* column, const char* cell) {
        const QString row[] = {u(a), u(b)};
        data.addValue(row, u(column), u(cell));
    };
    add("2", "b", "x", "1");
    add("1", "a", "x", "2");
    add("2", "b", "y", "3"); // same line, second column
    add("2", "b", "x", "4"); // same cell again: the last value shows
    // A line whose levels are all empty still counts, which makes three lines.
    add("", "", "x", "");
    QCOMPARE(data.lineCount(), 3);
    QCOMPARE(data.columnCount(), 2);
    QCOMPARE(data.rowValue(0, 0), u("2"));
    QCOMPARE(data.rowValue(1, 0), u("1"));
    QCOMPARE(data.cell(0, 0), u("4"));
    QCOMPARE(data.cell(0, 1), u("3"));
    QVERIFY(data.cell(1, 1).isEmpty());
    QVERIFY(data.rowValue(2, 1).isEmpty());
    const QString tooFew[] = {u("1")};
    // A row with fewer values than there are levels is refused.
    QVERIFY_THROWS_EXCEPTION(quellit::Error, data.addValue(tooFew, u("x"), u("")));
}

void TestReportEngine::longCrossTabContinuesWithHeaderRepeated() {
    const auto report = prepare(200);
    QVERIFY(report->pageCount() >= 5);
    qsizetype next = 0;
    for (int p = 0; p < report->pageCount(); ++p) {
        const PreparedPage& page = report->pages[static_cast<std::size_t>(p)];
        // Each page holds a single cross-tab part. Its first line follows on from where the
        // previous page ended, so the counts add up to all 200 lines.
        QCOMPARE(page.parts.size(), std::size_t(1)); // each page has its header line and lines
        const CrossTabPart& part = page.parts.front();
        QCOMPARE(part.first, next);
        QVERIFY(part.count > 0);
        next += part.count;
        // Above the footer, which carries the page numbers.
        const PlacedText& footer = page.texts.back();
        // The part must end above the footer's top, within a 0.01 px tolerance. The footer is the
        // last text placed on each page.
        QVERIFY(part.origin.y() + part.height() <= footer.rect.top() + 0.01);
        QCOMPARE(footer.text, u("第%1页，共%2页").arg(p + 1).arg(report->pageCount()));
        if (p > 0) // the header line moves to the top margin on later pages
            QCOMPARE(part.origin.y(), 10 * PxPerMm);
    }
    QCOMPARE(next, 200);
    QCOMPARE(reporttest::pageTexts(*report, 0).first(), u("标题"));
    QVERIFY(!reporttest::pageTexts(*report, 1).contains(u("标题")));

    // Lines taller than a page: one a page, and preparation ends.
    QByteArray tall = smallTemplate();
    // A 2000 px cell is taller than any page. Each of the three lines still gets a page of its
    // own, and preparation must end rather than keep adding empty pages.
    tall.replace("\"cell_height_px\": 22", "\"cell_height_px\": 2000");
    Report tallReport(ReportTemplate::parse(tall, QStringLiteral("tall")));
    tallReport.beforePrint = [](const PrintEvent& e) {
        if (!e.crossTab)
            return;
        for (int i = 0; i < 3; ++i) {
            const QString row[] = {QString::number(i), QString()};
            e.crossTab->addValue(row, u("x"), QString());
        }
    };
    QCOMPARE(reporttest::lines(*tallReport.prepare()).size(), 3);

    // With no lines, the report still has one page, holding one part with a count of 0.
    const auto empty = prepare(0);
    QCOMPARE(empty->pageCount(), 1);
    QCOMPARE(empty->pages.front().parts.front().count, 0);
}

void TestReportEngine::wideCrossTabIsScaledToTheBand() {
    // The usable band width is 210 mm less the two 10 mm margins, in pixels.
    const double band = (210 - 20) * PxPerMm;
    const auto narrow = prepare(3, 60);
    QCOMPARE(narrow->pages.front().parts.front().layout->scale, 1.0);
    const auto wide = prepare(3, 400); // two columns of 400 px and the time: wider than A4
    const CrossTabPart& part = wide->pages.front().parts.front();
    QVERIFY(part.layout->scale < 1.0);
    // The scale shrinks the whole table so that its scaled width equals the band, within half a
    // pixel, and the table starts at the left margin.
    QVERIFY(qAbs(part.layout->totalWidth() * part.layout->scale - band) < 0.5);
    QVERIFY(qAbs(part.origin.x() - 10 * PxPerMm) < 0.5);
    // Columns grow to their widest text: the time column is wider than its 60 px.
    QVERIFY(narrow->pages.front().parts.front().layout->widths.back() > 100);
}

// 宋体 must resolve to an installed CJK family. Arial must resolve to itself or to Liberation Sans
// or Arimo.
void TestReportEngine::fontsStandInForMissingFamilies() {
    QString simsun = resolveFamily(u("宋体"));
    QVERIFY2(simsun.contains(u("CJK")) || simsun.contains(u("Ming")), qPrintable(simsun));
    const QString arial = resolveFamily(QStringLiteral("Arial"));
    QVERIFY2(arial == QStringLiteral("Arial") || arial == QStringLiteral("Liberation Sans") ||
                 arial == QStringLiteral("Arimo"),
             qPrintable(arial));
}

void TestReportEngine::xlsxContinuesOnAnotherSheet() {
    if (!reporttest::have(QStringLiteral("unzip")))
        QSKIP("unzip missing");
    const auto report = prepare(25);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("s.xlsx"));
    XlsxOptions options;
    // With 12 rows per sheet, the title and header leave ten lines per sheet. So 25 lines give 10,
    // 10 and 5 lines, that is 12, 12 and 7 rows, and no fourth sheet.
    options.maxRowsPerSheet = 12; // title, header, ten lines
    QVERIFY(exportXlsx(*report, file, options));
    QStringList sheets;
    for (int i = 1; i <= 4; ++i)
        sheets << QString::fromUtf8(
            reporttest::zipEntry(file, QStringLiteral("xl/worksheets/sheet%1.xml").arg(i)));
    QCOMPARE(sheets.at(0).count(u("<row ")), 12);
    QCOMPARE(sheets.at(1).count(u("<row ")), 12);
    QCOMPARE(sheets.at(2).count(u("<row ")), 7);
    QVERIFY(sheets.at(3).isEmpty());
    for (int i = 0; i < 3; ++i)
        QVERIFY(sheets.at(i).contains(u("<t>号</t>")) && sheets.at(i).contains(u("<t>标题</t>")));
    // The 11th line opens the second sheet.
    QVERIFY(sheets.at(1).contains(QRegularExpression(u("<c r=\"A3\"( s=\"\\d+\")?><v>11</v>"))));
    const QString book = QString::fromUtf8(reporttest::zipEntry(file, u("xl/workbook.xml")));
    // The continuation sheet takes the title's name followed by " (2)".
    QVERIFY(book.contains(u("name=\"标题\"")) && book.contains(u("name=\"标题 (2)\"")));
}

void TestReportEngine::cancelledExportsLeaveNothing() {
    const auto report = prepare(120);
    QTemporaryDir dir;
    // A progress callback that returns false stops each export before it finishes.
    const auto stop = [](qsizetype, qsizetype) { return false; };
    QVERIFY(!exportPdf(*report, dir.filePath(QStringLiteral("c.pdf")), {}, stop));
    QVERIFY(!exportXlsx(*report, dir.filePath(QStringLiteral("c.xlsx")), {}, stop));
    // Hidden entries are listed too. A cancelled export leaves no file behind, temporary ones
    // included.
    QVERIFY(QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                .isEmpty());
    // An existing file stays as it was.
    QFile old(dir.filePath(QStringLiteral("c.pdf")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QVERIFY(!exportPdf(*report, old.fileName(), {}, stop));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old"));
    old.close();
    // Finished, it replaces the file without asking.
    QVERIFY(exportPdf(*report, old.fileName(), {}));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QVERIFY(old.readAll().startsWith("%PDF-"));
}

void TestReportEngine::radicalsInTextMapsBecomeIdeographs() {
    QCOMPARE(ideographForRadical(0x2F46), char32_t(0x65E0)); // 无
    QCOMPARE(ideographForRadical(0x2EDA), char32_t(0x9875)); // 页
    QCOMPARE(ideographForRadical(0x2F50), char32_t(0x6BD4)); // 比
    QCOMPARE(ideographForRadical(0x8BBE), char32_t(0x8BBE));
    // A minimal PDF whose ToUnicode map sends codes to radicals, both in an array range and as the
    // start of a plain range.
    const QByteArray pdf = QByteArray("%PDF-1.4\n1 0 obj\n<<\n/Title (t)\n>>\nendobj\n"
                                      "2 0 obj\n<< /Length 60 >>\nstream\n2 beginbfrange\n"
                                      "<0001> <0002> [<2F46> <2F50>]\n<2F46> <2F46> <0041>\n"
                                      "endbfrange\nendstream\nendobj\n");
    QByteArray doc = pdf + "3 0 obj\n<< /Type /Font /ToUnicode 2 0 R >>\nendobj\n";
    // The cross-reference table starts where the document ends now. startxref points at this
    // offset and the update's /Prev must repeat it.
    const qsizetype xref = doc.size();
    QByteArray table = "xref\n0 4\n0000000000 65535 f \n";
    for (const char* obj : {"1 0 obj", "2 0 obj", "3 0 obj"})
        table += QByteArray::number(doc.indexOf(obj)).rightJustified(10, '0') + " 00000 n \n";
    table += "trailer\n<<\n/Size 4\n/Info 1 0 R\n/Root 3 0 R\n>>\nstartxref\n" +
             QByteArray::number(xref) + "\n%%EOF\n";
    doc += table;
    const QByteArray finished = finishPdf(doc, u("作者"), QString());
    // The finish appends an incremental update. The array values become ideographs, while the
    // source codes in the plain range stay as they were.
    QVERIFY(finished.startsWith(doc)); // an update appended, nothing rewritten
    const QByteArray update = finished.mid(doc.size());
    QVERIFY2(update.contains("<0001> <0002> [<65E0> <6BD4>]\n"), update.constData());
    QVERIFY(update.contains("<2F46> <2F46> <0041>\n")); // source codes stay
    // The author is written as hexadecimal UTF-16 with a byte order mark.
    QVERIFY(update.contains("/Author <FEFF4F5C8005>"));
    QVERIFY(update.contains(QByteArray("/Prev " + QByteArray::number(xref))));
    // Input that is not a PDF is returned unchanged.
    QCOMPARE(finishPdf("not a pdf", u("a"), u("b")), QByteArray("not a pdf"));
}

QTEST_MAIN(TestReportEngine)
#include "tst_reportengine.moc"
