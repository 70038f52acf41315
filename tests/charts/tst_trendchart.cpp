// The chart component on its own: axis labels that never overlap, zoom with the mouse and keys
// and back, the tooltip of the point under the cursor, and series that die with the drawing.

#include "platform/charts/TrendChart.h"

#include <QCategoryAxis>
#include <QDateTime>
#include <QLegend>
#include <QLineSeries>
#include <QPointer>
#include <QToolTip>
#include <QValueAxis>
#include <QtTest>

#include <cmath>

using quellit::TrendChart;

namespace {

// Points are one minute apart from a fixed start, so every label is unique; i = 61 gives a label
// ending in 01:01:00.
QString timeLabel(int i) {
    return QDateTime(QDate(2026, 11, 1), QTime(0, 0))
        .addSecs(60LL * i)
        .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// A shown wave "A" and a hidden flat line "B" over count labelled points, on screen.
struct Chart {
    // The fixture owns the view, and the view deletes the series (see
    // removeAllSeriesDeletesShownAndHidden), so a and b must not be deleted here.
    std::unique_ptr<TrendChart> view = std::make_unique<TrendChart>();
    QLineSeries* a = nullptr;
    QLineSeries* b = nullptr;

    Chart(int count, QSize size) {
        QStringList labels;
        QList<QPointF> wave;
        QList<QPointF> flat;
        for (int i = 0; i < count; ++i) {
            labels << timeLabel(i);
            // The wave swings between 0 and 20 with a period of about 44 points, so neighbouring
            // points differ in height.
            wave << QPointF(i, 10 + 10 * std::sin(i / 7.0));
            flat << QPointF(i, 5);
        }
        view->setPointLabels(labels);
        a = view->createSeries(QStringLiteral("A"), Qt::blue);
        b = view->createSeries(QStringLiteral("B"), Qt::red);
        view->setPoints(a, wave);
        view->setPoints(b, flat);
        // Only A is shown; B keeps its points but stays hidden.
        view->showSeries(a);
        view->resize(size);
        view->show();
    }
    bool ready() const {
        // Layout happens after show, and plotArea and mapToPosition mean nothing until the plot
        // has a width.
        return QTest::qWaitForWindowExposed(view.get()) &&
               QTest::qWaitFor([this] { return view->chart()->plotArea().width() > 0; });
    }
    QRectF plot() const { return view->chart()->plotArea(); }
    QPointF pixelOf(const QPointF& value) const { return view->chart()->mapToPosition(value, a); }
    // The order is x min, x max, y min, y max; tests compare whole arrays.
    std::array<qreal, 4> ranges() const {
        const QValueAxis* y = view->valueAxis();
        const QCategoryAxis* x = view->labelAxis();
        return {x->min(), x->max(), y->min(), y->max()};
    }
};

// Every label names its own point, lies wholly under the plot and keeps clear of the next.
void verifyAxisLabels(const Chart& c) {
    const QStringList labels = c.view->axisLabels();
    const QList<qreal> values = c.view->axisLabelValues();
    const QFontMetricsF metrics(c.view->labelAxis()->labelsFont());
    const QRectF plot = c.plot();
    const auto [xMin, xMax, yMin, yMax] = c.ranges();
    qreal previousRight = -1e9;
    for (qsizetype k = 0; k < labels.size(); ++k) {
        // Label values are point indices, so rounding finds the point the label should name.
        const qsizetype index = qRound64(values[k]);
        QCOMPARE(labels[k], c.view->pointLabels().at(index));
        // Maps a value linearly to a pixel: with range -0.5 to 999.5 and an 800-pixel plot
        // starting at 50, value 499.5 lands at 450.
        const qreal centre = plot.left() + (values[k] - xMin) / (xMax - xMin) * plot.width();
        const qreal half = metrics.horizontalAdvance(labels[k]) / 2;
        // Half a pixel of slack allows for rounding at the edges.
        QVERIFY2(centre - half >= plot.left() - 0.5 && centre + half <= plot.right() + 0.5,
                 qPrintable(labels[k]));
        // The comparison is strict, so touching labels count as overlapping; the -1e9 start lets
        // the first label pass.
        QVERIFY2(centre - half > previousRight, qPrintable(labels[k]));
        previousRight = centre + half;
    }
}

} // namespace

class TestTrendChart final : public QObject {
    Q_OBJECT

  private slots:
    void axisLabelsNeverOverlap_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("width");
        // With 4 points the full range is -0.5 to 3.5, and the middle tenth (1.3 to 1.7) holds no
        // index, so it shows no label.
        QTest::addColumn<bool>("zoomedLabels"); // whether a label fits once zoomed in
        QTest::newRow("one point") << 1 << 400 << true;
        QTest::newRow("two points") << 2 << 400 << true;
        QTest::newRow("four, narrow") << 4 << 300 << false;
        QTest::newRow("300") << 300 << 800 << true;
        QTest::newRow("50000, narrow") << 50000 << 300 << true;
        QTest::newRow("50000, wide") << 50000 << 1600 << true;
    }
    void axisLabelsNeverOverlap() {
        QFETCH(int, count);
        QFETCH(int, width);
        QFETCH(bool, zoomedLabels);
        // const binds the fixture only; the view behind the unique_ptr can still be zoomed.
        const Chart c(count, QSize(width, 400));
        QVERIFY(c.ready());
        QTRY_VERIFY(!c.view->axisLabels().isEmpty());
        verifyAxisLabels(c);
        if (count == 1)
            QCOMPARE(c.view->axisLabels(), QStringList{timeLabel(0)});

        // Zoomed in, the labels come from the points in view and still keep apart.
        const QRectF plot = c.plot();
        // Zooms to the middle tenth of the width, at full height.
        c.view->zoomToRect(QRectF(plot.left() + plot.width() * 0.45, plot.top(), plot.width() * 0.1,
                                  plot.height()));
        // This gives the chart a chance to recompute its labels after the zoom.
        QCoreApplication::processEvents();
        QCOMPARE(!c.view->axisLabels().isEmpty(), zoomedLabels);
        verifyAxisLabels(c);
        const auto [xMin, xMax, yMin, yMax] = c.ranges();
        // No label may name a point outside the zoomed range.
        for (const qreal value : c.view->axisLabelValues())
            QVERIFY(value >= xMin && value <= xMax);
    }

    void rubberBandZoomsAndRightClickGoesBack() {
        const Chart c(1000, QSize(800, 400));
        QVERIFY(c.ready());
        QWidget* viewport = c.view->viewport();
        const QRectF plot = c.plot();
        const auto full = c.ranges();
        // The full range reaches half a point beyond the first and last index: 0 to 999 becomes
        // -0.5 to 999.5.
        QCOMPARE(full[0], -0.5);
        QCOMPARE(full[1], 999.5);

        auto drag = [&](QPointF from, QPointF to) {
            QTest::mousePress(viewport, Qt::LeftButton, {}, from.toPoint());
            QTest::mouseMove(viewport, ((from + to) / 2).toPoint());
            QTest::mouseMove(viewport, to.toPoint());
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, to.toPoint());
        };
        // Data units per pixel; the checks below allow two pixels for drag positions rounded to
        // whole pixels.
        const qreal perPixel = (full[1] - full[0]) / plot.width();
        // Drags from 25% to 50% of the width and from 25% to 75% of the height.
        drag(plot.topLeft() + QPointF(plot.width() * 0.25, plot.height() * 0.25),
             plot.topLeft() + QPointF(plot.width() * 0.5, plot.height() * 0.75));
        const auto first = c.ranges();
        QVERIFY(c.view->isZoomed());
        QVERIFY(std::abs(first[0] - (full[0] + 0.25 * (full[1] - full[0]))) <= 2 * perPixel);
        QVERIFY(std::abs(first[1] - (full[0] + 0.5 * (full[1] - full[0]))) <= 2 * perPixel);
        // The band's height narrows the value axis too.
        QVERIFY(first[2] > full[2] && first[3] < full[3]);

        // A click is not a zoom.
        const QPoint middle = plot.center().toPoint();
        // Press and release at one spot with no movement must leave the range alone.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, middle);
        QCOMPARE(c.ranges(), first);

        // A second zoom inside the first, covering a tenth of its width, so it pushes a second
        // level.
        drag(plot.topLeft() + QPointF(plot.width() * 0.1, 2),
             plot.topLeft() + QPointF(plot.width() * 0.2, plot.height() - 2));
        // A tenth of the width must come out well under a fifth of the previous span.
        QVERIFY(c.ranges()[1] - c.ranges()[0] < (first[1] - first[0]) / 5);

        // Each right click undoes one zoom level; a third click, with nothing left, keeps the full
        // view.
        QTest::mouseClick(viewport, Qt::RightButton, {}, middle);
        QCOMPARE(c.ranges(), first);
        QTest::mouseClick(viewport, Qt::RightButton, {}, middle);
        QCOMPARE(c.ranges(), full);
        QVERIFY(!c.view->isZoomed());
        QTest::mouseClick(viewport, Qt::RightButton, {}, middle);
        QCOMPARE(c.ranges(), full);
    }

    void keyboardZoomPanAndReset() {
        const Chart c(1000, QSize(800, 400));
        QVERIFY(c.ready());
        const auto full = c.ranges();
        // Panning at full view has nowhere to go.
        QTest::keyClick(c.view.get(), Qt::Key_Left); // nothing to pan at full view
        QCOMPARE(c.ranges(), full);

        QTest::keyClick(c.view.get(), Qt::Key_Plus);
        const auto half = c.ranges();
        // Plus halves the x span exactly: 1000 becomes 500.
        QCOMPARE(half[1] - half[0], (full[1] - full[0]) / 2);
        QTest::keyClick(c.view.get(), Qt::Key_Plus);
        // Backspace undoes only the last Plus.
        QTest::keyClick(c.view.get(), Qt::Key_Backspace);
        QCOMPARE(c.ranges(), half);

        // Twenty presses are more than enough to reach the end, where panning stops without
        // shrinking the span.
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(c.view.get(), Qt::Key_Right);
        const auto panned = c.ranges();
        QCOMPARE(panned[1], full[1]); // stops at the last point
        QCOMPARE(panned[1] - panned[0], half[1] - half[0]);

        QTest::keyClick(c.view.get(), Qt::Key_Plus);
        // Escape returns to full view however many levels are stacked.
        QTest::keyClick(c.view.get(), Qt::Key_Escape);
        QCOMPARE(c.ranges(), full);
        QVERIFY(!c.view->isZoomed());
        // Minus at full view must not widen past all the points.
        QTest::keyClick(c.view.get(), Qt::Key_Minus); // never wider than everything
        QCOMPARE(c.ranges(), full);
    }

    void tooltipNamesSeriesTimeAndValue_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("few points") << 40;
        QTest::newRow("many points per pixel") << 50000;
    }
    void tooltipNamesSeriesTimeAndValue() {
        QFETCH(int, count);
        const Chart c(count, QSize(800, 400));
        QVERIFY(c.ready());
        // A point a third of the way along; with 40 points this is index 13.
        const int index = count / 3;
        const QList<QPointF>& all = c.view->points(c.a);
        const QPointF point = all.at(index);
        const QPoint pos = c.pixelOf(point).toPoint();
        // The tooltip has three lines: the series name, the point label and the value.
        const QStringList parts = c.view->pointInfoAt(pos).split(u'\n');
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[0], QStringLiteral("A"));
        // With many points in one pixel column, any of them under the cursor will do, as long
        // as label and value belong to the same point.
        const int named = static_cast<int>(c.view->pointLabels().indexOf(parts[1]));
        QVERIFY(named >= 0);
        // The value must come from the same point the label names.
        QCOMPARE(parts[2].toDouble(), all.at(named).y());
        // The named point must lie within 9 pixels of the cursor.
        QVERIFY(QLineF(c.pixelOf(all.at(named)), pos).length() <= 9);
        if (count == 40)
            QCOMPARE(named, index);

        // The hidden series has no tooltip, nor has empty space.
        const QPointF hidden = c.pixelOf(QPointF(index, 5));
        // This is checked only when B's pixel is over 20 pixels from A's point, so that A's
        // tooltip cannot answer there instead.
        if (std::abs(hidden.y() - pos.y()) > 20)
            QCOMPARE(c.view->pointInfoAt(hidden.toPoint()), QString());
        // The top-left corner lies outside the plot area.
        QCOMPARE(c.view->pointInfoAt(QPoint(2, 2)), QString());

        QTest::mouseMove(c.view->viewport(), pos);
        // A real mouse move must eventually show the tooltip, whose first line is the series name.
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text().split(u'\n').value(0), QStringLiteral("A"));
    }

    void largeSeriesDrawOnlyWhatThePixelsShow() {
        const Chart c(50000, QSize(800, 400));
        QVERIFY(c.ready());
        const QList<QPointF>& all = c.view->points(c.a);
        QCOMPARE(all.size(), 50000);
        // The view keeps the hidden series' points while its QLineSeries holds none.
        QVERIFY(c.view->points(c.b).size() == 50000 && c.b->count() == 0); // hidden: not drawn

        // Per pixel column the drawn points reach exactly as low and as high as all points.
        auto envelope = [&](const QList<QPointF>& points) {
            const auto [xMin, xMax, yMin, yMax] = c.ranges();
            // Columns use the ceiling of the pixel width: with xMin -0.5 and 800 columns over
            // 50000 units, point 1000 falls in column floor(1000.5 × 0.016) = 16.
            const qreal scale = std::ceil(c.plot().width()) / (xMax - xMin);
            QMap<qint64, std::pair<qreal, qreal>> columns;
            for (const QPointF& p : points) {
                if (p.x() < xMin || p.x() > xMax)
                    continue;
                const auto column = static_cast<qint64>(std::floor((p.x() - xMin) * scale));
                auto it = columns.find(column);
                if (it == columns.end())
                    columns.insert(column, {p.y(), p.y()});
                else
                    *it = {std::min(it->first, p.y()), std::max(it->second, p.y())};
            }
            return columns;
        };
        QTRY_VERIFY(c.a->count() > 0);
        // Roughly a minimum and a maximum per pixel column, with three columns of margin.
        QVERIFY2(c.a->count() <= 2 * (c.plot().width() + 3),
                 qPrintable(QString::number(c.a->count())));
        // Equal envelopes mean the thinned curve loses no column's extreme values.
        QCOMPARE(envelope(c.a->points()), envelope(all));

        // Zoomed in far enough, every point in view is drawn as it is.
        const QRectF plot = c.plot();
        // 2% of 50000 points is about 1000 in view, fewer than two per pixel, so thinning must
        // stop.
        c.view->zoomToRect(QRectF(plot.left() + plot.width() * 0.5, plot.top(), plot.width() * 0.02,
                                  plot.height()));
        const auto [xMin, xMax, yMin, yMax] = c.ranges();
        QList<QPointF> inView;
        for (const QPointF& p : all) {
            // One extra point on each side lets the line run to the plot edges.
            if (p.x() >= xMin - 1 && p.x() <= xMax + 1)
                inView << p;
        }
        QCOMPARE(c.a->points(), inView);
        QTest::mouseClick(c.view->viewport(), Qt::RightButton, {}, plot.center().toPoint());
        // Going back to full view must thin the curve again with the same envelope.
        QCOMPARE(envelope(c.a->points()), envelope(all));
    }

    void curvesOfDifferentSizeGetTwoAxes_data() {
        QTest::addColumn<QList<qreal>>("sizes"); // each curve swings between 0 and its size
        QTest::addColumn<QList<bool>>("second"); // which go on the right axis
        QTest::newRow("one curve") << QList<qreal>{12.5} << QList<bool>{false};
        QTest::newRow("alike") << QList<qreal>{12.5, 31.25, 8} << QList<bool>{false, false, false};
        // 100 over 10.5 is about 9.5 and stays on one axis, while the next row's 12.5 over 1.25 =
        // 10 splits.
        QTest::newRow("just under the factor")
            << QList<qreal>{100, 10.5} << QList<bool>{false, false};
        QTest::newRow("flow and velocity") << QList<qreal>{12.5, 1.25} << QList<bool>{false, true};
        QTest::newRow("the widest gap splits")
            << QList<qreal>{0.5, 1000, 2, 900} << QList<bool>{true, false, true, false};
        // An all-zero curve is not split off from a large one.
        QTest::newRow("all zero beside large") << QList<qreal>{0, 500} << QList<bool>{false, false};
    }
    void curvesOfDifferentSizeGetTwoAxes() {
        QFETCH(QList<qreal>, sizes);
        QFETCH(QList<bool>, second);
        TrendChart view;
        const int count = 30;
        QStringList labels;
        for (int i = 0; i < count; ++i)
            labels << timeLabel(i);
        view.setPointLabels(labels);
        QList<QLineSeries*> all;
        for (qsizetype k = 0; k < sizes.size(); ++k) {
            QList<QPointF> points;
            for (int i = 0; i < count; ++i)
                points << QPointF(i, sizes[k] * (i % 2));
            QLineSeries* series = view.createSeries(QStringLiteral("S%1").arg(k),
                                                    QColor::fromHsv(int(k) * 60, 255, 200));
            view.setPoints(series, points);
            all << series;
        }
        view.showSeries(all);
        view.resize(800, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(QTest::qWaitFor([&] { return view.chart()->plotArea().width() > 0; }));

        QList<bool> got;
        for (QLineSeries* series : all)
            got << view.onSecondAxis(series);
        QCOMPARE(got, second);
        const bool split = second.contains(true);
        QCOMPARE(view.secondValueAxis()->isVisible(), split);
        for (qsizetype k = 0; k < sizes.size(); ++k) {
            // Each curve's top lies on screen, and no curve is squashed towards the zero line by
            // a neighbour more than the splitting factor allows.
            const QValueAxis* axis = second[k] ? view.secondValueAxis() : view.valueAxis();
            QVERIFY2(axis->max() >= sizes[k], qPrintable(QString::number(k)));
            // A split must keep each curve above one part in SecondAxisRatio of its axis, with 10%
            // slack.
            if (sizes[k] > 0 && split)
                QVERIFY2(sizes[k] / axis->max() > 1.0 / (TrendChart::SecondAxisRatio * 1.1),
                         qPrintable(QString::number(k)));
            // The tooltip tells the curve's own value, wherever it is drawn.
            const QPointF top = view.chart()->mapToPosition(all[k]->at(1), all[k]);
            const QPoint pos = view.chart()->mapToScene(top).toPoint();
            const QStringList parts = view.pointInfoAt(view.mapFromScene(pos)).split(u'\n');
            // Only checked when the tooltip picks this curve; another curve may sit under the same
            // pixel.
            if (parts.size() == 3 && parts[0] == all[k]->name())
                QCOMPARE(parts[2].toDouble(), sizes[k]);
        }
        // Zooming moves both axes together.
        const qreal before2 = view.secondValueAxis()->max();
        QTest::keyClick(&view, Qt::Key_Plus);
        // The right axis is visible only when the curves were split.
        if (split)
            QVERIFY(view.secondValueAxis()->max() < before2);
        view.removeAllSeries();
        // With no series left, the right axis is hidden again.
        QVERIFY(!view.secondValueAxis()->isVisible());
    }

    void removeAllSeriesDeletesShownAndHidden() {
        Chart c(10, QSize(400, 300));
        const QPointer<QLineSeries> shown = c.a;
        const QPointer<QLineSeries> hidden = c.b;
        QCOMPARE(c.view->shownSeries(), QList<QLineSeries*>{c.a});
        // The legend lists only shown series, so it has one marker.
        QCOMPARE(c.view->chart()->legend()->markers().size(), 1);
        c.view->removeAllSeries();
        QVERIFY(shown.isNull());
        // QPointer turns null on deletion, which proves both the shown and the hidden series were
        // deleted.
        QVERIFY(hidden.isNull());
        QVERIFY(c.view->allSeries().isEmpty());
        QVERIFY(c.view->chart()->legend()->markers().isEmpty());
    }
};

QTEST_MAIN(TestTrendChart)
#include "tst_trendchart.moc"
