#pragma once

#include "platform/report/PreparedReport.h"

#include <QAbstractScrollArea>

#include <functional>
#include <memory>

class QAction;
class QPrinter;

namespace quellit::report {

// Shows prepared pages one under the other, painting only the pages in view. Zoom 100 % shows
// a page at its real size on a 96-dpi screen; Ctrl+wheel and Ctrl+plus/minus zoom, Ctrl+0
// returns to 100 %, Page Up/Down move by one page, Ctrl+P and the context menu print.
class ReportPreview final : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit ReportPreview(QWidget* parent = nullptr);
    ~ReportPreview() override;

    void setReport(std::shared_ptr<const PreparedReport> report);
    const std::shared_ptr<const PreparedReport>& report() const { return m_report; }

    double zoom() const { return m_zoom; }
    void setZoom(double zoom);
    int currentPage() const; // 0-based index of the page at the top of the view
    void showPage(int index);

    // Opens the print dialog and prints the pages chosen there. False when cancelled.
    bool print();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    QSizeF pageSize() const; // on screen, at the current zoom
    double pageStride() const;
    void updateScrollBars();
    void retranslate();

    std::shared_ptr<const PreparedReport> m_report;
    double m_zoom = 1.0;
    QAction* m_print;
    QAction* m_zoomIn;
    QAction* m_zoomOut;
    QAction* m_actualSize;
};

// Prints every page, or the range the printer names, on the printer's paper: the report's page
// size where the printer takes it, otherwise scaled to fit and centred. False when nothing could
// be printed.
bool printReport(const PreparedReport& report, QPrinter& printer);

// The print dialog: tests answer it without showing one. The handler gets the printer already
// set to the report's page and returns whether to print.
using PrintDialogHandler = std::function<bool(QPrinter& printer, QWidget* parent)>;
PrintDialogHandler setPrintDialogHandler(PrintDialogHandler handler);

} // namespace quellit::report
