#include "views/ReadingsModel.h"

#include <charconv>

ReadingsModel::ReadingsModel(QObject* parent) : TableModel(parent) {}

void ReadingsModel::setReadings(NamedReadings readings) {
    beginResetModel();
    m_readings = std::move(readings);
    endResetModel();
}

ReadingsModel::Kind ReadingsModel::kind(int column) const {
    if (column <= 0 || column >= ColumnCount)
        return Kind::Text;
    const int position = ColumnPositions[size_t(column)];
    if (position == 21)
        return Kind::Time;
    // The alarm flags are texts: only "1" means an alarm, whatever else reads as a number.
    return position >= 18 ? Kind::Text : Kind::Number;
}

QString ReadingsModel::cellText(qsizetype line, int column) const {
    if (column == 0)
        return m_readings.nameOf(line);
    return m_readings.readings.value(line, ColumnPositions[size_t(column)]);
}

QVariant ReadingsModel::sortValue(qsizetype line, int column) const {
    if (kind(column) != Kind::Number)
        return TableModel::sortValue(line, column);
    // Straight from the answer's bytes: sorting a million lines asks for many cells.
    const QByteArrayView raw = m_readings.readings.rawValue(line, ColumnPositions[size_t(column)]);
    double value = 0;
    const auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (raw.isEmpty() || error != std::errc() || end != raw.data() + raw.size())
        return {};
    return value;
}
