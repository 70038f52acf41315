#include "meterserver/ValueText.h"

#include "protocol/AnswerWriter.h"

#include <charconv>
#include <cmath>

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

// A sum of readings such as 490.32 + ... comes out as 490.31999999999994: binary noise in the
// 16th and 17th digit that no meter measured. Fifteen significant digits hold every stored value
// exactly and drop that noise.
qsizetype writeReal(char* text, qsizetype size, double value) {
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

void appendReal(protocol::AnswerWriter& out, double value) {
    char text[400];
    out.plainCell(QByteArrayView(text, writeReal(text, sizeof text, value)));
}

void appendInteger(protocol::AnswerWriter& out, std::int64_t value) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.plainCell(QByteArrayView(text, result.ptr - text));
}

} // namespace quellit::meterserver
