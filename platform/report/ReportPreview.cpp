/*
 * Shows a prepared report as a vertical strip of pages in a scroll area, and prints it. Scroll
 * values are zoomed pixels: page i starts at PageGap + i * pageStride(), where the stride is the
 * zoomed page height plus one gap. currentPage, showPage, setZoom, updateScrollBars and paintEvent
 * all rest on that arithmetic. Printing goes through printReport, which paints each page scaled to
 * the printer's resolution and, when the output is a PDF file, rewrites the file through
 * finishPdf. setPrintDialogHandler replaces the print dialog for every preview in the process.
 */
#include "platform/report/ReportPreview.h"

#include "platform/report/PdfFinish.h"
#include "platform/report/ReportPainter.h"

#include <QAction>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace quellit::report {
namespace {

constexpr double PageGap = 12;
constexpr double MinZoom = 0.25;
constexpr double MaxZoom = 4.0;

// Function-local static shared by every preview; an empty handler means the standard dialog.
PrintDialogHandler& dialogHandler() {
    static PrintDialogHandler handler;
    return handler;
}

// QPageSize takes the short side first; orientation comes from the template. So 297 x 210 mm
// becomes a 210 x 297 size in landscape. Margins are zero because the report lays out its own.
QPageLayout reportPageLayout(const PreparedReport& report) {
    const PageSetup& page = report.layout->page;
    const QPageSize size(
        QSizeF(std::min(page.widthMm, page.heightMm), std::max(page.widthMm, page.heightMm)),
        QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    return QPageLayout(
        size, page.widthMm > page.heightMm ? QPageLayout::Landscape : QPageLayout::Portrait,
        QMarginsF());
}

} // namespace

// Returns the previous handler so the caller can put it back.
PrintDialogHandler setPrintDialogHandler(PrintDialogHandler handler) {
    return std::exchange(dialogHandler(), std::move(handler));
}

bool printReport(const PreparedReport& report, QPrinter& printer) {
    if (report.pageCount() == 0)
        return false;
    int from = 0;
    int to = report.pageCount() - 1;
    // Printer pages are 1-based, and fromPage 0 means all pages. With 10 pages, from 3 and to 0
    // gives indexes 2 to 9; from 12 clamps to 9, and to is then clamped into 9..9.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        from = std::clamp(printer.fromPage() - 1, 0, to);
        to = std::clamp(printer.toPage() > 0 ? printer.toPage() - 1 : to, from, to);
    }
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const QSizeF pagePx = report.pageSizePx();
    for (int i = from; i <= to; ++i) {
        if (i > from)
            printer.newPage();
        // The whole paper in device pixels; the report page kept or scaled down to fit it.
        const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
        const QRectF origin = printer.pageRect(QPrinter::DevicePixel);
        // Device pixels per 96-dpi pixel: 6.25 at 600 dpi.
        const double dpiScale = printer.resolution() / 96.0;
        // Never above 1, so a page is only ever shrunk to fit the paper, keeping its proportions.
        const double fit = std::min({1.0, paper.width() / (pagePx.width() * dpiScale),
                                     paper.height() / (pagePx.height() * dpiScale)});
        const double scale = dpiScale * fit;
        painter.save();
        // Painter coordinates start at the printable area; centre the page on the paper.
        painter.translate(-origin.left() + (paper.width() - pagePx.width() * scale) / 2,
                          -origin.top() + (paper.height() - pagePx.height() * scale) / 2);
        painter.scale(scale, scale);
        paintPage(painter, report, i);
        painter.restore();
    }
    if (!painter.end())
        return false;
    // Printing to a PDF file: the same text maps as an export gets.
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
        QFile in(printer.outputFileName());
        if (!in.open(QIODevice::ReadOnly))
            return false;
        const QByteArray pdf = in.readAll();
        in.close();
        const QByteArray finished = finishPdf(pdf, {}, {});
        if (finished.size() != pdf.size()) {
            QSaveFile out(printer.outputFileName());
            if (!out.open(QIODevice::WriteOnly) || out.write(finished) != finished.size())
                return false;
            return out.commit();
        }
    }
    return true;
}

// The actions form the context menu. Their shortcuts fire only while focus is inside the preview.
// Zoom steps by a factor of 1.1, and print stays disabled until a report with pages is set.
ReportPreview::ReportPreview(QWidget* parent)
    : QAbstractScrollArea(parent), m_print(new QAction(this)), m_zoomIn(new QAction(this)),
      m_zoomOut(new QAction(this)), m_actualSize(new QAction(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    const auto add = [this](QAction* action, const QKeySequence& key, auto slot) {
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
    };
    add(m_print, QKeySequence::Print, [this] { print(); });
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    add(m_zoomIn, QKeySequence::ZoomIn, [this] { setZoom(m_zoom * 1.1); });
    add(m_zoomOut, QKeySequence::ZoomOut, [this] { setZoom(m_zoom / 1.1); });
    add(m_actualSize, QKeySequence(Qt::CTRL | Qt::Key_0), [this] { setZoom(1.0); });
    // paintEvent fills the whole viewport itself.
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setSingleStep(20);
    m_print->setEnabled(false);
    retranslate();
}

ReportPreview::~ReportPreview() = default;

void ReportPreview::retranslate() {
    m_print->setText(tr("打印…"));
    m_zoomIn->setText(tr("放大"));
    m_zoomOut->setText(tr("缩小"));
    m_actualSize->setText(tr("实际大小 (100%)"));
    setAccessibleName(tr("报表预览"));
    setToolTip(tr("Ctrl+滚轮或 Ctrl+加号/减号缩放，Ctrl+0 恢复 100%，PageUp/PageDown 翻页，"
                  "Ctrl+P 打印"));
}

// Labels follow a language switch at run time.
void ReportPreview::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

// A null report is accepted and shows an empty view.
void ReportPreview::setReport(std::shared_ptr<const PreparedReport> report) {
    m_report = std::move(report);
    m_print->setEnabled(m_report && m_report->pageCount() > 0);
    verticalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
}

// Empty without a report, which leaves the stride at PageGap.
QSizeF ReportPreview::pageSize() const {
    if (!m_report)
        return {};
    return m_report->pageSizePx() * m_zoom;
}

double ReportPreview::pageStride() const {
    return pageSize().height() + PageGap;
}

// position is the fractional page index at the top of the view: with stride 1000 and scroll 2500
// it is 2.5, and a new stride of 1500 puts the scroll at 3750. The ranges are updated first so
// that the scroll bar accepts the new value.
void ReportPreview::setZoom(double zoom) {
    zoom = std::clamp(zoom, MinZoom, MaxZoom);
    if (qFuzzyCompare(zoom, m_zoom))
        return;
    // Keep the page at the top of the view in place.
    const double stride = pageStride();
    const double position = stride > 0 ? verticalScrollBar()->value() / stride : 0;
    m_zoom = zoom;
    updateScrollBars();
    verticalScrollBar()->setValue(static_cast<int>(std::lround(position * pageStride())));
    viewport()->update();
}

// Half a stride is added before dividing, so the view counts as being on the next page once its
// top is past a page's middle. With stride 1000, scroll 1400 gives page 1 and scroll 1600 gives
// page 2.
int ReportPreview::currentPage() const {
    if (!m_report || m_report->pageCount() == 0)
        return 0;
    return std::clamp(
        static_cast<int>((verticalScrollBar()->value() + pageStride() / 2) / pageStride()), 0,
        m_report->pageCount() - 1);
}

void ReportPreview::showPage(int index) {
    if (!m_report)
        return;
    index = std::clamp(index, 0, std::max(0, m_report->pageCount() - 1));
    // Leaves PageGap above the page; the scroll bar clamps values past its range.
    verticalScrollBar()->setValue(static_cast<int>(std::lround(index * pageStride())));
}

void ReportPreview::updateScrollBars() {
    const QSize view = viewport()->size();
    const int pages = m_report ? m_report->pageCount() : 0;
    const QSizeF page = pageSize();
    // Page i ends at (i+1) * stride, so the extra PageGap leaves a gap below the last page. Width
    // leaves a gap on both sides.
    const double height = pages * pageStride() + PageGap;
    const double width = page.width() + 2 * PageGap;
    verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(height) - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    horizontalScrollBar()->setRange(0, std::max(0, static_cast<int>(width) - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
}

void ReportPreview::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

// Positions come from the scroll values in paintEvent, so a repaint replaces pixel scrolling.
void ReportPreview::scrollContentsBy(int, int) {
    viewport()->update();
}

void ReportPreview::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Dark));
    if (!m_report || m_report->pageCount() == 0)
        return;
    const QSizeF page = pageSize();
    const double stride = pageStride();
    const double top = verticalScrollBar()->value();
    const double x = std::max(PageGap, (viewport()->width() - page.width()) / 2) -
                     horizontalScrollBar()->value();
    // Only pages meeting the view are painted. When the view is wider than the page, x centres the
    // page; otherwise it starts at PageGap and follows the horizontal scroll.
    const int first = std::max(0, static_cast<int>((top - PageGap) / stride));
    const int last = std::min(m_report->pageCount() - 1,
                              static_cast<int>((top + viewport()->height()) / stride));
    for (int i = first; i <= last; ++i) {
        const QRectF rect(x, PageGap + i * stride - top, page.width(), page.height());
        painter.fillRect(rect.translated(3, 3), QColor(0, 0, 0, 60));
        painter.fillRect(rect, Qt::white);
        painter.save();
        // Texts drawn with TextDontClip could otherwise spill into the gap between pages.
        painter.setClipRect(rect);
        painter.translate(rect.topLeft());
        painter.scale(m_zoom, m_zoom);
        paintPage(painter, *m_report, i);
        painter.restore();
    }
}

void ReportPreview::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // One notch is 120 units. Finer deltas give 0 steps and are accepted without zooming; -120
        // zooms out by 1.1.
        const int steps = event->angleDelta().y() / 120;
        if (steps != 0)
            setZoom(m_zoom * std::pow(1.1, steps));
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void ReportPreview::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_PageDown:
        showPage(currentPage() + 1);
        return;
    case Qt::Key_PageUp:
        showPage(currentPage() - 1);
        return;
    case Qt::Key_Home:
        if (ctrl) {
            showPage(0);
            return;
        }
        break;
    case Qt::Key_End:
        if (ctrl && m_report) {
            showPage(m_report->pageCount() - 1);
            return;
        }
        break;
    // Equal is accepted too, since it is the unshifted key for plus on common layouts.
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        if (ctrl) {
            setZoom(m_zoom * 1.1);
            return;
        }
        break;
    case Qt::Key_Minus:
        if (ctrl) {
            setZoom(m_zoom / 1.1);
            return;
        }
        break;
    case Qt::Key_0:
        if (ctrl) {
            setZoom(1.0);
            return;
        }
        break;
    default:
        break;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

bool ReportPreview::print() {
    if (!m_report || m_report->pageCount() == 0)
        return false;
    QPrinter printer(QPrinter::HighResolution);
    // Full page: printReport positions the page against the whole paper. setFromTo makes all pages
    // the default range.
    printer.setFullPage(true);
    printer.setPageLayout(reportPageLayout(*m_report));
    printer.setFromTo(1, m_report->pageCount());
    printer.setDocName(windowTitle());
    bool accepted = false;
    if (const auto& handler = dialogHandler()) {
        accepted = handler(printer, this);
    } else {
        QPrintDialog dialog(&printer, this);
        dialog.setMinMax(1, m_report->pageCount());
        accepted = dialog.exec() == QDialog::Accepted;
    }
    // Prints only when the dialog or handler accepted.
    return accepted && printReport(*m_report, printer);
}

} // namespace quellit::report
