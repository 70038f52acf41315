#pragma once

#include <QStringList>

namespace quellit::meterserver {

// Splits one CSV line; a quoted field may hold commas and doubled quotes. `ok` is false when a
// quoted field is not closed.
QStringList splitCsv(QStringView line, bool& ok);

} // namespace quellit::meterserver
