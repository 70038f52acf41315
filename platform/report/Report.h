#pragma once

#include "platform/report/PreparedReport.h"
#include "platform/report/ReportTemplate.h"

#include <functional>
#include <memory>

namespace quellit::report {

// Raised before an object is printed. A handler may change a text's content, and fills a
// cross-tab through crossTab (null for other objects).
struct PrintEvent {
    const ReportObject* object = nullptr;
    QString* text = nullptr;
    CrossTabData* crossTab = nullptr;
};

// A report with its stored template. prepare() lays the bands out on pages: the report title
// once on the first page, page header and footer on every page, each master band as often as
// its row count says; a cross-tab longer than the page continues on the next page with its
// header line repeated, and one wider than its band is scaled down to the band's width.
class Report final {
  public:
    explicit Report(ReportTemplate layout);

    const ReportTemplate& layout() const { return *m_layout; }

    std::function<void(const PrintEvent&)> beforePrint;
    // Texts of the template, as the interface's language shows them.
    std::function<QString(const QString&)> translate;

    // Throws Error when a handler does.
    std::shared_ptr<const PreparedReport> prepare() const;

  private:
    std::shared_ptr<const ReportTemplate> m_layout;
};

} // namespace quellit::report
