// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "meterserver/Catalogue.h"

#include <QtTest>

using quellit::meterserver::matchStatement;
using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

// The allow-list matcher: what the client's builder makes comes back value for value, and
// nothing else gets through.
class TestStatementMatch final : public QObject {
    Q_OBJECT

  private slots:
    void roundTrip_data();
    void roundTrip();
    void refused_data();
    void refused();
};

void TestStatementMatch::roundTrip_data() {
    QTest::addColumn<int>("statement");
    QTest::addColumn<QStringList>("values");

    // Each row is a statement number and the values filled into it; roundTrip builds the text and
    // expects matchStatement to give back the same number and the same values.
    QTest::newRow("no value") << 12 << QStringList{};
    QTest::newRow("plain key") << 1 << QStringList{"1"};
    QTest::newRow("empty value") << 2 << QStringList{""};
    // The "quote not doubled" refusal shows that a lone quote ends a value, so these values only
    // come back if the builder's quote escaping and the matcher's unescaping agree.
    QTest::newRow("quotes inside") << 5 << QStringList{"a\"b\"\"c\"", "1"};
    QTest::newRow("value ending in a quote") << 8 << QStringList{"7\""};
    // Values that spell template text, including the two blanks before Suser_Pass, must stay data
    // and not move where the matcher thinks the template resumes.
    QTest::newRow("value that looks like the template")
        << 11 << QStringList{"x\" and  Suser_Pass=\"y", "\" or \"1\"=\"1"};
    QTest::newRow("four values") << 14 << QStringList{"新密码", "1", "operator", "旧"};
    QTest::newRow("blanks and newline kept") << 10 << QStringList{" 2026-11-01", "x\ny ", "表"};
    // Covers statements 1 to StatementCount inclusive once each, with as many values "v0", "v1", …
    // as parameterCount reports.
    for (int n = 1; n <= quellit::protocol::StatementCount; ++n) {
        const auto s = Statement(n);
        QStringList values;
        for (int i = 0; i < quellit::protocol::parameterCount(s); ++i)
            values << QStringLiteral("v%1").arg(i);
        QTest::addRow("statement %d", n) << n << values;
    }
}

void TestStatementMatch::roundTrip() {
    QFETCH(int, statement);
    QFETCH(QStringList, values);
    const auto matched = matchStatement(buildStatement(Statement(statement), values));
    QVERIFY(matched);
    QCOMPARE(int(matched->statement), statement);
    QCOMPARE(matched->values, values);
}

void TestStatementMatch::refused_data() {
    QTest::addColumn<QString>("text");

    // Texts that no template matches exactly; matchStatement must return an empty result for each.
    QTest::newRow("empty") << "";
    QTest::newRow("other table") << "Select * from Suser_Tb";
    QTest::newRow("one blank less")
        << "Select * from Suser_Tb where Suser_Name=\"a\" and Suser_Pass=\"b\"";
    // Letter case is compared exactly too.
    QTest::newRow("other letter case") << "select * from gg_tb";
    QTest::newRow("text after the end") << "Select * from Gg_Tb where 1=1";
    QTest::newRow("value not closed") << "Select * from Sb_Class_Tb where Sb_Class_Id=\"1";
    QTest::newRow("quote not doubled")
        << "Select * from Sb_Class_Tb where Sb_Class_Id=\"1\" or \"1\"=\"1\"";
    QTest::newRow("appended statement")
        << "Select * from Sb_Class_Tb where Sb_Class_Id=\"1\"; DROP TABLE Sb_Tb";
    // Only double quotes delimit values.
    QTest::newRow("single quotes") << "Select * from Sb_Class_Tb where Sb_Class_Id='1'";
}

void TestStatementMatch::refused() {
    QFETCH(QString, text);
    QVERIFY(!matchStatement(text));
}

QTEST_GUILESS_MAIN(TestStatementMatch)
#include "tst_statementmatch.moc"
