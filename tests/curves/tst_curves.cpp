// The trend view against a real server with the standard fixture: device list, the five curves
// and the columns they draw, which of them are shown, and the drawings that end early.

#include "platform/charts/TrendChart.h"
#include "platform/core/LanguageManager.h"
#include "session/SharedObjects.h"
#include "tests/support/LoggedInClient.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestServer.h"
#include "views/QxUnit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QtTest>

#include <array>

using Flags = std::array<bool, 5>;

namespace {

// The five curve names in the order of chk1..chk5 and of FlagOf. The tests compare series names,
// shown titles and legend labels against this list or slices of it, so its order matters.
const QStringList AllTitles = {QStringLiteral("瞬时流量"), QStringLiteral("瞬时流速"),
                               QStringLiteral("流量百分比"), QStringLiteral("正向累积"),
                               QStringLiteral("反向累积")};
// Reading times of the first device in the fixture, in the order the chart labels its points; each
// time stands at x positions 0 to 3.
const QStringList DeviceOneTimes = {
    QStringLiteral("2026-11-01 00:00:00"), QStringLiteral("2026-11-01 12:00:00"),
    QStringLiteral("2026-11-02 08:30:00"), QStringLiteral("2026-11-04 23:59:59")};

// Pointers to the five global show flags, where index i matches box(i) and AllTitles[i], so a test
// can set or check flag i without naming it.
bool* const FlagOf[5] = {&Show_Flow_Curve, &Show_Velocity_Curve, &Show_Percent_Curve,
                         &Show_Forward_Curve, &Show_Reverse_Curve};

// The view as an operator reaches it: by its controls.
struct View {
    // Declared first on purpose: the members below are initialised in declaration order and all
    // look themselves up in this form. The form is destroyed together with its View.
    std::unique_ptr<TQx_Form> form = std::make_unique<TQx_Form>();
    // Each control is looked up once by object name; a control that is renamed in the form leaves
    // its pointer null.
    QComboBox* cbb1 = form->findChild<QComboBox*>(QStringLiteral("cbb1"));
    QPushButton* btn1 = form->findChild<QPushButton*>(QStringLiteral("btn1"));
    quellit::TrendChart* cht1 = form->findChild<quellit::TrendChart*>(QStringLiteral("cht1"));

    // Maps the zero-based index to the one-based names chk1..chk5; an index outside 0..4 gives
    // null.
    QCheckBox* box(int i) const {
        return form->findChild<QCheckBox*>(QStringLiteral("chk%1").arg(i + 1));
    }
    // Clicks only the boxes whose state differs from wanted, so each box ends in the wanted state.
    // Clicking rather than calling setChecked lets the form see clicked as well as toggled, as it
    // would from an operator.
    void setBoxes(const Flags& wanted) const {
        for (int i = 0; i < 5; ++i) {
            if (box(i)->isChecked() != wanted[static_cast<std::size_t>(i)])
                box(i)->click();
        }
    }
    // findText returns the first match. Of the two devices that share a name, only the first can
    // be chosen this way, and an unknown name gives -1, the same as choosing nothing.
    void draw(const QString& device, const Flags& wanted) const {
        cbb1->setCurrentIndex(cbb1->findText(device));
        setBoxes(wanted);
        btn1->click();
    }
    // Names of the series the chart reports as shown, in its order. Comparing them with slices of
    // AllTitles expects the shown series to keep checkbox order.
    QStringList shownTitles() const {
        QStringList titles;
        for (const QLineSeries* s : cht1->shownSeries())
            titles << s->name();
        return titles;
    }
    QStringList legendTitles() const {
        QStringList titles;
        for (const QLegendMarker* m : cht1->chart()->legend()->markers())
            titles << m->label();
        return titles;
    }
};

// Reads the points through the chart's points() rather than from the series itself.
QList<qreal> yValues(const quellit::TrendChart* chart, const QLineSeries* series) {
    QList<qreal> values;
    for (const QPointF& p : chart->points(series))
        values << p.y();
    return values;
}

// The x values are reading positions, not times: four readings give 0, 1, 2, 3.
QList<qreal> xValues(const quellit::TrendChart* chart, const QLineSeries* series) {
    QList<qreal> values;
    for (const QPointF& p : chart->points(series))
        values << p.x();
    return values;
}

} // namespace

// One server serves the whole test case. Each test function gets a fresh logged-in client from
// init, and cleanup drops it. A test that edits the database must therefore restore the rows
// itself.
class TestCurves final : public QObject {
    Q_OBJECT
    TestServer m_server;
    std::unique_ptr<LoggedInClient> m_client;

  private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
    void init() {
        m_client = std::make_unique<LoggedInClient>(m_server);
        QVERIFY(m_client->ok());
    }
    void cleanup() { m_client.reset(); }

    // Sets every flag first, so the test can see the form's creation clear them. The expected list
    // has the two devices that share one name. After creation nothing is chosen (index -1), the
    // box takes no typing, and the chart has no series before the first drawing.
    void creationListsTheClassDevicesAndClearsTheFlags() {
        for (bool* flag : FlagOf)
            *flag = true;
        View view;
        QStringList names;
        for (int i = 0; i < view.cbb1->count(); ++i)
            names << view.cbb1->itemText(i);
        QCOMPARE(names, QStringList({QStringLiteral("一号表"), QStringLiteral("二号表"),
                                     QStringLiteral("三号表"), QStringLiteral("双名表"),
                                     QStringLiteral("双名表")}));
        QCOMPARE(view.cbb1->currentIndex(), -1);
        QVERIFY(!view.cbb1->isEditable());
        for (int i = 0; i < 5; ++i) {
            QVERIFY(!view.box(i)->isChecked());
            QVERIFY(!*FlagOf[i]);
        }
        QCOMPARE(view.cht1->title(), QStringLiteral("数据曲线"));
        QVERIFY(view.cht1->allSeries().isEmpty());
    }

    // btn3 on the main window creates the view as its child. A second click must reuse it, so the
    // count of TQx_Form children stays at one; a count of 5 shows the view came with its device
    // list.
    void toolbarButtonOpensTheViewOnce() {
        auto* button = m_client->main()->findChild<QAbstractButton*>(QStringLiteral("btn3"));
        button->click();
        const QList<TQx_Form*> views = m_client->main()->findChildren<TQx_Form*>();
        QCOMPARE(views.size(), 1);
        QCOMPARE(views.first()->findChild<QComboBox*>(QStringLiteral("cbb1"))->count(), 5);
        button->click();
        QCOMPARE(m_client->main()->findChildren<TQx_Form*>().size(), 1);
    }

    void drawsFiveCurvesFromTheirColumns() {
        View view;
        MessageRecorder messages;
        view.draw(QStringLiteral("一号表"), {true, true, true, true, true});
        // The failure text joins every recorded message, so any box raised during drawing shows up
        // in the test output.
        QVERIFY2(messages.texts().isEmpty(), qPrintable(messages.texts().join(u'|')));
        QCOMPARE(view.cht1->title(), QStringLiteral("一号表数据曲线"));

        // The chart holds all five series whichever boxes are set, each with its own pen colour in
        // checkbox order.
        const QList<QLineSeries*> series = view.cht1->allSeries();
        QCOMPARE(series.size(), 5);
        const QList<QColor> colours = {QColor(0, 0, 255), QColor(255, 0, 0), QColor(0, 0, 64),
                                       QColor(191, 145, 49), QColor(89, 6, 35)};
        // Positions 2, 3, 4, then 16 and 17 (the amounts since the previous reading), never
        // the register totals 14 and 15 (100.5, 112, ... and 2, 2.25, ...).
        const QList<QList<qreal>> values = {{12.5, 12.5, 12.5, 12.5},
                                            {1.25, 1.25, 1.25, 1.25},
                                            {31.25, 31.25, 31.25, 31.25},
                                            {10.5, 11.5, 13, 15},
                                            {0.5, 0.25, 1, 0.25}};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(series[i]->name(), AllTitles[i]);
            QCOMPARE(series[i]->pen().color(), colours[i]);
            QCOMPARE(xValues(view.cht1, series[i]), QList<qreal>({0, 1, 2, 3}));
            QCOMPARE(yValues(view.cht1, series[i]), values[i]);
        }
        QCOMPARE(view.shownTitles(), AllTitles);
        QCOMPARE(view.legendTitles(), AllTitles);
        // One label per reading, taken from that reading's time.
        QCOMPARE(view.cht1->pointLabels(), DeviceOneTimes);

        // At the view's size all four times fit side by side under their points.
        view.form->resize(782, 355);
        view.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.form.get()));
        // QTRY_COMPARE retries until its timeout, because the axis labels can settle only after
        // the exposed window has been laid out.
        QTRY_COMPARE(view.cht1->axisLabels(), DeviceOneTimes);
        QCOMPARE(view.cht1->axisLabelValues(), QList<qreal>({0, 1, 2, 3}));
    }

    // Each row gives the flags and the titles expected on show: the AllTitles entries at the true
    // positions, in order. Flags{} value-initialises all five to false.
    void showsOnlyTheFlaggedCurves_data() {
        QTest::addColumn<Flags>("flags");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("none") << Flags{} << QStringList();
        QTest::newRow("percent") << Flags{false, false, true, false, false}
                                 << QStringList{AllTitles[2]};
        QTest::newRow("flow and reverse")
            << Flags{true, false, false, false, true} << QStringList{AllTitles[0], AllTitles[4]};
        QTest::newRow("all but velocity")
            << Flags{true, false, true, true, true}
            << QStringList{AllTitles[0], AllTitles[2], AllTitles[3], AllTitles[4]};
    }
    // Checks that drawing copies each box into its global flag, that only flagged series are shown
    // and listed in the legend, and that the hidden series are filled all the same.
    void showsOnlyTheFlaggedCurves() {
        QFETCH(Flags, flags);
        QFETCH(QStringList, shown);
        View view;
        view.draw(QStringLiteral("一号表"), flags);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(*FlagOf[i], flags[static_cast<std::size_t>(i)]);
        QCOMPARE(view.shownTitles(), shown);
        QCOMPARE(view.legendTitles(), shown);
        // Hidden curves are still drawn up, one point per reading.
        for (const QLineSeries* s : view.cht1->allSeries())
            QCOMPARE(view.cht1->points(s).size(), 4);
    }

    // A box click sets its flag at once but leaves the current drawing alone; only btn1 redraws.
    // The second device has two readings, hence the two points. The count of 5 after the redraw
    // shows the old series were replaced, not added to.
    void boxesTakeEffectAtTheNextDrawing() {
        View view;
        view.draw(QStringLiteral("二号表"), {true, false, false, false, false});
        QCOMPARE(view.shownTitles(), QStringList{AllTitles[0]});
        view.box(1)->click();
        view.box(0)->click();
        QVERIFY(Show_Velocity_Curve);
        QVERIFY(!Show_Flow_Curve);
        QCOMPARE(view.shownTitles(), QStringList{AllTitles[0]});
        view.btn1->click();
        QCOMPARE(view.shownTitles(), QStringList{AllTitles[1]});
        QCOMPARE(view.cht1->allSeries().size(), 5); // the first drawing's curves are gone
        QCOMPARE(view.cht1->points(view.cht1->shownSeries().first()).size(), 2);
    }

    // With the choice cleared, drawing raises exactly the one request to choose a device. It also
    // resets the title to its bare text, shows no curve and empties the legend.
    void nothingChosenAsksForADeviceAndClearsTheChart() {
        View view;
        MessageRecorder messages;
        view.draw(QStringLiteral("一号表"), {true, true, false, false, false});
        QCOMPARE(view.shownTitles().size(), 2);
        view.cbb1->setCurrentIndex(-1);
        view.btn1->click();
        QCOMPARE(messages.texts(), QStringList{QStringLiteral("请选择设备后绘制曲线！")});
        QCOMPARE(view.cht1->title(), QStringLiteral("数据曲线"));
        QVERIFY(view.cht1->shownSeries().isEmpty());
        QVERIFY(view.legendTitles().isEmpty());
    }

    // The third device has no readings. There is no message, the title still names the device and
    // the flags still decide the shown series, but every series has zero points and the axis has
    // no labels.
    void deviceWithoutReadingsGetsEmptyCurves() {
        View view;
        MessageRecorder messages;
        view.draw(QStringLiteral("三号表"), {true, false, false, true, false});
        QVERIFY(messages.texts().isEmpty());
        QCOMPARE(view.cht1->title(), QStringLiteral("三号表数据曲线"));
        QCOMPARE(view.shownTitles(), QStringList({AllTitles[0], AllTitles[3]}));
        for (const QLineSeries* s : view.cht1->allSeries())
            QCOMPARE(view.cht1->points(s).size(), 0);
        QVERIFY(view.cht1->axisLabels().isEmpty());
    }

    // Changes row 2 before the view reads it and restores it straight after drawing, before any
    // check. A failing QCOMPARE returns from the function, so restoring later could leave the
    // shared row changed for the tests that follow.
    void missingValuesAndTwinTimes() {
        m_server.exec(QStringLiteral("UPDATE Sb_Data_Tb SET Ss_Ll = NULL WHERE Sb_Data_Id = 2"));
        m_server.exec(QStringLiteral(
            "UPDATE Sb_Data_Tb SET Sb_Data_Time = '2026-11-01 00:00:00' WHERE Sb_Data_Id = 2"));
        View view;
        MessageRecorder messages;
        view.draw(QStringLiteral("一号表"), {true, true, false, false, false});
        m_server.exec(QStringLiteral("UPDATE Sb_Data_Tb SET Ss_Ll = 12.5, Sb_Data_Time = "
                                     "'2026-11-01 12:00:00' WHERE Sb_Data_Id = 2"));
        QVERIFY2(messages.texts().isEmpty(), qPrintable(messages.texts().join(u'|')));
        // A missing value is left out, not drawn as zero; the other curves keep every point.
        const QList<QLineSeries*> series = view.cht1->allSeries();
        // The flow value missing in the second reading removes x position 1 from that series only.
        QCOMPARE(xValues(view.cht1, series[0]), QList<qreal>({0, 2, 3}));
        QCOMPARE(yValues(view.cht1, series[0]), QList<qreal>({12.5, 12.5, 12.5}));
        QCOMPARE(xValues(view.cht1, series[1]), QList<qreal>({0, 1, 2, 3}));
        // Two readings of one time: two points one apart with the same label; the axis names
        // the time once.
        QCOMPARE(view.cht1->pointLabels().mid(0, 2),
                 QStringList(2, QStringLiteral("2026-11-01 00:00:00")));
        // The window is shown so the axis gets laid out. The two readings at one time must then
        // yield a single axis label for that time.
        view.form->resize(782, 355);
        view.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.form.get()));
        QTRY_VERIFY(!view.cht1->axisLabels().isEmpty());
        QCOMPARE(view.cht1->axisLabels().count(QStringLiteral("2026-11-01 00:00:00")), 1);
    }

    // Puts a non-number into row 3 and restores it straight after drawing, before the checks. The
    // one critical message must name the bad text and that reading's time, the third in
    // DeviceOneTimes. The title has already taken the device name, yet no curve or legend entry is
    // left.
    void valueThatIsNoNumberEndsTheDrawingWithoutCurves() {
        m_server.exec(QStringLiteral("UPDATE Sb_Data_Tb SET F_Lj = 'n/a' WHERE Sb_Data_Id = 3"));
        View view;
        MessageRecorder messages;
        view.draw(QStringLiteral("一号表"), {true, true, true, true, true});
        m_server.exec(QStringLiteral("UPDATE Sb_Data_Tb SET F_Lj = 1 WHERE Sb_Data_Id = 3"));
        QCOMPARE(messages.texts().size(), 1);
        QVERIFY2(messages.texts().first().contains(QStringLiteral("n/a")) &&
                     messages.texts().first().contains(QStringLiteral("2026-11-02 08:30:00")),
                 qPrintable(messages.texts().first()));
        QCOMPARE(messages.messages().first().icon, QMessageBox::Critical);
        QCOMPARE(view.cht1->title(), QStringLiteral("一号表数据曲线"));
        QVERIFY(view.cht1->shownSeries().isEmpty());
        QVERIFY(view.legendTitles().isEmpty());
    }

    // Drops the shared client and brings up a second server and client of its own, so stopping
    // that server leaves m_server running; init builds the next m_client anyway. After the stop,
    // drawing the second device gives one critical message and a retitled chart with no curve
    // shown.
    void failingServerEndsTheDrawingWithoutCurves() {
        m_client.reset();
        TestServer server;
        QVERIFY(server.start());
        LoggedInClient client(server);
        QVERIFY(client.ok());
        View view;
        view.draw(QStringLiteral("一号表"), {true, false, false, false, false});
        QCOMPARE(view.shownTitles().size(), 1);

        server.stop();
        MessageRecorder messages;
        view.draw(QStringLiteral("二号表"), {true, false, false, false, false});
        QCOMPARE(messages.texts().size(), 1);
        QCOMPARE(messages.messages().first().icon, QMessageBox::Critical);
        QCOMPARE(view.cht1->title(), QStringLiteral("二号表数据曲线"));
        QVERIFY(view.cht1->shownSeries().isEmpty());
    }

    // A second form is created and destroyed while the visible one is open, and box(2) is clicked
    // before it goes. Drawing with only box(2) wanted then clicks no box, since it is already
    // checked. The btn1 click before any choice accounts for the single message.
    void hiddenStartupInstanceLeavesTheVisibleOneWorking() {
        auto hidden = std::make_unique<TQx_Form>();
        MessageRecorder messages;
        View view;
        view.form->show();
        view.box(2)->click();
        hidden.reset();     // as when the login dialog closes
        view.btn1->click(); // nothing chosen yet
        QCOMPARE(messages.texts().size(), 1);
        view.draw(QStringLiteral("一号表"), {false, false, true, false, false});
        QCOMPARE(view.shownTitles(), QStringList{AllTitles[2]});
        QCOMPARE(view.cht1->points(view.cht1->shownSeries().first()).size(), 4);
    }

    // The language manager is switched to index 1 and then back to 0. processEvents lets queued
    // retitling run after each switch. The English texts are stored and checked only after
    // switching back, so a failed check cannot leave the language at 1 for later tests. Only the
    // fixed part of the title changes; the device name stays as it is.
    void languageSwitchRetitlesAnOpenDrawing() {
        View view;
        view.draw(QStringLiteral("一号表"), {true, false, false, false, false});
        QVERIFY(Shared().lm1->setCurrentIndex(1));
        QCoreApplication::processEvents();
        const QString english = view.cht1->title();
        const QStringList names = view.shownTitles();
        QVERIFY(Shared().lm1->setCurrentIndex(0));
        QCoreApplication::processEvents();
        QCOMPARE(english, QStringLiteral("一号表 Data Curves"));
        QCOMPARE(names, QStringList{QStringLiteral("Flow")});
        QCOMPARE(view.cht1->title(), QStringLiteral("一号表数据曲线"));
        QCOMPARE(view.shownTitles(), QStringList{AllTitles[0]});
    }

    // Logs in again with language index 1 as the fourth argument. Captions, the message and the
    // drawn titles must all be English, while the device name keeps its own text.
    void englishInterface() {
        m_client.reset();
        m_client = std::make_unique<LoggedInClient>(m_server, QStringLiteral("operator"),
                                                    QStringLiteral("secret"), 1);
        QVERIFY(m_client->ok());
        View view;
        QCOMPARE(view.cht1->title(), QStringLiteral("Data Curves"));
        QCOMPARE(view.btn1->text(), QStringLiteral("Draw Curves"));
        MessageRecorder messages;
        view.btn1->click();
        QCOMPARE(messages.texts(),
                 QStringList{QStringLiteral("Please choose a device before drawing curves.")});
        view.draw(QStringLiteral("一号表"), {false, false, false, true, false});
        QCOMPARE(view.cht1->title(), QStringLiteral("一号表 Data Curves"));
        QCOMPARE(view.shownTitles(), QStringList{QStringLiteral("Forward Total")});
    }
};

// QTEST_MAIN creates the application and runs each private slot in declaration order; the moc
// include supplies the Q_OBJECT code for a class declared in a .cpp file.
QTEST_MAIN(TestCurves)
#include "tst_curves.moc"
