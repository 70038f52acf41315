/*
 * Draws line curves over an x axis of point indices, whose labels come from setPointLabels, with a
 * right-hand axis for curves whose values are much smaller than the others. Each series' full
 * point list is kept beside it in m_points, while the QLineSeries itself holds only what is drawn
 * for the current ranges, thinned to the lowest and highest point of each pixel column. m_drawnFor
 * records what each line was filled for, so unchanged lines are not laid out again. fitToData
 * recomputes the axis split, the full ranges and the right axis's mapping. Every range change goes
 * through applyRanges, which empties the shown lines, sets the axes, then relabels and refills;
 * zooms push the previous ranges on a stack for zoomBack.
 */
#include "platform/charts/TrendChart.h"

#include <QCategoryAxis>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLegend>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
#include <QRubberBand>
#include <QScopedValueRollback>
#include <QToolTip>
#include <QValueAxis>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quellit {

namespace {

constexpr qreal LabelGap = 16;     // pixels between two axis labels
constexpr int MinDragPixels = 5;   // a smaller drag is a click, not a zoom
constexpr qreal TipDistance = 8;   // pixels from a point that still show its tooltip
constexpr qreal MinIndexSpan = 2;  // zooming stops at about two points
constexpr qreal PanFraction = 0.1; // one arrow key press
// A series with at most this many points per plot column is drawn whole; a larger one is thinned
// to two points per column.
constexpr qsizetype PointsPerColumn = 2;
constexpr qsizetype FallbackColumns = 2000; // before the chart has been laid out

// 1, 2 or 5 times a power of ten, at least rough.
qreal niceStep(qreal rough) {
    // The negated test also catches NaN; zero, negative or infinite input gives 1.
    if (!(rough > 0) || !std::isfinite(rough))
        return 1;
    // For rough 3.7 the magnitude is 1 and the step 5; for 0.023 it is 0.01 and the step 0.05; for
    // 7 no factor reaches it and the step is 10.
    const qreal magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    for (const qreal factor : {1.0, 2.0, 5.0}) {
        if (factor * magnitude >= rough)
            return factor * magnitude;
    }
    return 10 * magnitude;
}

} // namespace

// The three axes are made here and handed to the chart by addAxis, which owns them from then on.
TrendChart::TrendChart(QWidget* parent)
    : QChartView(parent), m_xAxis(new QCategoryAxis), m_yAxis(new QValueAxis),
      m_y2Axis(new QValueAxis) {
    QChart* c = chart();
    c->addAxis(m_xAxis, Qt::AlignBottom);
    c->addAxis(m_yAxis, Qt::AlignLeft);
    c->addAxis(m_y2Axis, Qt::AlignRight);
    m_y2Axis->setLabelFormat(QStringLiteral("%g"));
    m_y2Axis->setTickType(QValueAxis::TicksDynamic);
    // With dynamic ticks anchored at 0, ticks fall on whole multiples of the interval that
    // applyRanges sets.
    m_y2Axis->setTickAnchor(0);
    // Stays hidden until splitAxes puts some curve on it; updateAxisTitles switches it.
    m_y2Axis->setVisible(false);
    c->legend()->setVisible(true);
    QFont titleFont = c->titleFont();
    titleFont.setBold(true);
    c->setTitleFont(titleFont);
    // Each label sits under its own point index rather than in the middle of a category.
    m_xAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_xAxis->setTruncateLabels(false);
    m_yAxis->setLabelFormat(QStringLiteral("%g"));
    m_yAxis->setTickType(QValueAxis::TicksDynamic);
    m_yAxis->setTickAnchor(0);
    applyRanges(m_full);

    // Our own rubber band: Qt's zooms out by half on a right click instead of going back.
    setRubberBand(QChartView::NoRubberBand);
    setFocusPolicy(Qt::StrongFocus);
    setRenderHint(QPainter::Antialiasing);
    // Without tracking, moves without a pressed button would not reach mouseMoveEvent and no
    // tooltip would show.
    viewport()->setMouseTracking(true);

    // Any x range change relabels and refills; inside applyRanges the refill is held back by
    // m_refreshing until every axis is set.
    connect(m_xAxis, &QValueAxis::rangeChanged, this, [this] {
        updateAxisLabels();
        refreshShownSeries();
    });
    // A resized plot area changes the pixels per point, so label spacing and the thinning by
    // column must be redone.
    connect(c, &QChart::plotAreaChanged, this, [this] {
        updateAxisLabels();
        refreshShownSeries();
    });
}

TrendChart::~TrendChart() = default;

void TrendChart::setTitle(const QString& title) {
    chart()->setTitle(title);
}

QString TrendChart::title() const {
    return chart()->title();
}

// Hidden series are not in the chart but are still parented here, so they are deleted too; the
// parallel lists are emptied together.
void TrendChart::removeAllSeries() {
    const QList<QAbstractSeries*> shown = chart()->series();
    for (QLineSeries* series : std::as_const(m_series)) {
        if (shown.contains(series))
            chart()->removeSeries(series);
        delete series;
    }
    m_series.clear();
    m_points.clear();
    m_drawnFor.clear();
    m_second.clear();
    // With no series left the ranges fall back to those of the labels alone.
    fitToData();
}

// A series counts as shown only while it is in chart()->series(); until showSeries it exists only
// in the lists here.
QLineSeries* TrendChart::createSeries(const QString& title, const QColor& colour) {
    auto* series = new QLineSeries(this);
    series->setName(title);
    // A one-pixel cosmetic pen takes the painter's fast path; wider lines cost several times more.
    QPen pen(colour);
    pen.setWidthF(1);
    pen.setCosmetic(true);
    series->setPen(pen);
    // m_series, m_points, m_drawnFor and m_second are parallel: index i always describes the same
    // series.
    m_series.append(series);
    m_points.append(QList<QPointF>());
    m_drawnFor.append(DrawnFor());
    m_second.append(false);
    // Axis titles carry series names when the axes are split, so a rename must update them.
    connect(series, &QLineSeries::nameChanged, this, &TrendChart::updateAxisTitles);
    return series;
}

// Points must be sorted by ascending x: the binary searches in drawnPart and pointInfoAt and the x
// count in fitToData rely on it. An unknown series is ignored.
void TrendChart::setPoints(QLineSeries* series, QList<QPointF> points) {
    const qsizetype i = m_series.indexOf(series);
    if (i < 0)
        return;
    m_points[i] = std::move(points);
    // An empty record never matches, so the next refresh refills this line.
    m_drawnFor[i] = {};
    // For a hidden series nothing is refit now; its points still count toward the x range at the
    // next fitToData.
    if (isShown(series))
        fitToData(); // its values may call for the other axis now
}

const QList<QPointF>& TrendChart::points(const QLineSeries* series) const {
    // A static empty list lets a reference be returned for a series not made here.
    static const QList<QPointF> none;
    for (qsizetype i = 0; i < m_series.size(); ++i) {
        if (m_series[i] == series)
            return m_points[i];
    }
    return none;
}

void TrendChart::showSeries(QLineSeries* series) {
    showSeries(QList<QLineSeries*>{series});
}

void TrendChart::showSeries(const QList<QLineSeries*>& series) {
    bool added = false;
    for (QLineSeries* one : series) {
        // Null, foreign and already shown series are skipped, so a refit happens only when
        // something was added.
        if (!one || !m_series.contains(one) || isShown(one))
            continue;
        // Stale points would otherwise be laid out before fitToData refills the line for the new
        // ranges.
        one->clear(); // filled from its points once the axes are set
        m_drawnFor[m_series.indexOf(one)] = {};
        chart()->addSeries(one);
        // Every line is attached to the left axis; a curve on the right axis is converted into
        // left-axis values when it is filled.
        one->attachAxis(m_xAxis);
        one->attachAxis(m_yAxis);
        added = true;
    }
    if (added)
        fitToData();
}

bool TrendChart::isShown(const QLineSeries* series) const {
    const QList<QAbstractSeries*> shown = chart()->series();
    return std::any_of(shown.begin(), shown.end(),
                       [series](const QAbstractSeries* s) { return s == series; });
}

QList<QLineSeries*> TrendChart::shownSeries() const {
    QList<QLineSeries*> result;
    for (QLineSeries* series : m_series) {
        if (isShown(series))
            result.append(series);
    }
    return result;
}

// Label i belongs to point index i; more labels than points widen the x range.
void TrendChart::setPointLabels(QStringList labels) {
    m_labels = std::move(labels);
    fitToData();
}

QStringList TrendChart::axisLabels() const {
    return m_xAxis->categoriesLabels();
}

QList<qreal> TrendChart::axisLabelValues() const {
    QList<qreal> values;
    // Labels are appended with their point index as end value, so endValue gives back that index.
    for (const QString& label : m_xAxis->categoriesLabels())
        values.append(m_xAxis->endValue(label));
    return values;
}

TrendChart::Ranges TrendChart::currentRanges() const {
    return {m_xAxis->min(), m_xAxis->max(), m_yAxis->min(), m_yAxis->max()};
}

void TrendChart::applyRanges(const Ranges& ranges) {
    {
        // Held until the block ends: the rangeChanged signals from the axis changes below must not
        // refill lines halfway through.
        const QScopedValueRollback guard(m_refreshing, true);
        // Each axis change re-lays every line: emptied first, the lines cost nothing until
        // they are filled once for the new ranges.
        for (QLineSeries* series : shownSeries()) {
            series->clear();
            m_drawnFor[m_series.indexOf(series)] = {};
        }
        m_yAxis->setRange(ranges.yMin, ranges.yMax);
        // Ticks on round values whatever range a zoom leaves.
        m_yAxis->setTickInterval(niceStep((ranges.yMax - ranges.yMin) / 5));
        // The right axis follows the left one through the same zoom.
        const qreal lo2 = ranges.yMin * m_y2Scale + m_y2Offset;
        const qreal hi2 = ranges.yMax * m_y2Scale + m_y2Offset;
        m_y2Axis->setRange(lo2, hi2);
        m_y2Axis->setTickInterval(niceStep((hi2 - lo2) / 5));
        m_xAxis->setRange(ranges.xMin, ranges.xMax);
    }
    // Called explicitly because the refresh was suppressed while the axes changed.
    updateAxisLabels();
    refreshShownSeries();
}

bool TrendChart::onSecondAxis(const QLineSeries* series) const {
    for (qsizetype i = 0; i < m_series.size(); ++i) {
        if (m_series[i] == series)
            return m_second[i];
    }
    return false;
}

void TrendChart::splitAxes() {
    // Each shown curve by the size of its values; the widest gap between neighbours splits
    // them when it is large enough, the larger ones staying on the left.
    struct Extent {
        qsizetype index;
        qreal size;
    };
    std::vector<Extent> extents;
    for (qsizetype i = 0; i < m_series.size(); ++i) {
        // Every curve starts on the left; only the loop below moves any to the right.
        m_second[i] = false;
        if (!isShown(m_series[i]) || m_points[i].isEmpty())
            continue;
        qreal size = 0;
        for (const QPointF& p : std::as_const(m_points[i]))
            size = std::max(size, std::abs(p.y()));
        if (size > 0) // a flat zero line is as readable on either axis
            extents.push_back({i, size});
    }
    std::sort(extents.begin(), extents.end(),
              [](const Extent& a, const Extent& b) { return a.size < b.size; });
    qsizetype cut = -1; // the last of the small ones
    // Only gaps of at least SecondAxisRatio count, and the widest wins; with >= a later equal gap
    // takes over.
    qreal widest = SecondAxisRatio;
    for (std::size_t k = 0; k + 1 < extents.size(); ++k) {
        // Sizes are all above zero, so the ratio is defined. For sizes 2, 3, 500 and 900 the
        // ratios are 1.5, about 167 and 1.8, so if 167 reaches SecondAxisRatio the curves of size
        // 2 and 3 go right.
        const qreal ratio = extents[k + 1].size / extents[k].size;
        if (ratio >= widest) {
            widest = ratio;
            cut = qsizetype(k);
        }
    }
    // With cut still -1 no gap was wide enough and every curve stays left.
    for (qsizetype k = 0; k <= cut; ++k)
        m_second[extents[std::size_t(k)].index] = true;
}

void TrendChart::updateAxisTitles() {
    // With two axes each says whose values it carries; with one the legend is enough.
    QStringList left;
    QStringList right;
    for (qsizetype i = 0; i < m_series.size(); ++i) {
        if (isShown(m_series[i]))
            (m_second[i] ? right : left).append(m_series[i]->name());
    }
    const bool split = !right.isEmpty();
    m_yAxis->setTitleText(split ? left.join(QStringLiteral(", ")) : QString());
    m_y2Axis->setTitleText(right.join(QStringLiteral(", ")));
    // The right axis shows only while some shown curve is on it.
    m_y2Axis->setVisible(split);
}

void TrendChart::fitToData() {
    splitAxes();
    // Uses every series, shown or not, and takes each one's last x as its largest, which needs
    // sorted points. A last x of 9.2 gives 11 points, so x runs from -0.5 to 10.5.
    qsizetype count = m_labels.size();
    for (const QList<QPointF>& points : std::as_const(m_points)) {
        if (!points.isEmpty())
            count = std::max<qsizetype>(count, qCeil(points.constLast().x()) + 1);
    }
    // With no labels and no points the view is 0 to 1 on both axes.
    Ranges full{0, 1, 0, 1};
    if (count > 0) {
        // Half a step of room at either end: the first and last point keep their labels.
        full.xMin = -0.5;
        full.xMax = static_cast<qreal>(count) - 0.5;
    }
    // The value range of each axis's shown curves, with a little room.
    const auto rangeOf = [this](bool second, qreal& lo, qreal& hi) {
        bool any = false;
        qreal min = 0;
        qreal max = 0;
        for (qsizetype i = 0; i < m_series.size(); ++i) {
            if (m_second[i] != second || !isShown(m_series[i]))
                continue;
            for (const QPointF& p : std::as_const(m_points[i])) {
                min = any ? std::min(min, p.y()) : p.y();
                max = any ? std::max(max, p.y()) : p.y();
                any = true;
            }
        }
        if (!any)
            return false;
        const qreal spread = max - min;
        // Values 10 to 30 get 1 of padding on each side, giving 9 to 31; a single value 5 gets
        // max(0.5, 1) = 1, giving 4 to 6.
        const qreal pad = spread > 0 ? spread * 0.05 : std::max(std::abs(max) * 0.1, 1.0);
        lo = min - pad;
        hi = max + pad;
        // Flows that never go negative keep their zero line at the bottom.
        if (min >= 0 && lo < 0)
            lo = 0;
        return true;
    };
    // When no shown curve is on the left, its range stays 0 to 1.
    rangeOf(false, full.yMin, full.yMax);
    qreal lo2 = 0;
    qreal hi2 = 1;
    m_y2Scale = 1;
    m_y2Offset = 0;
    if (rangeOf(true, lo2, hi2)) {
        // The mapping stretches the left range onto the right one: left 0 to 100 and right 0 to 2
        // give scale 0.02 and offset 0.
        m_y2Scale = (hi2 - lo2) / (full.yMax - full.yMin);
        m_y2Offset = lo2 - full.yMin * m_y2Scale;
    }
    // Right-axis curves were filled with the old mapping, and the full ranges may have moved.
    for (DrawnFor& drawn : m_drawnFor)
        drawn = {}; // drawn for another scale
    updateAxisTitles();
    m_full = full;
    // Zoom history from before the refit would point at ranges that no longer fit the data.
    m_zoomStack.clear();
    applyRanges(m_full);
}

void TrendChart::updateAxisLabels() {
    // Guards against re-entry while the categories are rebuilt below.
    if (m_updatingLabels)
        return;
    const QScopedValueRollback guard(m_updatingLabels, true);

    QStringList labels;
    QList<qreal> values;
    const qreal lo = m_xAxis->min();
    const qreal hi = m_xAxis->max();
    qreal width = chart()->plotArea().width();
    // Before the first layout the plot area may have no width; the viewport width stands in.
    if (width <= 0)
        width = viewport()->width();
    // Only indices that are in view and have a label can be labelled.
    const qsizetype first = std::max<qsizetype>(0, qCeil(lo));
    const qsizetype last = std::min<qsizetype>(m_labels.size() - 1, qFloor(hi));
    if (hi > lo && width > 0 && first <= last) {
        const QFontMetricsF metrics(m_xAxis->labelsFont());
        // A plot 800 pixels wide showing -0.5 to 99.5 gives 8 pixels per point.
        const qreal pixelsPerPoint = width / (hi - lo);
        qreal widest = std::max(metrics.horizontalAdvance(m_labels.at(first)),
                                metrics.horizontalAdvance(m_labels.at(last)));
        qreal chosenWidest = 0;
        // Labels every step points from start on: only whole labels under the plot, and
        // distinct texts, as the axis needs.
        auto pick = [&](qsizetype start, qsizetype step) {
            labels.clear();
            values.clear();
            chosenWidest = 0;
            for (qsizetype i = start; i <= last; i += step) {
                const QString& text = m_labels.at(i);
                const qreal centre = (static_cast<qreal>(i) - lo) * pixelsPerPoint;
                const qreal half = metrics.horizontalAdvance(text) / 2;
                // A label cut off by either plot edge is dropped, and so is a repeated text, since
                // the axis keys categories by their text.
                if (centre - half < 0 || centre + half > width || labels.contains(text))
                    continue;
                labels.append(text);
                values.append(static_cast<qreal>(i));
                chosenWidest = std::max(chosenWidest, 2 * half);
            }
        };
        // The widest label decides the step; measure the chosen ones and widen if needed.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // A widest label of 40 pixels plus the 16-pixel gap at 8 pixels per point gives a
            // label every 7 points.
            const qsizetype step =
                std::max<qsizetype>(1, qCeil((widest + LabelGap) / pixelsPerPoint));
            // Multiples of the step, so labels stay put while the view pans ...
            pick((first + step - 1) / step * step, step);
            // ... unless none of those fits: then from the first point whose label does.
            if (labels.isEmpty())
                pick(std::max(first,
                              static_cast<qsizetype>(qCeil(lo + widest / 2 / pixelsPerPoint))),
                     step);
            // At most three rounds: when a chosen label is wider than the one the step was based
            // on, the step is recomputed with it.
            if (chosenWidest <= widest)
                break;
            widest = chosenWidest;
        }
    }
    // An unchanged set of labels leaves the axis untouched, so it is not laid out again.
    if (labels == axisLabels() && values == axisLabelValues())
        return;
    for (const QString& label : m_xAxis->categoriesLabels())
        m_xAxis->remove(label);
    // The start lies below the view's left edge, so the first category begins before its label's
    // value.
    m_xAxis->setStartValue(lo - 1);
    for (qsizetype i = 0; i < labels.size(); ++i)
        m_xAxis->append(labels.at(i), values.at(i));
}

void TrendChart::refreshShownSeries() {
    // Axis signals can arrive while a refresh or applyRanges is running; the flag stops them from
    // starting another.
    if (m_refreshing)
        return;
    const QScopedValueRollback guard(m_refreshing, true);
    const QList<QAbstractSeries*> shown = chart()->series();
    for (qsizetype i = 0; i < m_series.size(); ++i) {
        if (!shown.contains(m_series[i]))
            continue;
        // Laying out a line costs time in proportion to its points: only when it changes.
        const DrawnFor now = drawnFor(m_points[i]);
        if (now == m_drawnFor[i])
            continue;
        QList<QPointF> drawn = drawnPart(m_points[i]);
        // Every line is attached to the left axis, so right-axis values are converted into
        // left-axis units before drawing.
        if (m_second[i]) {
            for (QPointF& p : drawn)
                p.setY(toPrimary(p.y()));
        }
        m_series[i]->replace(drawn);
        m_drawnFor[i] = now;
    }
}

qsizetype TrendChart::plotColumns() const {
    const qreal width = chart()->plotArea().width();
    // Before layout the plot has no width; FallbackColumns then decides whether to thin.
    return width >= 1 ? qCeil(width) : FallbackColumns;
}

TrendChart::DrawnFor TrendChart::drawnFor(const QList<QPointF>& points) const {
    const qsizetype columns = plotColumns();
    if (points.size() <= PointsPerColumn * columns)
        return {true, true, 0, 0, 0};
    return {true, false, m_xAxis->min(), m_xAxis->max(), columns};
}

QList<QPointF> TrendChart::drawnPart(const QList<QPointF>& points) const {
    const qreal lo = m_xAxis->min();
    const qreal hi = m_xAxis->max();
    const qsizetype columns = plotColumns();
    if (points.size() <= PointsPerColumn * columns)
        return points;

    // The points in view and one on either side, so the line runs on to the edges.
    const auto before = [](const QPointF& p, qreal x) { return p.x() < x; };
    const auto after = [](qreal x, const QPointF& p) { return x < p.x(); };
    // Binary searches over x, valid only because the points are sorted by x.
    auto begin = std::lower_bound(points.begin(), points.end(), lo, before);
    auto end = std::upper_bound(begin, points.end(), hi, after);
    // One neighbour on each side, where there is one, so the line runs on to the plot edges.
    if (begin != points.begin())
        --begin;
    if (end != points.end())
        ++end;
    if (end - begin <= PointsPerColumn * columns)
        return QList<QPointF>(begin, end);

    // The lowest and the highest point of each pixel column, in their order, draw the line as
    // all points would: nothing of it lies outside a column's span.
    QList<QPointF> drawn;
    drawn.reserve(PointsPerColumn * (columns + 2));
    // Columns per x unit: with the view 0 to 1000 over 500 columns it is 0.5, and a point at x 7.3
    // falls in column 3.
    const qreal scale = static_cast<qreal>(columns) / (hi - lo);
    for (auto it = begin; it != end;) {
        const qreal column = std::floor((it->x() - lo) * scale);
        auto low = it;
        auto high = it;
        for (++it; it != end && std::floor((it->x() - lo) * scale) == column; ++it) {
            if (it->y() < low->y())
                low = it;
            if (it->y() > high->y())
                high = it;
        }
        // Iterators compare in x order, so the two extremes are appended in the order they occur;
        // when one point is both, it is appended once.
        drawn.append(*std::min(low, high));
        if (low != high)
            drawn.append(*std::max(low, high));
    }
    return drawn;
}

QRectF TrendChart::plotAreaInView() const {
    // The plot area is in chart coordinates; it is mapped to the scene and then to the viewport,
    // where mouse positions are.
    return viewportTransform().mapRect(chart()->mapRectToScene(chart()->plotArea()));
}

QPointF TrendChart::toValue(const QPointF& viewPos) const {
    const QRectF plot = plotAreaInView();
    // Before layout there is no plot area to map against, and the origin is returned.
    if (plot.width() <= 0 || plot.height() <= 0)
        return {};
    const Ranges r = currentRanges();
    // View y grows downward, so y is taken from the top: with the plot's top at 20, height 400 and
    // y from 0 to 100, a view y of 120 gives 75.
    return {r.xMin + (viewPos.x() - plot.left()) / plot.width() * (r.xMax - r.xMin),
            r.yMax - (viewPos.y() - plot.top()) / plot.height() * (r.yMax - r.yMin)};
}

QPointF TrendChart::toView(const QPointF& value) const {
    const QRectF plot = plotAreaInView();
    const Ranges r = currentRanges();
    return {plot.left() + (value.x() - r.xMin) / (r.xMax - r.xMin) * plot.width(),
            plot.top() + (r.yMax - value.y()) / (r.yMax - r.yMin) * plot.height()};
}

void TrendChart::zoomToRect(const QRectF& viewRect) {
    // The drag is clipped to the plot area; nothing of it inside the plot means no zoom.
    const QRectF rect = viewRect.normalized().intersected(plotAreaInView());
    if (rect.isEmpty())
        return;
    const QPointF a = toValue(rect.topLeft());
    const QPointF b = toValue(rect.bottomRight());
    // The top-left corner gives the smallest x and the largest y, the bottom-right the reverse.
    Ranges next{a.x(), b.x(), b.y(), a.y()};
    // A drag over 0.6 of an index is widened to 2 around its centre, so at least two points stay
    // in view.
    if (next.xMax - next.xMin < MinIndexSpan) {
        const qreal centre = (next.xMin + next.xMax) / 2;
        next.xMin = centre - MinIndexSpan / 2;
        next.xMax = centre + MinIndexSpan / 2;
    }
    // Pushed before the change, so zoomBack returns to the view as it was.
    m_zoomStack.push_back(currentRanges());
    applyRanges(next);
}

bool TrendChart::zoomBack() {
    if (m_zoomStack.empty())
        return false;
    const Ranges previous = m_zoomStack.back();
    m_zoomStack.pop_back();
    applyRanges(previous);
    return true;
}

void TrendChart::resetZoom() {
    m_zoomStack.clear();
    applyRanges(m_full);
}

void TrendChart::zoomBy(qreal factor) {
    const Ranges r = currentRanges();
    const qreal xCentre = (r.xMin + r.xMax) / 2;
    const qreal yCentre = (r.yMin + r.yMax) / 2;
    // Factor 2 halves each span, 0.5 doubles it; the x span never goes below MinIndexSpan, the y
    // span has no such limit.
    const qreal xHalf = std::max((r.xMax - r.xMin) / factor, MinIndexSpan) / 2;
    const qreal yHalf = (r.yMax - r.yMin) / factor / 2;
    // Clamped to the full ranges: from 0 to 100, factor 2 gives 25 to 75, and zooming out never
    // goes past the full view.
    Ranges next{std::max(xCentre - xHalf, m_full.xMin), std::min(xCentre + xHalf, m_full.xMax),
                std::max(yCentre - yHalf, m_full.yMin), std::min(yCentre + yHalf, m_full.yMax)};
    // Already at the full ranges, zooming out changes nothing and leaves no entry on the stack.
    if (next.xMin == r.xMin && next.xMax == r.xMax && next.yMin == r.yMin && next.yMax == r.yMax)
        return;
    m_zoomStack.push_back(r);
    applyRanges(next);
}

void TrendChart::panBy(qreal fraction) {
    Ranges r = currentRanges();
    const qreal span = r.xMax - r.xMin;
    qreal shift = span * fraction;
    // The shift is cut so the view stays inside the full x range: view 10 to 30, fraction 0.1,
    // gives a shift of 2 and a view of 12 to 32.
    shift = std::clamp(shift, m_full.xMin - r.xMin, m_full.xMax - r.xMax);
    // A view covering the whole x range, or already at the edge in that direction, does not move.
    // A pan is not pushed on the zoom stack.
    if (span >= m_full.xMax - m_full.xMin || shift == 0)
        return;
    r.xMin += shift;
    r.xMax += shift;
    applyRanges(r);
}

QString TrendChart::pointInfoAt(const QPoint& pos) const {
    const QRectF plot = plotAreaInView();
    // The cursor may lie up to TipDistance pixels outside the plot and still find a point at the
    // edge.
    if (!plot.adjusted(-TipDistance, -TipDistance, TipDistance, TipDistance).contains(pos))
        return {};
    const Ranges r = currentRanges();
    // Converts TipDistance pixels into x units, so only points within that reach are examined.
    const qreal xPerPixel = (r.xMax - r.xMin) / plot.width();
    const qreal x = toValue(pos).x();
    const QLineSeries* bestSeries = nullptr;
    QPointF bestPoint;
    // Squared distances are compared, so the starting value allows at most TipDistance pixels.
    qreal bestDistance = TipDistance * TipDistance;
    for (qsizetype s = 0; s < m_series.size(); ++s) {
        const QLineSeries* series = m_series[s];
        if (!isShown(series))
            continue;
        const bool second = m_second[s];
        // Many points may share one pixel column: look at all within reach, not just the nearest.
        const QList<QPointF>& points = m_points[s];
        auto it = std::lower_bound(points.begin(), points.end(), x - TipDistance * xPerPixel,
                                   [](const QPointF& p, qreal value) { return p.x() < value; });
        for (; it != points.end() && it->x() <= x + TipDistance * xPerPixel; ++it) {
            // Right-axis points are measured where they are drawn, in left-axis units.
            const QPointF drawnAt(it->x(), second ? toPrimary(it->y()) : it->y());
            const QPointF d = toView(drawnAt) - QPointF(pos);
            const qreal distance = d.x() * d.x() + d.y() * d.y();
            // With <= a later series wins a tie.
            if (distance <= bestDistance) {
                bestDistance = distance;
                bestSeries = series;
                bestPoint = *it;
            }
        }
    }
    if (!bestSeries)
        return {};
    // The label is that of the point's nearest index, and the value shown is the point's own, not
    // its left-axis image.
    const qsizetype index = qRound64(bestPoint.x());
    const QString label = index >= 0 && index < m_labels.size() ? m_labels.at(index) : QString();
    return bestSeries->name() + QLatin1Char('\n') + label + QLatin1Char('\n') +
           QString::number(bestPoint.y(), 'g', QLocale::FloatingPointShortest);
}

void TrendChart::showTip(const QPoint& pos) {
    const QString text = pointInfoAt(pos);
    // The tooltip is shown again only when its text changes, not on every move.
    if (text == m_tipText)
        return;
    m_tipText = text;
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(viewport()->mapToGlobal(pos), text, viewport());
}

void TrendChart::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && plotAreaInView().contains(pos)) {
        m_dragging = true;
        m_dragOrigin = pos;
        // The rubber band is made on the first drag and kept, as a child of the viewport.
        if (!m_band)
            m_band = new QRubberBand(QRubberBand::Rectangle, viewport());
        m_band->setGeometry(QRect(pos, QSize()));
        m_band->show();
        event->accept();
        return;
    }
    // The right press is taken here so its release, not the base class, decides: it goes back one
    // zoom.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void TrendChart::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (m_dragging) {
        m_band->setGeometry(QRect(m_dragOrigin, pos).normalized());
        event->accept();
        return;
    }
    // No tooltips while dragging; moves then only resize the band.
    showTip(pos);
    QChartView::mouseMoveEvent(event);
}

void TrendChart::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        m_band->hide();
        const QRect rect = QRect(m_dragOrigin, event->position().toPoint()).normalized();
        // Smaller drags count as clicks and leave the view as it is.
        if (rect.width() >= MinDragPixels && rect.height() >= MinDragPixels)
            zoomToRect(rect);
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        zoomBack();
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void TrendChart::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Plus:
    // Equal shares its key with plus on common layouts, so plus works without Shift.
    case Qt::Key_Equal:
        zoomBy(2);
        break;
    case Qt::Key_Minus:
        zoomBy(0.5);
        break;
    case Qt::Key_Left:
        panBy(-PanFraction);
        break;
    case Qt::Key_Right:
        panBy(PanFraction);
        break;
    case Qt::Key_Backspace:
        zoomBack();
        break;
    case Qt::Key_Home:
    case Qt::Key_Escape:
        resetZoom();
        break;
    default:
        // Keys not handled here go to the base class and are not accepted.
        QChartView::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TrendChart::leaveEvent(QEvent* event) {
    // Clearing the remembered text lets the same point show its tooltip again when the cursor
    // comes back.
    m_tipText.clear();
    QToolTip::hideText();
    QChartView::leaveEvent(event);
}

} // namespace quellit
