/*
 * Post-processes the PDF the engine writes, using an incremental update. ToUnicode CMaps whose
 * destinations ideographForRadical maps elsewhere are rewritten, and the information dictionary
 * gains author and subject. The trailer locates the cross-reference table, and that table locates
 * each object. Changed objects are appended with a new table whose trailer points back to the old
 * one through /Prev. If an object cannot be found or read, the input is returned unchanged.
 */
#include "platform/report/PdfFinish.h"

#include <QRegularExpression>
#include <QString>

#include <map>
#include <optional>

namespace quellit::report {
namespace {

// Simplified forms in the CJK Radicals Supplement that stand for a character of their own.
const std::map<char32_t, char32_t> SupplementForms = {
    {0x2E81, 0x5382}, {0x2E84, 0x4E59}, {0x2E86, 0x5182}, {0x2E87, 0x51E0}, {0x2E8C, 0x5C0F},
    {0x2E8D, 0x5C0F}, {0x2E8E, 0x5140}, {0x2E8F, 0x5C23}, {0x2E90, 0x5C22}, {0x2E92, 0x5DF3},
    {0x2E93, 0x5E7A}, {0x2E94, 0x5F51}, {0x2E95, 0x5F50}, {0x2E97, 0x5FC3}, {0x2E98, 0x624C},
    {0x2E99, 0x6535}, {0x2E9B, 0x65E1}, {0x2E9E, 0x6B7A}, {0x2EA0, 0x6C11}, {0x2EA1, 0x6C35},
    {0x2EA2, 0x6C3A}, {0x2EA3, 0x706C}, {0x2EA4, 0x722B}, {0x2EA5, 0x722B}, {0x2EA6, 0x4E2C},
    {0x2EA7, 0x725B}, {0x2EA8, 0x72AD}, {0x2EA9, 0x738B}, {0x2EAA, 0x758B}, {0x2EAB, 0x7F52},
    {0x2EAC, 0x793A}, {0x2EAD, 0x793B}, {0x2EAE, 0x7AF9}, {0x2EAF, 0x7CF9}, {0x2EB0, 0x7E9F},
    {0x2EB2, 0x7F52}, {0x2EB3, 0x7F53}, {0x2EB6, 0x7F8A}, {0x2EB7, 0x7F8A}, {0x2EB9, 0x8002},
    {0x2EBA, 0x8080}, {0x2EBB, 0x8080}, {0x2EBC, 0x8089}, {0x2EBE, 0x8279}, {0x2EBF, 0x8279},
    {0x2EC0, 0x8279}, {0x2EC1, 0x864E}, {0x2EC2, 0x8864}, {0x2EC3, 0x8980}, {0x2EC4, 0x897F},
    {0x2EC5, 0x89C1}, {0x2EC6, 0x89D2}, {0x2EC7, 0x89D2}, {0x2EC8, 0x8BA0}, {0x2EC9, 0x8D1D},
    {0x2ECA, 0x8DB3}, {0x2ECB, 0x8F66}, {0x2ECC, 0x8FB6}, {0x2ECD, 0x8FB6}, {0x2ECE, 0x8FB6},
    {0x2ECF, 0x961D}, {0x2ED0, 0x9485}, {0x2ED1, 0x9577}, {0x2ED2, 0x9578}, {0x2ED3, 0x957F},
    {0x2ED4, 0x95E8}, {0x2ED5, 0x961D}, {0x2ED6, 0x961D}, {0x2ED7, 0x96E8}, {0x2ED8, 0x9752},
    {0x2ED9, 0x97E6}, {0x2EDA, 0x9875}, {0x2EDB, 0x98CE}, {0x2EDC, 0x98DE}, {0x2EDD, 0x98DF},
    {0x2EDE, 0x98E0}, {0x2EDF, 0x98E0}, {0x2EE0, 0x9963}, {0x2EE1, 0x9996}, {0x2EE2, 0x9A6C},
    {0x2EE3, 0x9AA8}, {0x2EE4, 0x9B3C}, {0x2EE5, 0x9C7C}, {0x2EE6, 0x9E1F}, {0x2EE7, 0x5364},
    {0x2EE8, 0x9EA6}, {0x2EE9, 0x9EC4}, {0x2EEA, 0x9EFE}, {0x2EEB, 0x6589}, {0x2EEC, 0x9F50},
    {0x2EED, 0x6B6F}, {0x2EEE, 0x9F7F}, {0x2EEF, 0x7ADC}, {0x2EF0, 0x9F99}, {0x2EF1, 0x9F9C},
    {0x2EF2, 0x4E80}, {0x2EF3, 0x9F9F},
};

// Produces uppercase hex padded to at least four digits: 0x41 gives 0041, and 0x1234 gives 1234.
QByteArray hex4(char32_t c) {
    return QByteArray::number(static_cast<uint>(c), 16).toUpper().rightJustified(4, '0');
}

// Rewrites the destination codes of one ToUnicode CMap; nullopt when nothing changes.
std::optional<QByteArray> fixCMap(const QByteArray& cmap) {
    // Only four-digit codes match, so longer destinations such as surrogate pairs are left as they
    // are.
    static const QRegularExpression code(QStringLiteral("<([0-9A-Fa-f]{4})>"));
    const QList<QByteArray> lines = cmap.split('\n');
    QByteArray out;
    bool changed = false;
    enum { None, Range, Char } section = None;
    for (const QByteArray& line : lines) {
        if (line.endsWith("beginbfrange"))
            section = Range;
        else if (line.endsWith("beginbfchar"))
            section = Char;
        else if (line.startsWith("endbfrange") || line.startsWith("endbfchar"))
            section = None;
        else if (section != None) {
            // Sources come first (two in a range, one for a char); the rest are destinations.
            const int sources = section == Range ? 2 : 1;
            const QString text = QString::fromLatin1(line);
            QString rewritten;
            qsizetype last = 0;
            int index = 0;
            // Only bracketed ranges list every destination, so only they can be rewritten code by
            // code.
            const bool scalarRange = section == Range && !line.contains('[');
            auto it = code.globalMatch(text);
            while (it.hasNext()) {
                const auto m = it.next();
                if (index++ < sources)
                    continue;
                const char32_t value = m.captured(1).toUInt(nullptr, 16);
                const char32_t fixed = ideographForRadical(value);
                if (fixed == value || scalarRange)
                    continue; // a scalar range counts up from its start: left as it is
                rewritten += text.mid(last, m.capturedStart() - last) + QLatin1Char('<') +
                             QString::fromLatin1(hex4(fixed)) + QLatin1Char('>');
                last = m.capturedEnd();
                changed = true;
            }
            // last stays 0 when no code in the line changed, and then the original bytes are
            // copied below.
            if (last > 0) {
                rewritten += text.mid(last);
                out += rewritten.toLatin1() + '\n';
                continue;
            }
        }
        out += line + '\n';
    }
    if (!changed)
        return std::nullopt;
    // Every split piece got a newline, so dropping the final one restores the input's line breaks.
    // For example, a newline b splits into a and b, becomes a, newline, b, newline, and is chopped
    // back.
    out.chop(1);
    return out;
}

// Builds a UTF-16BE text string with a byte order mark: "A" gives <FEFF0041>, and characters
// outside the BMP come out as their two surrogate units.
QByteArray pdfText(const QString& s) {
    QByteArray out("<FEFF");
    for (const QChar c : s)
        out += hex4(c.unicode());
    return out + '>';
}

struct Xref {
    qint64 offset = 0;
    int size = 0;
    QByteArray root;
    QByteArray info;
};

std::optional<Xref> readTrailer(const QByteArray& pdf) {
    const qsizetype at = pdf.lastIndexOf("startxref");
    const qsizetype trailer = pdf.lastIndexOf("trailer");
    if (at < 0 || trailer < 0 || trailer > at)
        return std::nullopt;
    Xref x;
    // The number that follows the nine letters of startxref, up to its line end, is the byte
    // offset of the last cross-reference table.
    x.offset = pdf.mid(at + 9, 24).trimmed().split('\n').value(0).trimmed().toLongLong();
    const QString dict = QString::fromLatin1(pdf.mid(trailer, at - trailer));
    const auto size = QRegularExpression(QStringLiteral("/Size\\s+(\\d+)")).match(dict);
    const auto root =
        QRegularExpression(QStringLiteral("/Root\\s+(\\d+\\s+\\d+\\s+R)")).match(dict);
    const auto info =
        QRegularExpression(QStringLiteral("/Info\\s+(\\d+)\\s+\\d+\\s+R")).match(dict);
    // Size and Root are required, and the offset must fall inside the file; Info is optional and
    // stays empty when absent.
    if (!size.hasMatch() || !root.hasMatch() || x.offset <= 0 || x.offset >= pdf.size())
        return std::nullopt;
    x.size = size.captured(1).toInt();
    x.root = root.captured(1).toLatin1();
    x.info = info.captured(1).toLatin1();
    return x;
}

// Offset of object n from the one classic cross-reference table the engine writes.
qint64 objectOffset(const QByteArray& pdf, const Xref& x, int n) {
    // Classic entries are 20 bytes each and begin with a ten-digit offset, so object 3 is read 60
    // bytes past the first entry. If a line end is missing, indexOf gives -1 and table becomes 0,
    // which is rejected.
    const qsizetype table = pdf.indexOf('\n', pdf.indexOf('\n', x.offset) + 1) + 1; // after "0 S"
    if (table <= 0 || n < 0 || n >= x.size)
        return -1;
    return pdf.mid(table + qsizetype(n) * 20, 10).toLongLong();
}

// The text of object n between "n 0 obj" and "endobj".
std::optional<QByteArray> objectBody(const QByteArray& pdf, qint64 offset, int n) {
    const QByteArray head = QByteArray::number(n) + " 0 obj";
    // The offset must point exactly at this object's header, so a wrong table entry yields nullopt
    // rather than another object's text.
    if (offset <= 0 || !pdf.mid(offset, head.size()).startsWith(head))
        return std::nullopt;
    const qsizetype end = pdf.indexOf("endobj", offset);
    if (end < 0)
        return std::nullopt;
    return pdf.mid(offset + head.size(), end - offset - head.size());
}

} // namespace

char32_t ideographForRadical(char32_t c) {
    if (c >= 0x2F00 && c <= 0x2FD5) {
        const QString decomposed =
            QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KC);
        // size counts UTF-16 units, so a result outside the BMP, or one made of several
        // characters, keeps the input.
        return decomposed.size() == 1 ? decomposed.at(0).unicode() : c;
    }
    if (const auto it = SupplementForms.find(c); it != SupplementForms.end())
        return it->second;
    return c;
}

QByteArray finishPdf(const QByteArray& pdf, const QString& author, const QString& subject) {
    const auto xref = readTrailer(pdf);
    if (!xref)
        return pdf;
    std::map<int, QByteArray> replaced;

    // The file is read as Latin-1 only to find the object numbers that fonts give for their
    // ToUnicode maps; a map named by several fonts is rewritten again to the same result.
    static const QRegularExpression toUnicode(QStringLiteral("/ToUnicode\\s+(\\d+)\\s+0\\s+R"));
    auto it = toUnicode.globalMatch(QString::fromLatin1(pdf));
    while (it.hasNext()) {
        const int n = it.next().captured(1).toInt();
        const auto body = objectBody(pdf, objectOffset(pdf, *xref, n), n);
        if (!body)
            return pdf;
        const qsizetype start = body->indexOf("stream\n");
        const qsizetype end = body->lastIndexOf("endstream");
        // Streams that carry a /Filter are skipped. The 7 below is the length of "stream" plus its
        // newline.
        if (start < 0 || end < start || body->contains("/Filter"))
            continue;
        const QByteArray stream = body->mid(start + 7, end - start - 7);
        // Only changed maps are replaced, each with an uncompressed stream whose Length is the
        // rewritten size.
        if (const auto fixed = fixCMap(stream))
            replaced[n] = "<< /Length " + QByteArray::number(fixed->size()) + " >>\nstream\n" +
                          *fixed + "endstream\n";
    }

    if (!xref->info.isEmpty()) {
        const int n = xref->info.toInt();
        const auto body = objectBody(pdf, objectOffset(pdf, *xref, n), n);
        const qsizetype close = body ? body->lastIndexOf(">>") : -1;
        if (close < 0)
            return pdf;
        // The closing >> is cut off so that the new keys go inside the existing dictionary, then
        // it is restored.
        QByteArray dict = body->left(close);
        if (!author.isEmpty())
            dict += "/Author " + pdfText(author) + "\n";
        if (!subject.isEmpty())
            dict += "/Subject " + pdfText(subject) + "\n";
        replaced[n] = dict + ">>\n";
    }
    if (replaced.empty())
        return pdf;

    QByteArray out = pdf;
    if (!out.endsWith('\n'))
        out += '\n';
    std::map<int, qint64> offsets;
    // The map orders objects by number, so the new table's one-entry subsections come out in
    // ascending order.
    for (const auto& [n, body] : replaced) {
        offsets[n] = out.size();
        out += QByteArray::number(n) + " 0 obj\n" + body + "endobj\n";
    }
    const qint64 table = out.size();
    out += "xref\n";
    // Each entry is a ten-digit offset, generation 00000 and n, followed by a space and newline to
    // fill 20 bytes; an offset of 1234 gives 0000001234 00000 n.
    for (const auto& [n, offset] : offsets)
        out += QByteArray::number(n) + " 1\n" + QByteArray::number(offset).rightJustified(10, '0') +
               " 00000 n \n";
    // Size and Root are copied because no object numbers are added; /Prev lets readers fall back
    // to the original table for every untouched object.
    out += "trailer\n<< /Size " + QByteArray::number(xref->size) + " /Root " + xref->root;
    if (!xref->info.isEmpty())
        out += " /Info " + xref->info + " 0 R";
    out += " /Prev " + QByteArray::number(xref->offset) + " >>\nstartxref\n" +
           QByteArray::number(table) + "\n%%EOF\n";
    return out;
}

} // namespace quellit::report
