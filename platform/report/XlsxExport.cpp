/*
 * Exports a prepared report or a plain table to an .xlsx workbook with libxlsxwriter, and a table
 * to CSV. Every export goes through writeBeside, so the target file is replaced only by a finished
 * file. Writer takes each distinct cross-tab of the report and the report-title texts of its first
 * page, and builds cell formats from the first cross-tab's styles. It streams header and data
 * lines into sheets that split at maxRowsPerSheet, with the title and header again on each new
 * sheet. TableWriter does the same for TableData with a fixed header style. All writers turn cell
 * texts into numbers or dates through asNumber and asDateTime, and return false when the progress
 * callback asks to stop.
 */
#include "platform/report/ReportExport.h"

#include "platform/core/Error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTime>

#include <xlsxwriter.h>

#include <filesystem>
#include <functional>
#include <set>

#include <sys/stat.h>

namespace quellit::report {
namespace {

double points(int pixels) {
    return pixels * 72.0 / 96.0;
}

// Drops the alpha byte of the QRgb value, leaving the 0xRRGGBB form that libxlsxwriter takes.
lxw_color_t rgb(const QColor& c) {
    return static_cast<lxw_color_t>(c.rgb() & 0xFFFFFF);
}

// Texts that read back as the same number: an optional minus, digits without a leading zero,
// an optional fraction; at most fifteen digits in all. Anything else (leading zeros, "1e5",
// "+1", long digit strings) stays text.
bool asNumber(QStringView text, double* value) {
    const qsizetype n = text.size();
    qsizetype i = text.startsWith(u'-') ? 1 : 0;
    const qsizetype intStart = i;
    // isDigit also accepts digits of other scripts; the test below 128 keeps only ASCII 0 to 9.
    while (i < n && text[i].isDigit() && text[i].unicode() < 128)
        ++i;
    const qsizetype intDigits = i - intStart;
    // "0", "-0" and "0.25" pass. "007", "-" and ".5" fail, because there is no integer digit or
    // there is a leading zero.
    if (intDigits == 0 || (intDigits > 1 && text[intStart] == u'0'))
        return false;
    qsizetype fracDigits = 0;
    // A dot must be followed by at least one digit, so "3." stays text.
    if (i < n && text[i] == u'.') {
        ++i;
        const qsizetype fracStart = i;
        while (i < n && text[i].unicode() >= '0' && text[i].unicode() <= '9')
            ++i;
        fracDigits = i - fracStart;
        if (fracDigits == 0)
            return false;
    }
    // Any character left over, as in "1e5" or "12 ", leaves i short of n. With at most fifteen
    // digits the double holds the value exactly, so a 16-digit code stays text instead of being
    // rounded.
    if (i != n || intDigits + fracDigits > 15)
        return false;
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok;
}

// Returns -1 when any character in the range is not an ASCII digit. A month, day or time field of
// -1 then fails the isValid checks.
int digits(QStringView text, qsizetype from, qsizetype count) {
    int v = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// "yyyy-MM-dd" or "yyyy-MM-dd hh:mm:ss", as the server writes dates and times.
bool asDateTime(QStringView text, lxw_datetime* value) {
    const qsizetype n = text.size();
    // The length is checked first, so the fixed indexes below are always in range. A text of the
    // right shape can still fail on an impossible month or day.
    if ((n != 10 && n != 19) || text[4] != u'-' || text[7] != u'-')
        return false;
    const int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    if (!QDate::isValid(y, mo, d))
        return false;
    int h = 0, mi = 0, sec = 0;
    if (n == 19) {
        if (text[10] != u' ' || text[13] != u':' || text[16] != u':')
            return false;
        h = digits(text, 11, 2);
        mi = digits(text, 14, 2);
        sec = digits(text, 17, 2);
        if (!QTime::isValid(h, mi, sec))
            return false;
    }
    *value = {y, mo, d, h, mi, static_cast<double>(sec)};
    return true;
}

// Owns the workbook until workbook_close. m_row counts the rows of the current sheet and m_sheets
// counts the sheets so far; every write helper reads both.
class Writer {
  public:
    Writer(const PreparedReport& report, const XlsxOptions& options, const Progress& progress)
        : m_report(report), m_options(options), m_progress(progress) {}
    ~Writer() {
        if (m_book)
            lxw_workbook_free(m_book); // failed or cancelled: nothing is written
    }

    bool write(const QString& file) {
        lxw_workbook_options opts{};
        // In constant-memory mode each row is flushed once a later row is written, so rows on a
        // sheet must come in increasing order. The single m_row counter keeps that order. zip64
        // allows the file to grow past 4 GB.
        opts.constant_memory = LXW_TRUE;
        opts.use_zip64 = LXW_TRUE;
        const QByteArray name = QFile::encodeName(file);
        m_book = workbook_new_opt(name.constData(), &opts);
        if (!m_book)
            throw Error(QCoreApplication::translate("ReportExport", "无法创建工作簿"));
        // collect must run before makeFormats, which reads m_tabs and m_titles. Both must run
        // before newSheet, which names the sheet after the title and sizes its columns.
        collect();
        makeFormats();

        qsizetype total = 0;
        for (const auto& part : m_tabs)
            total += part.data->lineCount();
        qsizetype done = 0;
        newSheet();
        if (m_tabs.empty())
            writeTitle(0);
        // A tab's header follows the previous tab's last line on the same sheet. Once a sheet
        // holds maxRowsPerSheet rows, a new sheet starts with the title and this tab's header
        // again.
        for (const Tab& tab : m_tabs) {
            writeHeader(tab);
            for (qsizetype line = 0; line < tab.data->lineCount(); ++line) {
                if (m_row >= m_options.maxRowsPerSheet) {
                    newSheet();
                    writeHeader(tab);
                }
                writeLine(tab, line);
                // Progress is reported every 2000 lines. A false answer returns while the workbook
                // is still unclosed.
                if (++done % 2000 == 0 && m_progress && !m_progress(done, total))
                    return false;
            }
        }
        // The final progress call reports completion and can still cancel before the file is
        // closed.
        if (m_progress && !m_progress(total, total))
            return false;
        const lxw_error err = workbook_close(m_book);
        // workbook_close also frees the workbook. Clearing the pointer keeps the destructor from
        // freeing it a second time, whether or not the close succeeded.
        m_book = nullptr;
        if (err != LXW_NO_ERROR)
            throw Error(QString::fromUtf8(lxw_strerror(err)));
        return true;
    }

  private:
    // One distinct cross-tab: its template object gives the styles and row levels, the data gives
    // the lines, and the layout's widths give the sheet columns.
    struct Tab {
        const CrossTabObject* object;
        std::shared_ptr<const CrossTabData> data;
        std::shared_ptr<const CrossTabLayout> layout;
        int columns() const { return static_cast<int>(layout->widths.size()); }
    };

    void collect() {
        // A cross-tab split across pages appears as several parts that share one CrossTabData. The
        // set of data pointers keeps only the first part of each, so each table is written once
        // and whole, in page order.
        std::set<const CrossTabData*> seen;
        for (const PreparedPage& page : m_report.pages)
            for (const CrossTabPart& part : page.parts)
                if (seen.insert(part.data.get()).second)
                    m_tabs.push_back({part.object, part.data, part.layout});
        // The titles are the first page's placed texts whose template object sits in a ReportTitle
        // band. The stored pointers point into m_report.pages, which outlives the Writer.
        std::set<const ReportObject*> titleObjects;
        for (const Band& band : m_report.layout->bands)
            if (band.type == Band::Type::ReportTitle)
                for (const auto& o : band.objects)
                    titleObjects.insert(o.get());
        if (!m_report.pages.empty())
            for (const PlacedText& t : m_report.pages.front().texts)
                if (titleObjects.count(t.object)) {
                    m_titles.push_back(&t);
                }
    }

    // Each call adds a new format to the workbook. A white fill is left unset so the cell keeps
    // the default background; any other fill gets a solid pattern. Every cell has a thin border
    // and is centred both ways.
    lxw_format* cellFormat(const FontStyle& font, const QColor& color, const QColor& fill) {
        lxw_format* f = workbook_add_format(m_book);
        const QByteArray family = font.family.toUtf8();
        format_set_font_name(f, family.constData());
        format_set_font_size(f, points(font.pixelHeight));
        format_set_font_color(f, rgb(color));
        if (font.bold)
            format_set_bold(f);
        if (fill != Qt::white) {
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, rgb(fill));
        }
        format_set_border(f, LXW_BORDER_THIN);
        format_set_align(f, LXW_ALIGN_CENTER);
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        return f;
    }

    // All cross-tabs use the first one's fonts and colours. The two date formats differ from the
    // cell format only in their number format.
    void makeFormats() {
        if (!m_tabs.empty()) {
            const CrossTabObject& t = *m_tabs.front().object;
            m_header = cellFormat(t.headerFont, t.headerColor, t.headerFill);
            m_text = cellFormat(t.cellFont, t.cellColor, t.cellFill);
            m_number = cellFormat(t.cellFont, t.cellColor, t.cellFill);
            m_date = cellFormat(t.cellFont, t.cellColor, t.cellFill);
            format_set_num_format(m_date, "yyyy-mm-dd hh:mm:ss");
            m_dateOnly = cellFormat(t.cellFont, t.cellColor, t.cellFill);
            format_set_num_format(m_dateOnly, "yyyy-mm-dd");
        }
        if (!m_titles.empty()) {
            // The title style comes from the first title text only, and is centred both ways.
            const TextObject& o = *m_titles.front()->object;
            m_title = workbook_add_format(m_book);
            const QByteArray family = o.font.family.toUtf8();
            format_set_font_name(m_title, family.constData());
            format_set_font_size(m_title, points(o.font.pixelHeight));
            format_set_font_color(m_title, rgb(o.color));
            if (o.font.bold)
                format_set_bold(m_title);
            format_set_align(m_title, LXW_ALIGN_CENTER);
            format_set_align(m_title, LXW_ALIGN_VERTICAL_CENTER);
        }
    }

    QString sheetName() const {
        QString base = m_titles.empty() ? m_options.sheetName : m_titles.front()->text;
        static const QRegularExpression forbidden(QStringLiteral("[\\[\\]:*?/\\\\']"));
        base.remove(forbidden);
        // An empty base, for example a title made only of removed characters, becomes "Sheet".
        if (base.isEmpty())
            base = QStringLiteral("Sheet");
        const QString suffix = m_sheets > 1 ? QStringLiteral(" (%1)").arg(m_sheets) : QString();
        return base.left(31 - suffix.size()) + suffix;
    }

    void newSheet() {
        ++m_sheets;
        const QByteArray name = sheetName().toUtf8();
        m_sheet = workbook_add_worksheet(m_book, name.constData());
        if (!m_sheet)
            throw Error(QCoreApplication::translate("ReportExport", "无法添加工作表"));
        // The default row height is 22 px, which is 16.5 pt.
        worksheet_set_default_row(m_sheet, points(22), LXW_FALSE);
        // Printed from the spreadsheet, it looks like the report: its orientation and margins,
        // one page wide, the header line on every page.
        const PageSetup& page = m_report.layout->page;
        // Landscape follows the page's measured shape, not its landscape flag.
        if (page.widthMm > page.heightMm)
            worksheet_set_landscape(m_sheet);
        // The standard paper the page fits on: A4, or A3 for larger pages.
        constexpr uint8_t PaperA3 = 8, PaperA4 = 9;
        // A longer side of up to 297.5 mm uses A4, so a 297 mm side still maps to A4; larger pages
        // use A3.
        worksheet_set_paper(m_sheet,
                            std::max(page.widthMm, page.heightMm) > 297.5 ? PaperA3 : PaperA4);
        constexpr double MmPerInch = 25.4;
        // libxlsxwriter takes margins in inches, so 10 mm becomes about 0.39.
        worksheet_set_margins(m_sheet, page.leftMm / MmPerInch, page.rightMm / MmPerInch,
                              page.topMm / MmPerInch, page.bottomMm / MmPerInch);
        // One page wide; a height of 0 leaves the number of pages free.
        worksheet_fit_to_pages(m_sheet, 1, 0);
        // Reset for each sheet, so that writeHeader sets the repeated print row on every new
        // sheet.
        m_headerRepeated = false;
        m_row = 0;
        // The column widths and the span of the title come from the first cross-tab's layout.
        const Tab* widest = m_tabs.empty() ? nullptr : &m_tabs.front();
        if (widest)
            for (int c = 0; c < widest->columns(); ++c)
                worksheet_set_column_pixels(
                    m_sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                    widest->layout->widths[static_cast<std::size_t>(c)], nullptr);
        writeTitle(widest ? widest->columns() : 1);
    }

    void writeTitle(int columns) {
        // m_titleWrittenOn holds the number of the sheet that already has its title, so a second
        // call for the same sheet does nothing. The title row is 12 px taller than the placed
        // title text. When there is more than one column, the title is merged across all table
        // columns.
        if (m_titles.empty() || m_titleWrittenOn == m_sheets)
            return;
        m_titleWrittenOn = m_sheets;
        const PlacedText& t = *m_titles.front();
        worksheet_set_row_pixels(m_sheet, row(), static_cast<double>(t.rect.height()) + 12,
                                 nullptr);
        const QByteArray text = t.text.toUtf8();
        if (columns > 1)
            worksheet_merge_range(m_sheet, row(), 0, row(), static_cast<lxw_col_t>(columns - 1),
                                  text.constData(), m_title);
        else
            worksheet_write_string(m_sheet, row(), 0, text.constData(), m_title);
        ++m_row;
    }

    // One caption per row level, then one per column value. value() gives an empty caption when
    // the layout holds fewer captions than levels.
    void writeHeader(const Tab& tab) {
        lxw_col_t c = 0;
        for (int level = 0; level < tab.object->rowLevels; ++level)
            writeText(c++, tab.layout->captions.value(level), m_header);
        for (int column = 0; column < tab.data->columnCount(); ++column)
            writeText(c++, tab.data->columnValue(column), m_header);
        // The freeze keeps every row up to this header visible. Only a sheet's first header
        // becomes the printed repeat row, because a sheet can hold several tabs.
        worksheet_freeze_panes(m_sheet, row() + 1, 0);
        if (!m_headerRepeated) {
            worksheet_repeat_rows(m_sheet, row(), row());
            m_headerRepeated = true;
        }
        ++m_row;
    }

    // Row values come first, then cells, in the same column order as writeHeader.
    void writeLine(const Tab& tab, qsizetype line) {
        lxw_col_t c = 0;
        for (int level = 0; level < tab.object->rowLevels; ++level)
            writeValue(c++, tab.data->rowValue(line, level));
        for (int column = 0; column < tab.data->columnCount(); ++column)
            writeValue(c++, tab.data->cell(line, column));
        ++m_row;
    }

    void writeText(lxw_col_t column, QStringView text, lxw_format* format) {
        const QByteArray utf8 = text.toUtf8();
        worksheet_write_string(m_sheet, row(), column, utf8.constData(), format);
    }

    // Empty texts still get m_text, so their border and fill show. Numbers are tried before dates,
    // and a 10-character date gets the date-only format.
    void writeValue(lxw_col_t column, QStringView text) {
        double number = 0;
        lxw_datetime dt{};
        if (text.isEmpty())
            worksheet_write_blank(m_sheet, row(), column, m_text);
        else if (asNumber(text, &number))
            worksheet_write_number(m_sheet, row(), column, number, m_number);
        else if (asDateTime(text, &dt))
            worksheet_write_datetime(m_sheet, row(), column, &dt,
                                     text.size() == 10 ? m_dateOnly : m_date);
        else
            writeText(column, text, m_text);
    }

    lxw_row_t row() const { return static_cast<lxw_row_t>(m_row); }

    // These refer to the caller's objects, which must outlive the Writer.
    const PreparedReport& m_report;
    const XlsxOptions& m_options;
    const Progress& m_progress;
    lxw_workbook* m_book = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    std::vector<Tab> m_tabs;
    std::vector<const PlacedText*> m_titles;
    lxw_format* m_header = nullptr;
    lxw_format* m_text = nullptr;
    lxw_format* m_number = nullptr;
    lxw_format* m_date = nullptr;
    lxw_format* m_dateOnly = nullptr;
    lxw_format* m_title = nullptr;
    qsizetype m_row = 0;
    int m_sheets = 0;
    // 0 means no sheet has its title yet.
    int m_titleWrittenOn = 0;
    bool m_headerRepeated = false;
};

} // namespace

namespace {

mode_t currentUmask() {
    // Reading the mask means setting it; put it straight back (the interface thread only).
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Writes through a temporary file beside the target, which replaces the target only once it is
// complete. The file gets the mode a new file of the operator's gets (the umask), or keeps the
// mode of the file it replaces.
bool writeBeside(const QString& path, const std::function<bool(const QString&)>& write) {
    const QFileInfo target(path);
    // The XXXXXX pattern gives a unique name in the target's own directory. This keeps the final
    // rename on one filesystem, and the leading dot hides the partial file on Unix.
    QTemporaryFile temp(
        target.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX.part").arg(target.fileName())));
    if (!temp.open())
        throw Error(QCoreApplication::translate("ReportExport", "无法写入文件 %1：%2")
                        .arg(path, temp.errorString()));
    // The file is closed at once so that the writer can open it by name. The QTemporaryFile object
    // still removes it on every early return or exception.
    temp.close();
    const QString tempName = temp.fileName();
    try {
        if (!write(tempName))
            return false;
    } catch (const Error& e) {
        throw Error(
            QCoreApplication::translate("ReportExport", "无法写入文件 %1：%2").arg(path, e.text()));
    }
    struct stat existing {};
    const QByteArray targetName = QFile::encodeName(target.absoluteFilePath());
    // An existing target keeps its permission bits, so 0640 stays 0640. A new target gets 0666
    // minus the umask, so a umask of 022 gives 0644. Without this step the file would keep
    // QTemporaryFile's owner-only mode.
    const mode_t mode = ::stat(targetName.constData(), &existing) == 0 ? existing.st_mode & 07777
                                                                       : 0666 & ~currentUmask();
    ::chmod(QFile::encodeName(tempName).constData(), mode);
    std::error_code ec;
    // rename replaces an existing target in one step.
    std::filesystem::rename(QFile::encodeName(tempName).toStdString(), targetName.toStdString(),
                            ec);
    if (ec)
        throw Error(QCoreApplication::translate("ReportExport", "无法写入文件 %1：%2")
                        .arg(path, QString::fromLocal8Bit(ec.message())));
    // After the rename the temporary name no longer exists. Turning autoRemove off stops the
    // destructor from deleting anything by that name.
    temp.setAutoRemove(false);
    return true;
}

// Writes TableData with its captions as a bold, filled header in row 0 of every sheet and the data
// from row 1. There is no title, and text and number cells use the default format.
class TableWriter {
  public:
    TableWriter(const TableData& table, const XlsxOptions& options, const Progress& progress)
        : m_table(table), m_options(options), m_progress(progress) {}
    ~TableWriter() {
        if (m_book)
            lxw_workbook_free(m_book);
    }

    bool write(const QString& file) {
        lxw_workbook_options opts{};
        opts.constant_memory = LXW_TRUE;
        opts.use_zip64 = LXW_TRUE;
        const QByteArray name = QFile::encodeName(file);
        m_book = workbook_new_opt(name.constData(), &opts);
        if (!m_book)
            throw Error(QCoreApplication::translate("ReportExport", "无法创建工作簿"));
        m_header = workbook_add_format(m_book);
        format_set_bold(m_header);
        format_set_pattern(m_header, LXW_PATTERN_SOLID);
        format_set_bg_color(m_header, 0xFFDA46);
        format_set_border(m_header, LXW_BORDER_THIN);
        m_date = workbook_add_format(m_book);
        format_set_num_format(m_date, "yyyy-mm-dd hh:mm:ss");
        m_dateOnly = workbook_add_format(m_book);
        format_set_num_format(m_dateOnly, "yyyy-mm-dd");
        // Row 0 holds the header, so each sheet takes maxRowsPerSheet - 1 data rows, and at least
        // 1. With 100, rows 1 to 99 hold data.
        const qsizetype perSheet = std::max<qsizetype>(m_options.maxRowsPerSheet - 1, 1);
        const int columns = static_cast<int>(m_table.captions.size());
        qsizetype sheetRow = perSheet; // a new sheet before the first row
        for (qsizetype r = 0; r < m_table.rows; ++r) {
            if (sheetRow >= perSheet) {
                newSheet();
                sheetRow = 0;
            }
            // The +1 skips the header row.
            const auto row = static_cast<lxw_row_t>(sheetRow + 1);
            for (int c = 0; c < columns; ++c)
                writeValue(row, static_cast<lxw_col_t>(c), m_table.cell(r, c));
            ++sheetRow;
            // Progress is reported every 2000 rows, counted across all sheets.
            if ((r + 1) % 2000 == 0 && m_progress && !m_progress(r + 1, m_table.rows))
                return false;
        }
        // An empty table still gets one sheet with its header.
        if (m_sheets == 0)
            newSheet(); // the header line alone
        if (m_progress && !m_progress(m_table.rows, m_table.rows))
            return false;
        const lxw_error err = workbook_close(m_book);
        m_book = nullptr;
        if (err != LXW_NO_ERROR)
            throw Error(QString::fromUtf8(lxw_strerror(err)));
        return true;
    }

  private:
    void newSheet() {
        ++m_sheets;
        static const QRegularExpression forbidden(QStringLiteral("[\\[\\]:*?/\\\\']"));
        QString base = m_options.sheetName;
        base.remove(forbidden);
        if (base.isEmpty())
            base = QStringLiteral("Sheet");
        const QString suffix = m_sheets > 1 ? QStringLiteral(" (%1)").arg(m_sheets) : QString();
        const QByteArray name = (base.left(31 - suffix.size()) + suffix).toUtf8();
        m_sheet = workbook_add_worksheet(m_book, name.constData());
        if (!m_sheet)
            throw Error(QCoreApplication::translate("ReportExport", "无法添加工作表"));
        for (int c = 0; c < m_table.captions.size(); ++c) {
            // Columns without a width get 100 px.
            const int width = c < m_table.widths.size() ? m_table.widths.at(c) : 100;
            worksheet_set_column_pixels(m_sheet, static_cast<lxw_col_t>(c),
                                        static_cast<lxw_col_t>(c), width, nullptr);
            const QByteArray caption = m_table.captions.at(c).toUtf8();
            worksheet_write_string(m_sheet, 0, static_cast<lxw_col_t>(c), caption.constData(),
                                   m_header);
        }
        worksheet_freeze_panes(m_sheet, 1, 0);
        worksheet_repeat_rows(m_sheet, 0, 0);
    }

    void writeValue(lxw_row_t row, lxw_col_t column, const QString& text) {
        double number = 0;
        lxw_datetime dt{};
        // Empty texts are skipped, so the cell is not written at all.
        if (text.isEmpty())
            return;
        if (asNumber(text, &number)) {
            worksheet_write_number(m_sheet, row, column, number, nullptr);
        } else if (asDateTime(text, &dt)) {
            worksheet_write_datetime(m_sheet, row, column, &dt,
                                     text.size() == 10 ? m_dateOnly : m_date);
        } else {
            const QByteArray utf8 = text.toUtf8();
            worksheet_write_string(m_sheet, row, column, utf8.constData(), nullptr);
        }
    }

    const TableData& m_table;
    const XlsxOptions& m_options;
    const Progress& m_progress;
    lxw_workbook* m_book = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    lxw_format* m_header = nullptr;
    lxw_format* m_date = nullptr;
    lxw_format* m_dateOnly = nullptr;
    int m_sheets = 0;
};

} // namespace

bool exportXlsx(const PreparedReport& report, const QString& path, const XlsxOptions& options,
                const Progress& progress) {
    // The Writer is created inside the callback, so it writes to the temporary name and its
    // workbook is freed before writeBeside renames or removes the file.
    return writeBeside(path, [&](const QString& tempName) {
        Writer writer(report, options, progress);
        return writer.write(tempName);
    });
}

bool exportTableXlsx(const TableData& table, const QString& path, const XlsxOptions& options,
                     const Progress& progress) {
    return writeBeside(path, [&](const QString& tempName) {
        TableWriter writer(table, options, progress);
        return writer.write(tempName);
    });
}

namespace {

QString csvField(const QString& text) {
    QString value = text;
    double number = 0;
    // =, +, -, @ (and a tab or CR in front) start a formula in a spreadsheet; a value from the
    // server must stay a text. Numbers such as -1.5 are numbers.
    if (!value.isEmpty() && QStringLiteral("=+-@\t\r").contains(value.front()) &&
        !asNumber(value, &number))
        value.prepend(u'\'');
    // A field that holds a comma, a quote or a line break is wrapped in quotes with its inner
    // quotes doubled: a"b becomes "a""b".
    if (value.contains(u',') || value.contains(u'"') || value.contains(u'\n') ||
        value.contains(u'\r')) {
        value.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        value = QLatin1Char('"') + value + QLatin1Char('"');
    }
    return value;
}

} // namespace

bool exportTableCsv(const TableData& table, const QString& path, const Progress& progress) {
    return writeBeside(path, [&](const QString& tempName) {
        QFile file(tempName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw Error(file.errorString());
        // The output starts with the UTF-8 byte order mark, so spreadsheet programs read the file
        // as UTF-8.
        QByteArray out("\xEF\xBB\xBF");
        const auto line = [&](const QStringList& fields) {
            QStringList quoted;
            quoted.reserve(fields.size());
            for (const QString& f : fields)
                quoted << csvField(f);
            out += quoted.join(u',').toUtf8();
            // Each line, the caption line included, ends in CRLF.
            out += "\r\n";
        };
        line(table.captions);
        const int columns = static_cast<int>(table.captions.size());
        for (qsizetype r = 0; r < table.rows; ++r) {
            QStringList fields;
            fields.reserve(columns);
            for (int c = 0; c < columns; ++c)
                fields << table.cell(r, c);
            line(fields);
            // The output is buffered and written once it passes 1 MiB. Progress is reported only
            // at these writes, and a cancel returns false so that writeBeside discards the
            // temporary file.
            if (out.size() > (1 << 20)) {
                if (file.write(out) != out.size())
                    throw Error(file.errorString());
                out.clear();
                if (progress && !progress(r + 1, table.rows))
                    return false;
            }
        }
        // flush reports any error in the last write before the file is renamed.
        if (file.write(out) != out.size() || !file.flush())
            throw Error(file.errorString());
        file.close();
        // The final progress call can still cancel after all the data is written.
        return !progress || progress(table.rows, table.rows);
    });
}

} // namespace quellit::report
