#pragma once

#include <QString>

namespace quellit::meterserver {

// One line on standard error, whole even when several connection threads log at once.
void logLine(const QString& text);

} // namespace quellit::meterserver
