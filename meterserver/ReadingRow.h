#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <array>

namespace quellit::meterserver {

// One reading as Sb_Data_Tb stores it, from Sb_Id on, in one block: live readings arrive by the
// ten thousand a second, and a row of heap-allocated values cost more than storing it.
struct ReadingRow {
    static constexpr int Numbers = 16; // Ss_Ll .. F_Lj, table positions 2..17
    static constexpr int Flags = 3;    // Sx_Bj, Xx_Bj, Kg_Bj, table positions 18..20
    static constexpr int TimeLength = 19;

    qint64 device = 0;
    std::array<double, Numbers> numbers{};      // 0 where not given, so equal rows compare equal
    quint32 numbersGiven = 0;                   // bit i: numbers[i] is a value, not null
    std::array<qint8, Flags> flags{-1, -1, -1}; // -1 null, else 0 or 1
    std::array<char, TimeLength> time{};        // yyyy-MM-dd hh:mm:ss

    bool hasNumber(int i) const { return (numbersGiven >> i) & 1U; }
    void setNumber(int i, double value) {
        numbers[size_t(i)] = value;
        numbersGiven |= 1U << i;
    }
    QByteArrayView timeText() const { return {time.data(), TimeLength}; }

    friend bool operator==(const ReadingRow&, const ReadingRow&) = default;
};

} // namespace quellit::meterserver
