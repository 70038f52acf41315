/*
 * Renders a prepared report to PDF. Each page is painted into an in-memory PDF; finishPdf then
 * adds author, subject and ToUnicode corrections; the result replaces the target file in one
 * commit. If the progress callback returns false, the export stops and returns false, and the file
 * is left unwritten.
 */
#include "platform/report/ReportExport.h"

#include "platform/core/Error.h"
#include "platform/report/PdfFinish.h"
#include "platform/report/ReportPainter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

namespace quellit::report {
namespace {

QString xmlEscaped(const QString& s) {
    return s.toHtmlEscaped();
}

// Title, author, subject and creator are escaped before they go into the XMP packet; creator fills
// both the producer and the creator tool.
QByteArray xmpPacket(const PdfInfo& info) {
    const QString xmp =
        QStringLiteral(
            "<?xpacket begin='\uFEFF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
            "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
            "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
            "xmlns:pdf='http://ns.adobe.com/pdf/1.3/' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n"
            "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>%1</rdf:li></rdf:Alt></dc:title>\n"
            "<dc:creator><rdf:Seq><rdf:li>%2</rdf:li></rdf:Seq></dc:creator>\n"
            "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>%3</rdf:li></rdf:Alt>"
            "</dc:description>\n"
            "<pdf:Producer>%4</pdf:Producer>\n"
            "<xmp:CreatorTool>%4</xmp:CreatorTool>\n"
            "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>")
            .arg(xmlEscaped(info.title), xmlEscaped(info.author), xmlEscaped(info.subject),
                 xmlEscaped(info.creator));
    return xmp.toUtf8();
}

} // namespace

bool exportPdf(const PreparedReport& report, const QString& path, const PdfInfo& info,
               const Progress& progress) {
    // QSaveFile writes the target only on commit, so an exception or a cancelled export leaves any
    // existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QCoreApplication::translate("ReportExport", "无法写入文件 %1：%2")
                        .arg(path, file.errorString()));
    // Written in memory first: the finishing step appends to what the engine wrote.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);

    const PageSetup& page = report.layout->page;
    const bool landscape = page.widthMm > page.heightMm;
    // The size is always given upright, and orientation is set separately: a 297 by 210 mm page
    // becomes a 210 by 297 size in landscape.
    const QPageSize size(
        QSizeF(std::min(page.widthMm, page.heightMm), std::max(page.widthMm, page.heightMm)),
        QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    constexpr int Resolution = 1200;
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(Resolution);
        writer.setPageLayout(QPageLayout(
            size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF()));
        writer.setTitle(info.title);
        writer.setCreator(info.creator);
        writer.setDocumentXmpMetadata(xmpPacket(info));
        QPainter painter;
        if (!painter.begin(&writer))
            throw Error(QCoreApplication::translate("ReportExport", "无法写入文件 %1").arg(path));
        // Pages are painted in units of 96 per inch, so at 1200 dots per inch the scale is 12.5.
        const double scale = Resolution / 96.0;
        const qsizetype total = report.pageCount();
        for (int i = 0; i < report.pageCount(); ++i) {
            if (i > 0)
                writer.newPage();
            painter.save();
            painter.scale(scale, scale);
            paintPage(painter, report, i);
            painter.restore();
            // Cancelling ends the painter first; returning without a commit discards the save
            // file.
            if (progress && !progress(i + 1, total)) {
                painter.end();
                return false;
            }
        }
        painter.end();
    }
    // The writer's scope has closed before the buffer is read, so painting has finished.
    const QByteArray pdf = finishPdf(buffer.data(), info.author, info.subject);
    if (file.write(pdf) != pdf.size() || !file.commit())
        throw Error(QCoreApplication::translate("ReportExport", "无法写入文件 %1：%2")
                        .arg(path, file.errorString()));
    return true;
}

} // namespace quellit::report
