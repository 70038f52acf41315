#pragma once

#include "platform/report/ReportTemplate.h"

#include <QFont>
#include <QFontMetricsF>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QStringView>

#include <array>

class QPainter;

namespace quellit::report {

// The font a template's family stands for on this machine: the family itself when installed,
// else a stand-in of the same kind (宋体 -> a CJK serif, Arial -> a metric-compatible sans).
// Sized in pixels, so it scales with the painter onto screen, printer and PDF alike.
QFont resolveFont(const FontStyle& style);
QString resolveFamily(const QString& family);

// Glyphs gathered from many texts, drawn as one run: one text object in a PDF for a whole page
// of numbers instead of one per cell.
struct GlyphBatch {
    QList<quint32> glyphs;
    QList<QPointF> positions;
};

// Fast text widths for sizing columns: ASCII advances from a table, the rest measured.
// Printable ASCII is also drawn from the table, as glyphs placed side by side, which spares
// shaping each of a report's many short numbers and times.
class TextMeasurer final {
  public:
    explicit TextMeasurer(const QFont& font);
    double width(QStringView text) const;
    const QFontMetricsF& metrics() const { return m_metrics; }
    // Adds the text's glyphs with its baseline starting at the point; false when it is not
    // plain ASCII (the caller draws it the ordinary way).
    bool appendAscii(GlyphBatch& batch, const QPointF& baseline, QStringView text) const;
    void flush(QPainter& painter, GlyphBatch& batch) const;

  private:
    QFontMetricsF m_metrics;
    QRawFont m_raw;
    std::array<double, 128> m_ascii{};
    std::array<quint32, 128> m_glyph{};
    bool m_glyphsUsable = false;
};

} // namespace quellit::report
