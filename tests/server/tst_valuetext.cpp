/*
 * Checks the text realText makes for doubles in two ways. A table pins exact texts for signs,
 * binary noise, fifteen-digit values, exponent forms and infinity. A seeded random run compares
 * realText with std::to_chars' shortest fixed text that reads back, for values of up to seven
 * decimals. Where more than fifteen significant digits are involved, realText may differ, but only
 * by giving a text that no longer reads back as the value.
 */
#include "meterserver/ValueText.h"

#include <QtTest>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>

using quellit::meterserver::realText;

class TestValueText final : public QObject {
    Q_OBJECT
  private slots:
    void reals_data();
    void reals();
    void realsWithFewDecimalsAreTheShortestText();
};

void TestValueText::reals_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("zero") << 0.0 << QByteArray("0");
    QTest::newRow("negative zero") << -0.0 << QByteArray("-0");
    QTest::newRow("a reading") << 12.5 << QByteArray("12.5");
    QTest::newRow("a register total") << 100000000.25 << QByteArray("100000000.25");
    QTest::newRow("negative") << -0.75 << QByteArray("-0.75");
    // Seventeen significant digits; rounded to fifteen they become 490.320000000000, written as
    // "490.32".
    QTest::newRow("sum with binary noise below") << 490.31999999999994 << QByteArray("490.32");
    QTest::newRow("sum with binary noise above") << 0.1 + 0.2 << QByteArray("0.3");
    QTest::newRow("fifteen digits kept") << 123456789.012345 << QByteArray("123456789.012345");
    // Exponent form with at least two exponent digits.
    QTest::newRow("tiny") << 1.5e-9 << QByteArray("1.5e-09");
    QTest::newRow("huge") << 2.5e20 << QByteArray("2.5e+20");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QByteArray("inf");
}

void TestValueText::reals() {
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(realText(value), text);
}

// Readings take a quicker way to their text than other values; it must give the same text as
// the shortest decimal that reads back, for every magnitude and number of decimals.
void TestValueText::realsWithFewDecimalsAreTheShortestText() {
    // A fixed seed makes any failing value repeat on every run.
    std::mt19937_64 random(20261212);
    const double scales[] = {1, 10, 100, 1000, 10000, 100000, 1e6, 1e7};
    for (int i = 0; i < 200000; ++i) {
        const double scale = scales[random() % std::size(scales)];
        // Units below 2^k, with k from 1 to 50, spread the magnitudes; dividing by a power of ten
        // up to 1e7 gives at most seven decimals.
        const auto units = std::int64_t(random() % (std::uint64_t(1) << (random() % 50 + 1)));
        double value = double(units) / scale;
        if (i % 2)
            value = -value;
        if (i % 7 == 0) // a neighbour of a short decimal: needs all its digits
            value = std::nextafter(value, 1e300);
        const double magnitude = std::fabs(value);
        // Nonzero values outside [1e-6, 1e15) are skipped; zero is kept.
        if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e15))
            continue;
        char expected[64];
        const auto end =
            std::to_chars(expected, expected + sizeof expected, value, std::chars_format::fixed)
                .ptr;
        // The shortest fixed-notation text that reads back as exactly this value.
        const QByteArray shortest(expected, end - expected);
        const QByteArray text = realText(value);
        // More than fifteen significant digits get rounded first; only then may the texts differ.
        const QByteArray digits = QByteArray(shortest).replace('-', "").replace('.', "");
        // Leading zeros are not significant: "0.0012" gives digits "00012", two of them
        // significant.
        qsizetype leadingZeros = 0;
        while (leadingZeros < digits.size() && digits[leadingZeros] == '0')
            ++leadingZeros;
        if (digits.size() - leadingZeros <= 15)
            QCOMPARE(text, shortest);
        // For every value, realText's text reads back exactly if and only if it equals the
        // shortest text; a rounded text that differs must not read back.
        QCOMPARE(text.toDouble() == value, text == shortest);
    }
}

// No application object is needed for these tests.
QTEST_APPLESS_MAIN(TestValueText)
#include "tst_valuetext.moc"
