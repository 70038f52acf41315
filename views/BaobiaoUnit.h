#pragma once

#include "protocol/Dataset.h"

#include <QWidget>

#include <memory>

namespace Ui {
class TBaobiaoForm;
}

namespace quellit::report {
class Report;
struct PrintEvent;
} // namespace quellit::report

// The data report: readings of one device, or of all devices of the class, one line each in a
// cross-tab, previewed, printed and exported to PDF or XLSX.
class TBaobiaoForm final : public QWidget {
    Q_OBJECT
  public:
    explicit TBaobiaoForm(QWidget* parent = nullptr);
    ~TBaobiaoForm() override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    enum class ExportKind { Pdf, Xlsx };

    void FormCreate();
    void cbb1Change();
    void btn1Click();
    void btn2Click();
    void btn3Click();
    void frxrprt1BeforePrint(const quellit::report::PrintEvent& event);

    quellit::report::Report& frxrprt1();
    void prepareAndShow();
    void exportReport(ExportKind kind);

    std::unique_ptr<Ui::TBaobiaoForm> ui;
    std::unique_ptr<quellit::report::Report> m_report;
    // The readings of the last successful query: re-preparing never picks up rows that other
    // views have since put into the shared table.
    quellit::protocol::Dataset m_rows;
    QString m_exportDir;
};
