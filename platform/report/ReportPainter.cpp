/*
 * Draws a prepared page onto any QPainter: cross-tab slices first, then the placed texts over
 * them. Each cross-tab part is drawn in unscaled coordinates: the painter moves to the part's
 * origin and scales by the layout's scale, so widths and row height come straight from the
 * CrossTabLayout fixed when the report was prepared. Header and cell texts that fit and are plain
 * ASCII go into a GlyphBatch and are drawn as one run per font. Other texts are drawn one by one.
 */
#include "platform/report/ReportPainter.h"

#include "platform/report/ReportFonts.h"

#include <QPainter>
#include <QPen>

namespace quellit::report {
namespace {

constexpr double PaddingPx = 3;

// Centres the text vertically around the baseline y + (h + ascent - descent)/2: with h 22, ascent
// 12 and descent 3 the baseline is y+15.5. Text that fits within the cell's padding is centred,
// and batched when possible. Longer text is elided on the right to that width and drawn at once.
// Cells do not overlap, so it does not matter that batched glyphs appear later.
void drawCentred(QPainter& p, const TextMeasurer& m, GlyphBatch& batch, double x, double y,
                 double w, double h, QStringView text) {
    if (text.isEmpty())
        return;
    const QFontMetricsF& fm = m.metrics();
    const double baseline = y + (h + fm.ascent() - fm.descent()) / 2;
    const double width = m.width(text);
    if (width <= w - 2 * PaddingPx) {
        const QPointF origin(x + (w - width) / 2, baseline);
        if (!m.appendAscii(batch, origin, text))
            p.drawText(origin, text.toString());
        return;
    }
    const QString elided = fm.elidedText(text.toString(), Qt::ElideRight, w - 2 * PaddingPx);
    p.drawText(QPointF(x + (w - fm.horizontalAdvance(elided)) / 2, baseline), elided);
}

void paintCrossTab(QPainter& p, const CrossTabPart& part) {
    const CrossTabObject& tab = *part.object;
    const CrossTabData& data = *part.data;
    const CrossTabLayout& layout = *part.layout;
    const double h = layout.rowHeight;
    const double width = layout.totalWidth();
    // Unscaled height; CrossTabPart::height is the scaled one.
    const double height = (part.count + 1) * h;
    const QFont headerFont = resolveFont(tab.headerFont);
    const QFont cellFont = resolveFont(tab.cellFont);
    const TextMeasurer header(headerFont);
    const TextMeasurer cells(cellFont);

    p.save();
    p.translate(part.origin);
    p.scale(layout.scale, layout.scale);

    p.fillRect(QRectF(0, 0, width, h), tab.headerFill);
    // Skipped for white.
    if (part.count > 0 && tab.cellFill != Qt::white)
        p.fillRect(QRectF(0, h, width, height - h), tab.cellFill);

    GlyphBatch batch;
    p.setFont(headerFont);
    p.setPen(tab.headerColor);
    double x = 0;
    std::size_t col = 0;
    for (int level = 0; level < tab.rowLevels; ++level, ++col) {
        drawCentred(p, header, batch, x, 0, layout.widths[col], h, layout.captions.value(level));
        x += layout.widths[col];
    }
    // Stops at the measured widths, so a column with no width is not drawn.
    for (int c = 0; c < data.columnCount() && col < layout.widths.size(); ++c, ++col) {
        drawCentred(p, header, batch, x, 0, layout.widths[col], h, data.columnValue(c));
        x += layout.widths[col];
    }

    // Flushed before the font and pen change: the run uses the header's raw font and the painter's
    // current pen.
    header.flush(p, batch);
    p.setFont(cellFont);
    p.setPen(tab.cellColor);
    for (qsizetype i = 0; i < part.count; ++i) {
        const qsizetype line = part.first + i;
        const double y = (i + 1) * h;
        x = 0;
        col = 0;
        for (int level = 0; level < tab.rowLevels; ++level, ++col) {
            drawCentred(p, cells, batch, x, y, layout.widths[col], h, data.rowValue(line, level));
            x += layout.widths[col];
        }
        for (int c = 0; c < data.columnCount() && col < layout.widths.size(); ++c, ++col) {
            drawCentred(p, cells, batch, x, y, layout.widths[col], h, data.cell(line, c));
            x += layout.widths[col];
        }
    }

    cells.flush(p, batch);

    // Frames on all four sides of every cell: one line per row and column boundary.
    QPen pen(tab.frameColor);
    pen.setWidthF(1);
    p.setPen(pen);
    // count+2 horizontal lines: the header's top, one under the header and under each line. With
    // count 3, r runs from 0 to 4.
    for (qsizetype r = 0; r <= part.count + 1; ++r)
        p.drawLine(QPointF(0, r * h), QPointF(width, r * h));
    x = 0;
    // Left edge, then one line after each column's width.
    p.drawLine(QPointF(0, 0), QPointF(0, height));
    for (const double w : layout.widths) {
        x += w;
        p.drawLine(QPointF(x, 0), QPointF(x, height));
    }
    p.restore();
}

} // namespace

// Out-of-range indexes draw nothing. Cross-tabs are painted first so that texts lie over them, and
// save/restore leaves the caller's painter state as it was.
void paintPage(QPainter& painter, const PreparedReport& report, int pageIndex) {
    if (pageIndex < 0 || pageIndex >= report.pageCount())
        return;
    const PreparedPage& page = report.pages[static_cast<std::size_t>(pageIndex)];
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (const CrossTabPart& part : page.parts)
        paintCrossTab(painter, part);
    // A text longer than its box (a translation, a large page number) runs over its edges
    // rather than losing letters.
    for (const PlacedText& t : page.texts) {
        painter.setFont(resolveFont(t.object->font));
        painter.setPen(t.object->color);
        painter.drawText(
            t.rect, static_cast<int>(t.object->alignment) | Qt::TextSingleLine | Qt::TextDontClip,
            t.text);
    }
    painter.restore();
}

} // namespace quellit::report
