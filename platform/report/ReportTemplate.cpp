/*
 * Turns the JSON text of a report template into a ReportTemplate value, or throws an Error that
 * names the source and the first wrong field. parse checks the format tag and the version, then
 * reads the page setup and each band. A Reader does all field access: its typed getters return a
 * fallback for a missing key and throw for a key of the wrong type, and its band, object and
 * crossTab readers build the nested structures from those getters. load only reads the file and
 * hands its bytes and path to parse. findObject then searches the finished bands by name.
 */
#include "platform/report/ReportTemplate.h"

#include "platform/core/Error.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quellit::report {
namespace {

// Holds only the origin that goes into error texts. Every getter throws instead of returning a
// status, so a caller gets either a complete value or an exception.
class Reader {
  public:
    explicit Reader(QString origin) : m_origin(std::move(origin)) {}

    // Every check ends here. [[noreturn]] is what lets object() end in a call to fail without a
    // return statement.
    [[noreturn]] void fail(const QString& what) const {
        throw Error(QCoreApplication::translate("ReportTemplate", "报表模板 %1 有误：%2")
                        .arg(m_origin, what));
    }

    // isDouble is true for every JSON number, integers included. A missing key gives the fallback,
    // but null, a string or a negative number fails: {"top_mm": -2} throws, while {} gives 0.
    double number(const QJsonObject& o, const char* key, double fallback) const {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return fallback;
        if (!v.isDouble() || v.toDouble() < 0)
            fail(QCoreApplication::translate("ReportTemplate", "“%1”应为非负数")
                     .arg(QLatin1String(key)));
        return v.toDouble();
    }
    // contains separates a missing key, which is reported as missing, from a key that is present
    // but invalid, which number reports. The 0 fallback is never returned, because the key is
    // known to exist.
    double required(const QJsonObject& o, const char* key) const {
        if (!o.contains(QLatin1String(key)))
            fail(QCoreApplication::translate("ReportTemplate", "缺少“%1”").arg(QLatin1String(key)));
        return number(o, key, 0);
    }
    // A missing key gives the fallback (empty by default) and a non-string value fails. color and
    // font rely on the empty result to detect a missing key.
    QString text(const QJsonObject& o, const char* key, const QString& fallback = {}) const {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return fallback;
        if (!v.isString())
            fail(QCoreApplication::translate("ReportTemplate", "“%1”应为文本")
                     .arg(QLatin1String(key)));
        return v.toString();
    }
    bool flag(const QJsonObject& o, const char* key, bool fallback) const {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return fallback;
        if (!v.isBool())
            fail(QCoreApplication::translate("ReportTemplate", "“%1”应为 true 或 false")
                     .arg(QLatin1String(key)));
        return v.toBool();
    }
    // An empty string counts as missing, so "" gives the fallback too. Any other text must parse
    // through QColor::fromString, for example "#ff0000", or it fails.
    QColor color(const QJsonObject& o, const char* key, QColor fallback) const {
        const QString name = text(o, key);
        if (name.isEmpty())
            return fallback;
        QColor c = QColor::fromString(name);
        if (!c.isValid())
            fail(QCoreApplication::translate("ReportTemplate", "“%1”不是颜色：%2")
                     .arg(QLatin1String(key), name));
        return c;
    }
    FontStyle font(const QJsonObject& o, const char* key) const {
        // A missing or non-object font key becomes an empty object, which then fails on the
        // missing family. So every font in a template must name a family.
        const QJsonObject f = o.value(QLatin1String(key)).toObject();
        FontStyle style;
        style.family = text(f, "family");
        if (style.family.isEmpty())
            fail(QCoreApplication::translate("ReportTemplate", "“%1”缺少字体名")
                     .arg(QLatin1String(key)));
        // The cast truncates: 12.9 becomes 12, and 0.5 becomes 0 and fails the check below.
        style.pixelHeight = static_cast<int>(number(f, "pixel_height", 13));
        if (style.pixelHeight < 1)
            fail(QCoreApplication::translate("ReportTemplate", "“%1”的字号应大于 0")
                     .arg(QLatin1String(key)));
        style.bold = flag(f, "bold", false);
        style.italic = flag(f, "italic", false);
        return style;
    }
    // Combines one horizontal and one vertical flag. The defaults left and center give
    // TextObject's own default, AlignLeft | AlignVCenter, and any other word fails instead of
    // being ignored.
    Qt::Alignment alignment(const QJsonObject& o) const {
        Qt::Alignment a;
        const QString h = text(o, "align", QStringLiteral("left"));
        if (h == QLatin1String("left"))
            a |= Qt::AlignLeft;
        else if (h == QLatin1String("center"))
            a |= Qt::AlignHCenter;
        else if (h == QLatin1String("right"))
            a |= Qt::AlignRight;
        else
            fail(QCoreApplication::translate("ReportTemplate", "未知的水平对齐：%1").arg(h));
        const QString v = text(o, "valign", QStringLiteral("center"));
        if (v == QLatin1String("top"))
            a |= Qt::AlignTop;
        else if (v == QLatin1String("center"))
            a |= Qt::AlignVCenter;
        else if (v == QLatin1String("bottom"))
            a |= Qt::AlignBottom;
        else
            fail(QCoreApplication::translate("ReportTemplate", "未知的垂直对齐：%1").arg(v));
        return a;
    }

    std::shared_ptr<ReportObject> object(const QJsonObject& o) const {
        // A missing type gives an empty string, which fails as an unknown type. Text objects need
        // width_mm and height_mm, while left and top default to 0.
        const QString type = text(o, "type");
        if (type == QLatin1String("text")) {
            auto t = std::make_shared<TextObject>();
            t->name = text(o, "name");
            t->leftMm = number(o, "left_mm", 0);
            t->topMm = number(o, "top_mm", 0);
            t->widthMm = required(o, "width_mm");
            t->heightMm = required(o, "height_mm");
            t->text = text(o, "text");
            t->font = font(o, "font");
            t->color = color(o, "color", Qt::black);
            t->alignment = alignment(o);
            return t;
        }
        if (type == QLatin1String("crosstab"))
            return crossTab(o);
        fail(QCoreApplication::translate("ReportTemplate", "未知的对象类型：%1").arg(type));
    }

    std::shared_ptr<ReportObject> crossTab(const QJsonObject& o) const {
        auto c = std::make_shared<CrossTabObject>();
        c->name = text(o, "name");
        c->topMm = number(o, "top_mm", 0);
        // centred is true when align is missing or "center". Any other word, for example "left",
        // places the table at left_mm; the word is not checked against a list here.
        c->centred = text(o, "align", QStringLiteral("center")) == QLatin1String("center");
        c->leftMm = number(o, "left_mm", 0);
        c->columnLevels = static_cast<int>(number(o, "column_levels", 1));
        c->cellLevels = static_cast<int>(number(o, "cell_levels", 1));
        // The levels are read only so that a template declaring more than one is rejected.
        if (c->columnLevels != 1 || c->cellLevels != 1)
            fail(QCoreApplication::translate("ReportTemplate", "交叉表只支持一个列层和一个单元层"));
        const QJsonArray rows = o.value(QLatin1String("rows")).toArray();
        if (rows.isEmpty())
            fail(QCoreApplication::translate("ReportTemplate", "交叉表“%1”没有行层").arg(c->name));
        // Each row entry adds a caption (empty if missing) and a required width. This keeps
        // cornerCaptions and rowWidthsPx the same length, and rowLevels equal to both.
        for (const QJsonValue& r : rows) {
            const QJsonObject row = r.toObject();
            c->cornerCaptions.append(text(row, "caption"));
            c->rowWidthsPx.push_back(static_cast<int>(required(row, "width_px")));
        }
        c->rowLevels = static_cast<int>(rows.size());
        c->cellWidthPx = static_cast<int>(number(o, "cell_width_px", 60));
        c->cellHeightPx = static_cast<int>(number(o, "cell_height_px", 22));
        c->maxWidthPx = static_cast<int>(number(o, "max_width_px", 240));
        // Only the cell size must be at least 1; the other pixel values only pass number's
        // non-negative check.
        if (c->cellHeightPx < 1 || c->cellWidthPx < 1)
            fail(QCoreApplication::translate("ReportTemplate", "交叉表“%1”的单元格尺寸应大于 0")
                     .arg(c->name));
        // Both fonts are required, through the family check in font.
        c->headerFont = font(o, "header_font");
        c->headerColor = color(o, "header_color", Qt::black);
        c->headerFill = color(o, "header_fill", Qt::white);
        c->cellFont = font(o, "cell_font");
        c->cellColor = color(o, "cell_color", Qt::black);
        c->cellFill = color(o, "cell_fill", Qt::white);
        c->frameColor = color(o, "frame_color", Qt::black);
        return c;
    }

    Band band(const QJsonObject& o) const {
        Band b;
        const QString type = text(o, "type");
        // The type word maps onto Band::Type. height_mm is required, row_count defaults to 1, and
        // a missing objects array leaves the band empty. Objects keep their template order.
        if (type == QLatin1String("report_title"))
            b.type = Band::Type::ReportTitle;
        else if (type == QLatin1String("page_header"))
            b.type = Band::Type::PageHeader;
        else if (type == QLatin1String("master_data"))
            b.type = Band::Type::MasterData;
        else if (type == QLatin1String("page_footer"))
            b.type = Band::Type::PageFooter;
        else
            fail(QCoreApplication::translate("ReportTemplate", "未知的带区类型：%1").arg(type));
        b.heightMm = required(o, "height_mm");
        b.rowCount = static_cast<int>(number(o, "row_count", 1));
        for (const QJsonValue& v : o.value(QLatin1String("objects")).toArray())
            b.objects.push_back(object(v.toObject()));
        return b;
    }

  private:
    QString m_origin;
};

} // namespace

ReportTemplate ReportTemplate::parse(const QByteArray& json, const QString& origin) {
    const Reader in(origin);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // A syntax error and a valid top-level value that is not an object both fail here, with the
    // parser's error text.
    if (!doc.isObject())
        in.fail(error.errorString());
    const QJsonObject root = doc.object();
    // A missing format gives an empty string, which fails as not a template.
    if (in.text(root, "format") != QLatin1String("quellit-report"))
        in.fail(QCoreApplication::translate("ReportTemplate", "不是报表模板"));
    // The version is truncated before the comparison, so both 1 and 1.0 match FormatVersion.
    const int version = static_cast<int>(in.required(root, "version"));
    if (version != FormatVersion)
        in.fail(QCoreApplication::translate("ReportTemplate", "不支持的版本 %1").arg(version));

    ReportTemplate t;
    // A missing page object becomes empty, so width_mm and height_mm then fail as missing. Each
    // margin defaults to 10 mm.
    const QJsonObject page = root.value(QLatin1String("page")).toObject();
    t.page.widthMm = in.required(page, "width_mm");
    t.page.heightMm = in.required(page, "height_mm");
    t.page.landscape =
        in.text(page, "orientation", QStringLiteral("portrait")) == QLatin1String("landscape");
    const QJsonObject margins = page.value(QLatin1String("margins_mm")).toObject();
    t.page.leftMm = in.number(margins, "left", 10);
    t.page.topMm = in.number(margins, "top", 10);
    t.page.rightMm = in.number(margins, "right", 10);
    t.page.bottomMm = in.number(margins, "bottom", 10);
    t.page.mirrorMargins = in.flag(page, "mirror_margins", false);
    // A width of 210 with margins of 10 and 10 passes. Margins that add up to 210 or more leave no
    // printable width and fail.
    if (t.page.widthMm <= t.page.leftMm + t.page.rightMm ||
        t.page.heightMm <= t.page.topMm + t.page.bottomMm)
        in.fail(QCoreApplication::translate("ReportTemplate", "页边距大于页面"));
    // Bands keep their document order.
    for (const QJsonValue& v : root.value(QLatin1String("bands")).toArray())
        t.bands.push_back(in.band(v.toObject()));
    return t;
}

ReportTemplate ReportTemplate::load(const QString& path) {
    QFile file(path);
    // An open failure names the path and the device's error text. After that, parse errors carry
    // the same path as their origin.
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QCoreApplication::translate("ReportTemplate", "无法读取报表模板 %1：%2")
                        .arg(path, file.errorString()));
    return parse(file.readAll(), path);
}

// Linear search through the bands in order; the first object whose name matches wins, and nullptr
// means no match. The pointer stays usable only while the object is still owned.
ReportObject* ReportTemplate::findObject(const QString& name) const {
    for (const Band& b : bands)
        for (const auto& o : b.objects)
            if (o->name == name)
                return o.get();
    return nullptr;
}

} // namespace quellit::report
