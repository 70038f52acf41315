#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace quellit::protocol {
class AnswerWriter;
}

namespace quellit::meterserver {

// Values travel as text. A real is rounded to 15 significant digits (the digits a double holds
// for certain), then written as the shortest decimal that reads back to that double, plainly for
// everyday magnitudes so a register total never turns into "1e+08"; every back end answers the
// same text for the same number.
QByteArray realText(double value);
void appendRealText(QByteArray& out, double value);
void appendReal(protocol::AnswerWriter& out, double value);
void appendInteger(protocol::AnswerWriter& out, std::int64_t value);

} // namespace quellit::meterserver
