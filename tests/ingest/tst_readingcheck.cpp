// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "meterserver/ReadingCheck.h"

#include <QTest>

#include <cstdlib>
#include <ctime>

using namespace quellit::meterserver;

class TestReadingCheck final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void wallClockTimes_data();
    void wallClockTimes();
    void names_data();
    void names();
    void values_data();
    void values();
};

void TestReadingCheck::initTestCase() {
    // Times have no zone; a zone with a skipped hour shows whether one sneaks in.
    qputenv("TZ", "Europe/Berlin");
    // tzset makes the C library reread TZ at once. Without it, the zone in effect before the
    // change could stay in use for the rest of the run.
    tzset();
}

// The row's text is the whole input. valid says whether wallClockTime must give a result for it.
void TestReadingCheck::wallClockTimes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << "2026-11-01 00:00:00" << true;
    // In the zone set above, the spring row's half hour does not exist and the autumn row's half
    // hour happens twice. Both must still parse, because the text names no zone.
    QTest::newRow("hour skipped in spring") << "2026-03-29 02:30:00" << true;
    QTest::newRow("hour twice in autumn") << "2026-10-25 02:30:00" << true;
    QTest::newRow("leap day") << "2028-02-29 23:59:59" << true;
    // 2026 is not a leap year and 2028 is, so the same day is refused here and accepted in the row
    // above.
    QTest::newRow("no leap day") << "2026-02-29 12:00:00" << false;
    QTest::newRow("hour 24") << "2026-11-01 24:00:00" << false;
    QTest::newRow("second 60") << "2026-11-01 23:59:60" << false;
    // Fields have a fixed width, so a one-digit month is refused even though its value is in
    // range.
    QTest::newRow("short month") << "2026-1-01 00:00:00" << false;
    QTest::newRow("T between") << "2026-11-01T00:00:00" << false;
    QTest::newRow("with zone") << "2026-11-01 00:00:00Z" << false;
    QTest::newRow("sign in field") << "2026-+1-01 00:00:00" << false;
    QTest::newRow("date only") << "2026-11-01" << false;
    QTest::newRow("empty") << "" << false;
}

void TestReadingCheck::wallClockTimes() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const auto parsed = wallClockTime(text);
    QCOMPARE(parsed.has_value(), valid);
    // Each valid row is already written in ISO date and time form with one blank between. So the
    // result's two parts, formatted the same way and joined, must give back the input exactly.
    if (valid)
        QCOMPARE(parsed->first.toString(Qt::ISODate) + u' ' + parsed->second.toString(Qt::ISODate),
                 text);
}

void TestReadingCheck::names_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("problem"); // part of the refusal; empty: accepted
    QTest::addColumn<QStringList>("columns");

    // Names are trimmed and matched without regard to letter case. columns() gives them back in
    // the schema's spelling, for example " SB_DATA_TIME " becomes "Sb_Data_Time".
    QTest::newRow("any letter case, schema spelling out")
        << QStringList{"sb_id", " SB_DATA_TIME ", "zx_lj"} << QString()
        << QStringList{"Sb_Id", "Sb_Data_Time", "Zx_Lj"};
    QTest::newRow("unknown") << QStringList{"Sb_Id", "Sb_Data_Time", "Temp"} << "\"Temp\""
                             << QStringList();
    // Duplicates are found after case folding, so "Z_Lj" and "z_lj" count as the same column and
    // the message uses the schema spelling.
    QTest::newRow("twice in other case") << QStringList{"Sb_Id", "Sb_Data_Time", "Z_Lj", "z_lj"}
                                         << "Z_Lj appears twice" << QStringList();
    // Sb_Id and Sb_Data_Time are required. The refusal names whichever one is absent.
    QTest::newRow("no device") << QStringList{"Sb_Data_Time", "Z_Lj"} << "Sb_Id" << QStringList();
    QTest::newRow("no time") << QStringList{"Sb_Id", "Z_Lj"} << "Sb_Data_Time" << QStringList();
}

void TestReadingCheck::names() {
    QFETCH(QStringList, names);
    QFETCH(QString, problem);
    QFETCH(QStringList, columns);
    const ReadingCheck check(names);
    if (problem.isEmpty()) {
        QCOMPARE(check.namesProblem(), QString());
        QCOMPARE(check.columns(), columns);
    } else {
        QVERIFY2(check.namesProblem().contains(problem), qPrintable(check.namesProblem()));
        std::vector<QVariant> values;
        QString why;
        // A refused header must also refuse every row. A row with one "1" per name is well formed,
        // yet check() still fails and reports exactly namesProblem(), so the header problem comes
        // before any value check.
        QVERIFY(!check.check(QStringList(names.size(), QStringLiteral("1")), values, why));
        QCOMPARE(why, check.namesProblem());
    }
}

void TestReadingCheck::values_data() {
    QTest::addColumn<QStringList>("texts"); // Sb_Id, Sb_Data_Time, Zx_Lj, Sx_Bj
    QTest::addColumn<QString>("problem");   // part of the refusal; empty: accepted
    QTest::addColumn<QVariantList>("stored");

    QTest::newRow("good") << QStringList{"7", "2026-11-01 10:00:00", "12.5", "1"} << QString()
                          << QVariantList{7LL, "2026-11-01 10:00:00", 12.5, "1"};
    QTest::newRow("blanks around values")
        << QStringList{" 7 ", " 2026-03-29 02:00:00 ", " 1e3 ", " 0 "} << QString()
        << QVariantList{7LL, "2026-03-29 02:00:00", 1000.0, "0"};
    QTest::newRow("empty number and flag are null")
        << QStringList{"7", "2026-11-01 10:00:00", "", ""} << QString()
        << QVariantList{7LL, "2026-11-01 10:00:00", QVariant(), QVariant()};
    QTest::newRow("device not whole")
        << QStringList{"7.5", "2026-11-01 10:00:00", "1", "0"} << "column Sb_Id" << QVariantList();
    QTest::newRow("no device") << QStringList{"", "2026-11-01 10:00:00", "1", "0"} << "column Sb_Id"
                               << QVariantList();
    QTest::newRow("bad time") << QStringList{"7", "01.11.2026 10:00", "1", "0"}
                              << "column Sb_Data_Time" << QVariantList();
    // Only a point separates decimals; "12,5" is refused whatever the locale.
    QTest::newRow("comma decimal")
        << QStringList{"7", "2026-11-01 10:00:00", "12,5", "0"} << "column Zx_Lj" << QVariantList();
    // Only finite numbers pass; "inf" is refused.
    QTest::newRow("infinite") << QStringList{"7", "2026-11-01 10:00:00", "inf", "0"}
                              << "column Zx_Lj" << QVariantList();
    // The flag accepts 0 and 1 in these rows; 2 is refused.
    QTest::newRow("flag 2") << QStringList{"7", "2026-11-01 10:00:00", "1", "2"} << "column Sx_Bj"
                            << QVariantList();
    // A row whose length differs from the header's is refused with both counts in the message.
    QTest::newRow("too few") << QStringList{"7", "2026-11-01 10:00:00"} << "2 values for 4"
                             << QVariantList();
}

void TestReadingCheck::values() {
    QFETCH(QStringList, texts);
    QFETCH(QString, problem);
    QFETCH(QVariantList, stored);
    // The column order fixed here is the order of the texts in every row of values_data.
    const ReadingCheck check({"Sb_Id", "Sb_Data_Time", "Zx_Lj", "Sx_Bj"});
    std::vector<QVariant> values;
    QString why;
    const bool ok = check.check(texts, values, why);
    QCOMPARE(ok, problem.isEmpty());
    if (!ok) {
        QVERIFY2(why.contains(problem), qPrintable(why));
        return;
    }
    // check() fills a std::vector, which is turned into a QVariantList so that it can be compared
    // with the row's expectation.
    QCOMPARE(QVariantList(values.begin(), values.end()), stored);
}

QTEST_GUILESS_MAIN(TestReadingCheck)
#include "tst_readingcheck.moc"
