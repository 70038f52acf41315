#pragma once

#include "platform/report/ReportTemplate.h"

#include <QFont>
#include <QFontMetricsF>
#include <QStringView>

#include <array>

namespace quellit::report {

// The font a template's family stands for on this machine: the family itself when installed,
// else a stand-in of the same kind (宋体 -> a CJK serif, Arial -> a metric-compatible sans).
// Sized in pixels, so it scales with the painter onto screen, printer and PDF alike.
QFont resolveFont(const FontSpec& spec);
QString resolveFamily(const QString& family);

// Fast text widths for sizing columns: ASCII advances from a table, the rest measured.
class TextMeasurer final {
  public:
    explicit TextMeasurer(const QFont& font);
    double width(QStringView text) const;
    const QFontMetricsF& metrics() const { return m_metrics; }

  private:
    QFontMetricsF m_metrics;
    std::array<double, 128> m_ascii{};
};

} // namespace quellit::report
