#include "platform/report/ReportFonts.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QHash>
#include <QMutex>
#include <QPainter>

namespace quellit::report {
namespace {

struct Substitute {
    const char16_t* family;
    std::initializer_list<const char16_t*> standIns;
};

const Substitute Substitutes[] = {
    {u"宋体", {u"Noto Serif CJK SC", u"Noto Serif CJK", u"AR PL UMing CN", u"Noto Sans CJK SC"}},
    {u"SimSun", {u"Noto Serif CJK SC", u"Noto Serif CJK", u"AR PL UMing CN", u"Noto Sans CJK SC"}},
    {u"新宋体", {u"Noto Serif CJK SC", u"Noto Serif CJK", u"AR PL UMing CN"}},
    {u"黑体", {u"Noto Sans CJK SC", u"Noto Sans CJK", u"WenQuanYi Zen Hei"}},
    {u"微软雅黑", {u"Noto Sans CJK SC", u"Noto Sans CJK", u"WenQuanYi Zen Hei"}},
    {u"Arial", {u"Liberation Sans", u"Arimo", u"Nimbus Sans", u"DejaVu Sans"}},
    {u"Times New Roman", {u"Liberation Serif", u"Tinos", u"Nimbus Roman", u"DejaVu Serif"}},
    {u"Courier New", {u"Liberation Mono", u"Cousine", u"Nimbus Mono PS", u"DejaVu Sans Mono"}},
};

} // namespace

QString resolveFamily(const QString& family) {
    static QMutex mutex;
    static QHash<QString, QString> cache;
    const QMutexLocker lock(&mutex);
    // Results are cached even when unchanged, and never invalidated, so a font installed later is
    // not seen in this process.
    if (const auto it = cache.constFind(family); it != cache.cend())
        return *it;
    QString resolved = family;
    if (!QFontDatabase::hasFamily(family)) {
        for (const Substitute& s : Substitutes) {
            if (family.compare(QStringView(s.family), Qt::CaseInsensitive) != 0)
                continue;
            for (const char16_t* standIn : s.standIns) {
                const QString name = QString::fromUtf16(standIn);
                if (QFontDatabase::hasFamily(name)) {
                    resolved = name;
                    break;
                }
            }
            break;
        }
    }
    cache.insert(family, resolved);
    return resolved;
}

QFont resolveFont(const FontStyle& style) {
    QFont font(resolveFamily(style.family));
    font.setPixelSize(style.pixelHeight);
    font.setBold(style.bold);
    font.setItalic(style.italic);
    // Widths measured for column sizing must be the widths painted.
    font.setKerning(false);
    // The table advances carry no kerning or hinting, so the font must carry none either, or the
    // drawn glyphs and the measured widths would differ.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// The advance table is always filled. The glyph table is used only when the raw font is valid, one
// glyph comes back per character, and every character except space maps to a glyph other than 0,
// the missing glyph.
TextMeasurer::TextMeasurer(const QFont& font) : m_metrics(font), m_raw(QRawFont::fromFont(font)) {
    for (int c = 32; c < 127; ++c)
        m_ascii[static_cast<std::size_t>(c)] = m_metrics.horizontalAdvance(QChar(c));
    if (!m_raw.isValid())
        return;
    QString ascii;
    for (int c = 32; c < 127; ++c)
        ascii.append(QChar(c));
    const QList<quint32> glyphs = m_raw.glyphIndexesForString(ascii);
    if (glyphs.size() != ascii.size())
        return;
    m_glyphsUsable = true;
    for (int c = 32; c < 127; ++c) {
        const quint32 g = glyphs.at(c - 32);
        m_glyph[static_cast<std::size_t>(c)] = g;
        m_glyphsUsable = m_glyphsUsable && (g != 0 || c == 32);
    }
}

// All characters are checked before any is appended, so a text is either added whole or not at
// all. Positions are absolute painter coordinates, which is why flush draws the run at (0,0).
bool TextMeasurer::appendAscii(GlyphBatch& batch, const QPointF& baseline, QStringView text) const {
    if (!m_glyphsUsable)
        return false;
    for (const QChar c : text)
        if (c.unicode() < 32 || c.unicode() >= 127)
            return false;
    double x = baseline.x();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        batch.glyphs.append(m_glyph[u]);
        batch.positions.append(QPointF(x, baseline.y()));
        x += m_ascii[u];
    }
    return true;
}

// The run takes this measurer's raw font, so the batch must hold only glyphs from it. The cleared
// batch can then be reused for another font.
void TextMeasurer::flush(QPainter& painter, GlyphBatch& batch) const {
    if (batch.glyphs.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(m_raw);
    run.setGlyphIndexes(batch.glyphs);
    run.setPositions(batch.positions);
    painter.drawGlyphRun(QPointF(0, 0), run);
    batch.glyphs.clear();
    batch.positions.clear();
}

// "12:30" sums five table entries. One character outside 32 to 126, such as "页" or a tab, measures
// the whole text through the font metrics.
double TextMeasurer::width(QStringView text) const {
    double w = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 32 || u >= 127)
            return m_metrics.horizontalAdvance(text.toString());
        w += m_ascii[u];
    }
    return w;
}

} // namespace quellit::report
