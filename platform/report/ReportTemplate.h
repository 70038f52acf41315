#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace quellit::report {

// A stored report layout: one page with bands, text objects and cross-tabs. Read from the
// versioned JSON format "quellit-report" (see resources/reports/); positions of bands and texts
// are in millimetres, cross-tab sizes in pixels at 96 dpi, as the layouts were designed.

struct FontStyle {
    QString family;
    int pixelHeight = 13; // character height in pixels at 96 dpi
    bool bold = false;
    bool italic = false;
};

struct ReportObject {
    enum class Kind { Text, CrossTab };
    explicit ReportObject(Kind k) : kind(k) {}
    virtual ~ReportObject() = default;
    const Kind kind;
    QString name;
};

struct TextObject final : ReportObject {
    TextObject() : ReportObject(Kind::Text) {}
    double leftMm = 0, topMm = 0, widthMm = 0, heightMm = 0;
    QString text; // may hold [Page] and [TotalPages]
    FontStyle font;
    QColor color = Qt::black;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

struct CrossTabObject final : ReportObject {
    CrossTabObject() : ReportObject(Kind::CrossTab) {}
    double topMm = 0;
    bool centred = true; // horizontally in its band; otherwise at leftMm
    double leftMm = 0;
    int rowLevels = 1;
    int columnLevels = 1;
    int cellLevels = 1;
    QStringList cornerCaptions;   // one per row level: the header texts of the row columns
    std::vector<int> rowWidthsPx; // one per row level
    int cellWidthPx = 60;         // width of every column of column values
    int cellHeightPx = 22;
    int maxWidthPx = 240; // columns grow to fit their texts up to this width
    FontStyle headerFont;
    QColor headerColor = Qt::black;
    QColor headerFill = Qt::white;
    FontStyle cellFont;
    QColor cellColor = Qt::black;
    QColor cellFill = Qt::white;
    QColor frameColor = Qt::black;
};

struct Band {
    enum class Type { ReportTitle, PageHeader, MasterData, PageFooter };
    Type type = Type::MasterData;
    double heightMm = 0;
    int rowCount = 1; // master data: how often the band is printed
    std::vector<std::shared_ptr<ReportObject>> objects;
};

struct PageSetup {
    double widthMm = 210, heightMm = 297;
    bool landscape = false;
    double leftMm = 10, topMm = 10, rightMm = 10, bottomMm = 10;
    bool mirrorMargins = false; // left and right swap on even pages
};

struct ReportTemplate {
    static constexpr int FormatVersion = 1;
    PageSetup page;
    std::vector<Band> bands;

    // Throws Error naming the file and what is wrong with it.
    static ReportTemplate load(const QString& path);
    static ReportTemplate parse(const QByteArray& json, const QString& origin);

    ReportObject* findObject(const QString& name) const;
};

inline constexpr double PxPerMm = 96.0 / 25.4;

} // namespace quellit::report
