#include "meterserver/ValueText.h"

#include "protocol/AnswerWriter.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quellit::meterserver {

namespace {

qsizetype writeShortest(char* text, qsizetype size, double value) {
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e16);
    const auto result = plain ? std::to_chars(text, text + size, value, std::chars_format::fixed)
                              : std::to_chars(text, text + size, value);
    return result.ptr - text;
}

int significantDigits(const char* text, qsizetype length) {
    int digits = 0;
    bool leading = true;
    for (qsizetype i = 0; i < length && text[i] != 'e'; ++i) {
        if (text[i] < '0' || text[i] > '9')
            continue;
        leading = leading && text[i] == '0';
        if (!leading)
            ++digits;
    }
    return digits;
}

constexpr char DigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233"
                              "34353637383940414243444546474849505152535455565758596061626364656667"
                              "6869707172737475767778798081828384858687888990919293949596979899";

// Readings carry a few decimals. Such a value is a whole number of ten-thousandths, and written
// from that far faster than by the general shortest-digits search: the text is the same, since
// below 10^15 units one decimal string alone reads back to the value.
qsizetype writeFewDecimals(char* text, double value) {
    if (value == 0 && !std::signbit(value)) {
        *text = '0';
        return 1;
    }
    const double magnitude = std::fabs(value);
    if (!(magnitude >= 1e-4 && magnitude < 1e11)) // NaN fails here too
        return 0;
    // Whatever whole number this gives is right once it reads back as the value.
    const auto units = static_cast<std::uint64_t>(magnitude * 10000 + 0.5);
    if (double(units) / 10000 != magnitude)
        return 0;
    char* out = text;
    if (value < 0)
        *out++ = '-';
    out = std::to_chars(out, out + 20, units / 10000).ptr;
    if (const auto fraction = unsigned(units % 10000)) {
        *out = '.';
        std::memcpy(out + 1, DigitPairs + 2 * (fraction / 100), 2);
        std::memcpy(out + 3, DigitPairs + 2 * (fraction % 100), 2);
        out += 5;
        while (out[-1] == '0')
            --out;
    }
    return out - text;
}

// A sum of readings such as 490.32 + ... comes out as 490.31999999999994: binary noise in the
// 16th and 17th digit that no meter measured. Fifteen significant digits hold every stored value
// exactly and drop that noise.
qsizetype writeReal(char* text, qsizetype size, double value) {
    if (const qsizetype quick = writeFewDecimals(text, value))
        return quick;
    const qsizetype length = writeShortest(text, size, value);
    if (significantDigits(text, length) <= 15)
        return length;
    char rounded[32];
    const auto written =
        std::to_chars(rounded, rounded + sizeof rounded, value, std::chars_format::scientific, 14);
    std::from_chars(rounded, written.ptr, value);
    return writeShortest(text, size, value);
}

} // namespace

QByteArray realText(double value) {
    char text[400];
    return QByteArray(text, writeReal(text, sizeof text, value));
}

void appendRealText(QByteArray& out, double value) {
    char text[400];
    out.append(text, writeReal(text, sizeof text, value));
}

void appendReal(protocol::AnswerWriter& out, double value) {
    constexpr qsizetype Most = 400;
    out.plainCellInPlace(Most, [value](char* at) { return at + writeReal(at, Most, value); });
}

void appendInteger(protocol::AnswerWriter& out, std::int64_t value) {
    constexpr qsizetype Most = 24;
    out.plainCellInPlace(Most,
                         [value](char* at) { return std::to_chars(at, at + Most, value).ptr; });
}

} // namespace quellit::meterserver
