/*
 * Turns a report template into a PreparedReport by walking its bands from top to bottom and
 * recording which page each text and cross-tab slice lands on, and where. Preparer keeps a running
 * vertical position m_y on the last page. placeBand advances m_y and calls newPage when a band
 * would run into the footer area; newPage resets m_y to the top margin and places the page header
 * again. A cross-tab is filled through the beforePrint handler, sized by measure, then split into
 * CrossTabParts over as many pages as its lines need. Footers are placed last, once every page
 * exists, so [TotalPages] in them sees the final page count.
 */
#include "platform/report/Report.h"

#include "platform/report/ReportFonts.h"

#include <algorithm>
#include <cmath>

namespace quellit::report {

// Unscaled sum; multiply by scale for the width actually drawn.
double CrossTabLayout::totalWidth() const {
    double w = 0;
    for (const double c : widths)
        w += c;
    return w;
}

// Converts the template's millimetre page size to the 96-dpi pixels that page coordinates use.
QSizeF PreparedReport::pageSizePx() const {
    return {layout->page.widthMm * PxPerMm, layout->page.heightMm * PxPerMm};
}

namespace {

// Space added on each side of a text when sizing a column.
constexpr double CellPaddingPx = 3;

// Each row-level column takes the widest of its translated caption and its row values; each data
// column takes the widest of its header value and its cells. fit pads both sides, rounds up, caps
// at maxWidthPx and never goes below the template's width, because max is applied last. With base
// 60 and cap 200, text 47.2 gives ceil(53.2)=54, then max(60,54)=60; text 250 gives 200. A total
// of 900 in a 600 px band gives scale 0.667; a total of 0 keeps scale 1.
std::shared_ptr<CrossTabLayout> measure(const CrossTabObject& tab, const CrossTabData& data,
                                        const QStringList& captions, double bandWidth) {
    auto layout = std::make_shared<CrossTabLayout>();
    layout->rowHeight = tab.cellHeightPx;
    const TextMeasurer header(resolveFont(tab.headerFont));
    const TextMeasurer cells(resolveFont(tab.cellFont));
    const double cap = tab.maxWidthPx;
    const auto fit = [cap](double base, double text) {
        return std::max(base, std::min(cap, std::ceil(text + 2 * CellPaddingPx)));
    };

    // Indexes rowWidthsPx once per row level; a missing caption reads as an empty string via
    // QStringList::value.
    for (int level = 0; level < tab.rowLevels; ++level) {
        double widest = header.width(captions.value(level));
        for (qsizetype line = 0; line < data.lineCount(); ++line)
            widest = std::max(widest, cells.width(data.rowValue(line, level)));
        layout->widths.push_back(fit(tab.rowWidthsPx[static_cast<std::size_t>(level)], widest));
    }
    for (int column = 0; column < data.columnCount(); ++column) {
        double widest = header.width(data.columnValue(column));
        for (qsizetype line = 0; line < data.lineCount(); ++line)
            widest = std::max(widest, cells.width(data.cell(line, column)));
        layout->widths.push_back(fit(tab.cellWidthPx, widest));
    }
    const double total = layout->totalWidth();
    if (total > bandWidth && total > 0)
        layout->scale = bandWidth / total;
    return layout;
}

class Preparer {
  public:
    // When several bands share the header or footer type, the last one wins. m_page refers into
    // the template that m_layout holds, and m_layout is declared, and so initialised, before
    // m_page.
    Preparer(const Report& report, std::shared_ptr<const ReportTemplate> layout)
        : m_report(report), m_layout(std::move(layout)), m_page(m_layout->page) {
        for (const Band& b : m_layout->bands) {
            if (b.type == Band::Type::PageHeader)
                m_pageHeader = &b;
            else if (b.type == Band::Type::PageFooter)
                m_pageFooter = &b;
        }
    }

    // The first page is created before the titles so that the titles sit below the first page
    // header. All report titles come first, then each master band repeated rowCount times, each
    // group in template order. m_out points into the shared_ptr that run returns.
    std::shared_ptr<const PreparedReport> run() {
        auto prepared = std::make_shared<PreparedReport>();
        prepared->layout = m_layout;
        m_out = prepared.get();
        newPage();
        for (const Band& b : m_layout->bands)
            if (b.type == Band::Type::ReportTitle)
                placeBand(b);
        for (const Band& b : m_layout->bands)
            if (b.type == Band::Type::MasterData)
                for (int i = 0; i < b.rowCount; ++i)
                    placeBand(b);
        placeFooters();
        return prepared;
    }

  private:
    // With pageIndex 1, (1+1)%2 is 0, so the second page is even and starts at the right margin.
    double left(int pageIndex) const {
        // Mirrored margins: even pages (the second, fourth, ...) swap left and right.
        const bool even = (pageIndex + 1) % 2 == 0;
        return (m_page.mirrorMargins && even ? m_page.rightMm : m_page.leftMm) * PxPerMm;
    }
    // Unaffected by mirroring, since it depends only on the sum of both margins.
    double bandWidth() const { return (m_page.widthMm - m_page.leftMm - m_page.rightMm) * PxPerMm; }
    double footerHeight() const { return m_pageFooter ? m_pageFooter->heightMm * PxPerMm : 0; }
    // Lowest y any band may reach: the bottom margin minus room kept for the page footer.
    double bottomLimit() const {
        return (m_page.heightMm - m_page.bottomMm) * PxPerMm - footerHeight();
    }

    QString translated(const QString& text) const {
        return m_report.translate ? m_report.translate(text) : text;
    }

    void newPage() {
        m_out->pages.emplace_back();
        // The page header goes through placeBand at the top margin, where the 0.5 px guard there
        // stops it from starting yet another page.
        m_y = m_page.topMm * PxPerMm;
        if (m_pageHeader)
            placeBand(*m_pageHeader);
    }

    PreparedPage& page() { return m_out->pages.back(); }
    int pageIndex() const { return static_cast<int>(m_out->pages.size()) - 1; }

    void placeText(const TextObject& t, double bandTop, int pageIdx) {
        // The handler sees the translated text; placeholders are replaced only after it has run,
        // so a handler may add them too.
        QString text = translated(t.text);
        if (m_report.beforePrint)
            m_report.beforePrint(PrintEvent{&t, &text, nullptr});
        text.replace(QLatin1String("[Page]"), QString::number(pageIdx + 1));
        text.replace(QLatin1String("[TotalPages]"), QString::number(m_out->pageCount()));
        const QRectF rect(left(pageIdx) + t.leftMm * PxPerMm, bandTop + t.topMm * PxPerMm,
                          t.widthMm * PxPerMm, t.heightMm * PxPerMm);
        // Indexed by pageIdx, not by page(), so placeFooters can write into earlier pages.
        m_out->pages[static_cast<std::size_t>(pageIdx)].texts.push_back({rect, &t, text});
    }

    void placeBand(const Band& band) {
        const double height = band.heightMm * PxPerMm;
        // A band that does not fit moves on only if something is already placed below the top
        // margin; a band taller than a page stays on its fresh page instead of creating pages
        // endlessly.
        if (m_y + height > bottomLimit() && m_y > m_page.topMm * PxPerMm + 0.5)
            newPage();
        const double top = m_y;
        double bottom = top + height;
        for (const auto& object : band.objects) {
            if (object->kind == ReportObject::Kind::Text) {
                placeText(static_cast<const TextObject&>(*object), top, pageIndex());
            } else {
                // Taken before placeCrossTab, which may add pages.
                const int startPage = pageIndex();
                const double end = placeCrossTab(static_cast<const CrossTabObject&>(*object), top);
                // Continued on later pages: the band ends where the cross-tab does.
                bottom = pageIndex() == startPage ? std::max(bottom, end) : end;
            }
        }
        // The next band starts below the deepest object of this one.
        m_y = bottom;
    }

    // Returns the bottom of the cross-tab on the page where it ends.
    double placeCrossTab(const CrossTabObject& tab, double bandTop) {
        // Starts empty: only a beforePrint handler adds lines. Without one, the cross-tab is a
        // header line alone.
        auto data = std::make_shared<CrossTabData>(tab.rowLevels);
        if (m_report.beforePrint)
            m_report.beforePrint(PrintEvent{&tab, nullptr, data.get()});
        QStringList captions;
        for (const QString& c : tab.cornerCaptions)
            captions.append(translated(c));
        auto layout = measure(tab, *data, captions, bandWidth());
        // Kept so that the painter draws the same captions that were measured.
        layout->captions = captions;
        const double rowHeight = layout->rowHeight * layout->scale;
        const double width = layout->totalWidth() * layout->scale;

        double y = bandTop + tab.topMm * PxPerMm;
        qsizetype next = 0;
        const qsizetype lines = data->lineCount();
        bool fresh = false; // on a page begun for the cross-tab's lines
        for (;;) {
            // A header line with no room for a line under it moves to the next page.
            if (!fresh && lines > next && y + 2 * rowHeight > bottomLimit() + 0.01) {
                newPage();
                y = m_y;
                fresh = true;
            }
            const double x = tab.centred ? left(pageIndex()) + (bandWidth() - width) / 2
                                         : left(pageIndex()) + tab.leftMm * PxPerMm;
            // Lines that fit below the header line. With bottomLimit 1000, y 100 and rowHeight 22,
            // (1000-100-22+0.01)/22 is 39.9, so 39 lines fit. A negative room clamps to 0.
            const auto room = static_cast<qsizetype>(
                std::floor((bottomLimit() - y - rowHeight + 0.01) / rowHeight));
            qsizetype count = std::clamp<qsizetype>(room, 0, lines - next);
            // Without this, a page with no room for one line would leave next unchanged and add
            // pages forever.
            if (count == 0 && fresh && next < lines)
                count = 1; // a line taller than a page still moves on

            // The part holds shared_ptrs to data and layout, keeping them alive after Preparer is
            // gone. Every part paints its own header line, so each page repeats it.
            CrossTabPart part{&tab, data, layout, QPointF(x, y), next, count};
            page().parts.push_back(part);
            next += count;
            y += part.height();
            if (next >= lines)
                return y;
            newPage();
            // The new page's header has already moved m_y below it.
            y = m_y;
            fresh = true;
        }
    }

    // Every page gets the footer's texts at the same height; cross-tabs in the footer are skipped,
    // and m_y is left alone.
    void placeFooters() {
        if (!m_pageFooter)
            return;
        const double top = bottomLimit();
        for (int i = 0; i < m_out->pageCount(); ++i)
            for (const auto& object : m_pageFooter->objects)
                if (object->kind == ReportObject::Kind::Text)
                    placeText(static_cast<const TextObject&>(*object), top, i);
    }

    const Report& m_report;
    std::shared_ptr<const ReportTemplate> m_layout;
    const PageSetup& m_page;
    const Band* m_pageHeader = nullptr;
    const Band* m_pageFooter = nullptr;
    PreparedReport* m_out = nullptr;
    double m_y = 0;
};

} // namespace

Report::Report(ReportTemplate layout)
    : m_layout(std::make_shared<const ReportTemplate>(std::move(layout))) {}

// Each call uses a fresh Preparer, so prepared reports share only the template.
std::shared_ptr<const PreparedReport> Report::prepare() const {
    return Preparer(*this, m_layout).run();
}

} // namespace quellit::report
