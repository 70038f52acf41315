#include "meterserver/ValueText.h"

#include <QtTest>

#include <limits>

using quellit::meterserver::realText;

class TestValueText final : public QObject {
    Q_OBJECT
  private slots:
    void reals_data();
    void reals();
};

void TestValueText::reals_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("zero") << 0.0 << QByteArray("0");
    QTest::newRow("a reading") << 12.5 << QByteArray("12.5");
    QTest::newRow("a register total") << 100000000.25 << QByteArray("100000000.25");
    QTest::newRow("negative") << -0.75 << QByteArray("-0.75");
    QTest::newRow("sum with binary noise below") << 490.31999999999994 << QByteArray("490.32");
    QTest::newRow("sum with binary noise above") << 0.1 + 0.2 << QByteArray("0.3");
    QTest::newRow("fifteen digits kept") << 123456789.012345 << QByteArray("123456789.012345");
    QTest::newRow("tiny") << 1.5e-9 << QByteArray("1.5e-09");
    QTest::newRow("huge") << 2.5e20 << QByteArray("2.5e+20");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QByteArray("inf");
}

void TestValueText::reals() {
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(realText(value), text);
}

QTEST_APPLESS_MAIN(TestValueText)
#include "tst_valuetext.moc"
