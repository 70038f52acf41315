#pragma once

#include "platform/report/PreparedReport.h"

class QPainter;

namespace quellit::report {

// Paints one prepared page in pixels at 96 dpi with the page's top left corner at the origin.
// Preview, printer and PDF all paint through here, each scaling the painter to its device.
void paintPage(QPainter& painter, const PreparedReport& report, int pageIndex);

} // namespace quellit::report
