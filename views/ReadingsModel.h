#pragma once

#include "platform/widgets/TableModel.h"
#include "views/NamedReadings.h"

#include <array>

// Readings, one per line, as the data summary grids show them: the device's name, then the
// reading's values by the column map. The model owns the answer and the names; the lines are the
// rows that were named.
class ReadingsModel final : public quellit::TableModel {
    Q_OBJECT
  public:
    static constexpr int ColumnCount = 19;
    // The reading position behind each column; column 0 names the device at position 1.
    static constexpr std::array<int, ColumnCount> ColumnPositions = {
        1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 20, 21};

    explicit ReadingsModel(QObject* parent = nullptr);

    void setReadings(NamedReadings readings);
    const NamedReadings& readings() const { return m_readings; }

    qsizetype lineCount() const override { return m_readings.namedRows(); }
    Kind kind(int column) const override;

  protected:
    QString cellText(qsizetype line, int column) const override;
    QVariant sortValue(qsizetype line, int column) const override;

  private:
    NamedReadings m_readings;
};
