#pragma once

#include "platform/report/CrossTabData.h"
#include "platform/report/ReportTemplate.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <vector>

namespace quellit::report {

// Column widths and scale of one cross-tab, fixed when the report is prepared.
struct CrossTabLayout {
    std::vector<double> widths; // row levels, then one per column value; unscaled pixels
    double scale = 1;           // below 1 when the cross-tab is wider than its band
    double rowHeight = 22;      // unscaled
    QStringList captions;       // header texts of the row levels, translated
    double totalWidth() const;
};

// What one page shows. Coordinates are pixels at 96 dpi from the page's top left corner.
struct PlacedText {
    QRectF rect;
    const TextObject* object = nullptr;
    QString text;
};

struct CrossTabPart {
    const CrossTabObject* object = nullptr;
    std::shared_ptr<const CrossTabData> data;
    std::shared_ptr<const CrossTabLayout> layout;
    QPointF origin;      // top left corner of the header line
    qsizetype first = 0; // first line on this page
    qsizetype count = 0; // lines on this page, after the header line
    double height() const { return (count + 1) * layout->rowHeight * layout->scale; }
};

struct PreparedPage {
    std::vector<PlacedText> texts;
    std::vector<CrossTabPart> parts;
};

// The prepared report: pages described, not drawn; a page is painted when it is shown, printed
// or exported. Keeps the template and the cross-tab values it refers to alive.
struct PreparedReport {
    std::shared_ptr<const ReportTemplate> layout;
    std::vector<PreparedPage> pages;
    QSizeF pageSizePx() const;
    int pageCount() const { return static_cast<int>(pages.size()); }
};

} // namespace quellit::report
