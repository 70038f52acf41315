#include "meterserver/ValueText.h"

#include "protocol/AnswerWriter.h"

#include <charconv>
#include <cmath>

namespace quellit::meterserver {

namespace {

qsizetype writeReal(char* text, qsizetype size, double value) {
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e16);
    const auto result = plain ? std::to_chars(text, text + size, value, std::chars_format::fixed)
                              : std::to_chars(text, text + size, value);
    return result.ptr - text;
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
