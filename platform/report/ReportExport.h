#pragma once

#include "platform/report/PreparedReport.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace quellit::report {

// Told the work done so far and the total; returning false cancels the export.
using Progress = std::function<bool(qsizetype done, qsizetype total)>;

struct PdfInfo {
    QString title;
    QString author;
    QString subject;
    QString creator;
};

// Both exports write to a temporary file beside the target and put it in place only when it is
// complete: a failed or cancelled export leaves no file and an existing one as it was.
// A failure throws Error with the reason; cancelling returns false.

// The pages as the preview shows them: vector text with the fonts embedded.
bool exportPdf(const PreparedReport& report, const QString& path, const PdfInfo& info,
               const Progress& progress = {});

// A spreadsheet of the report's content: the report title, then per cross-tab its header line
// and one row per line. Texts that are numbers become numbers, date-times dates.
struct XlsxOptions {
    qsizetype maxRowsPerSheet = 1048576; // a spreadsheet's limit; the rest goes on further sheets
    QString sheetName = QStringLiteral("Sheet");
};
bool exportXlsx(const PreparedReport& report, const QString& path, const XlsxOptions& options = {},
                const Progress& progress = {});

// A plain table, such as what a grid shows: a header line of captions and rows of texts.
struct TableData {
    QStringList captions;
    qsizetype rows = 0;
    std::function<QString(qsizetype row, int column)> cell;
    QList<int> widths; // pixels per column, as shown; missing ones get a default
};

// The table on one sheet (more when it has more rows than a sheet takes), the header line
// frozen and repeated, values typed as in exportXlsx.
bool exportTableXlsx(const TableData& table, const QString& path, const XlsxOptions& options = {},
                     const Progress& progress = {});

// The table as comma-separated values in UTF-8 with a byte-order mark and CR LF line ends, as
// spreadsheets read them. A text that a spreadsheet would run as a formula is written with a
// leading apostrophe.
bool exportTableCsv(const TableData& table, const QString& path, const Progress& progress = {});

} // namespace quellit::report
