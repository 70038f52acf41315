#pragma once

#include <QChartView>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <vector>

class QCategoryAxis;
class QLineSeries;
class QRubberBand;
class QValueAxis;

namespace quellit {

// Line curves over equally spaced points, each point labelled with a text (a time). Series are
// created hidden: only a shown series is drawn and listed in the legend. The horizontal axis
// shows the labels of the visible points, thinned so that they never overlap. Operators zoom
// with a dragged rectangle (or + and -), go back a step with a right click (or Backspace), see
// everything again with Home or Escape, and read series, label and value of the point under
// the cursor in a tooltip. Shown curves whose values lie orders of magnitude apart are split
// over two value axes, left and right, so that the small ones do not lie flat on the zero line.
class TrendChart final : public QChartView {
    Q_OBJECT
  public:
    explicit TrendChart(QWidget* parent = nullptr);
    ~TrendChart() override;

    void setTitle(const QString& title);
    QString title() const;

    // Removes and deletes every series, shown or not.
    void removeAllSeries();
    // A new hidden series, owned by the chart.
    QLineSeries* createSeries(const QString& title, const QColor& colour);
    // The series' points, in increasing x, handed over whole before the series is shown
    // (showing fits the axes to them). The chart draws only as many as the plot's pixel columns
    // can show (the lowest and highest of each): the line looks the same, and large series stay
    // quick to draw and zoom.
    void setPoints(QLineSeries* series, QList<QPointF> points);
    const QList<QPointF>& points(const QLineSeries* series) const;
    void showSeries(QLineSeries* series);
    void showSeries(const QList<QLineSeries*>& series); // the axes fit once for all
    bool isShown(const QLineSeries* series) const;
    const QList<QLineSeries*>& allSeries() const { return m_series; }
    QList<QLineSeries*> shownSeries() const;

    // The label of the point at horizontal position i, in every series.
    void setPointLabels(QStringList labels);
    const QStringList& pointLabels() const { return m_labels; }

    QStringList axisLabels() const;       // what the horizontal axis shows now, left to right
    QList<qreal> axisLabelValues() const; // where they stand
    QValueAxis* valueAxis() const { return m_yAxis; }
    // The right-hand axis; visible only while shown curves need it.
    QValueAxis* secondValueAxis() const { return m_y2Axis; }
    bool onSecondAxis(const QLineSeries* series) const;
    // Curves go on two axes when the largest values of two of them differ by this factor.
    static constexpr qreal SecondAxisRatio = 10;
    QCategoryAxis* labelAxis() const { return m_xAxis; }

    // viewRect in the view's coordinates; a rectangle outside the plot area does nothing.
    void zoomToRect(const QRectF& viewRect);
    bool zoomBack();
    void resetZoom();
    bool isZoomed() const { return !m_zoomStack.empty(); }

    // Tooltip text for the point nearest to pos (view coordinates), empty when none is close.
    QString pointInfoAt(const QPoint& pos) const;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    struct Ranges {
        qreal xMin, xMax, yMin, yMax;
    };
    Ranges currentRanges() const;
    void applyRanges(const Ranges& ranges);
    void zoomBy(qreal factor);
    void panBy(qreal fraction);
    void fitToData();
    void splitAxes();
    void updateAxisTitles();
    // A value of a right-axis curve in left-axis units, where it is drawn.
    qreal toPrimary(qreal y) const { return (y - m_y2Offset) / m_y2Scale; }
    void updateAxisLabels();
    QPointF toValue(const QPointF& viewPos) const;
    QPointF toView(const QPointF& value) const;
    QRectF plotAreaInView() const;
    void showTip(const QPoint& pos);
    // What a series was last filled for: the whole list, or the part for a range and width.
    struct DrawnFor {
        bool valid = false;
        bool whole = false;
        qreal lo = 0;
        qreal hi = 0;
        qsizetype columns = 0;
        bool operator==(const DrawnFor&) const = default;
    };
    void refreshShownSeries();
    qsizetype plotColumns() const;
    DrawnFor drawnFor(const QList<QPointF>& points) const;
    QList<QPointF> drawnPart(const QList<QPointF>& points) const;

    QCategoryAxis* m_xAxis;
    QValueAxis* m_yAxis;
    QValueAxis* m_y2Axis;
    QList<QLineSeries*> m_series;
    QList<bool> m_second; // by position in m_series: drawn against the right axis
    // Right-axis value = left-axis value * scale + offset.
    qreal m_y2Scale = 1;
    qreal m_y2Offset = 0;
    QList<QList<QPointF>> m_points; // by position in m_series
    QList<DrawnFor> m_drawnFor;     // likewise
    QStringList m_labels;
    std::vector<Ranges> m_zoomStack;
    Ranges m_full{0, 1, 0, 1};
    QPointer<QRubberBand> m_band;
    QPoint m_dragOrigin;
    bool m_dragging = false;
    bool m_updatingLabels = false;
    bool m_refreshing = false;
    QString m_tipText;
};

} // namespace quellit
