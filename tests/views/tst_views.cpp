// The data views driven as an operator would, against a real QuellitServer on loopback with the
// standard fixture (tests/support/TestServer.h), plus the grid components they stand on.

#include "app/CMainUnit.h"
#include "platform/core/MemTable.h"
#include "platform/widgets/GridView.h"
#include "platform/widgets/LongWork.h"
#include "platform/widgets/MessageSeam.h"
#include "platform/widgets/TextLinesModel.h"
#include "session/SharedObjects.h"
#include "tests/support/ClientFixture.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestServer.h"
#include "views/AlarmModel.h"
#include "views/All_Data_Unit.h"
#include "views/BaojUnit.h"
#include "views/Data_Lj_Unit.h"
#include "views/ReadingsModel.h"
#include "views/Sb_Data_Unit.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

using quellit::protocol::Dataset;
using Lines = QList<QStringList>;

namespace {

// Turns a UTF-8 literal into a QString, so the Chinese names and captions below compare equal to
// the texts the views produce.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Every line of a model as texts, the trailing empty row included.
// A daily query of the first device long enough to show the progress dialog; the form was
// opened as a daily one.
void chooseDailyFrom2000(TData_Lj_Form& form) {
    // The form takes its period kind from Lj_Days when it is built, so callers set Lj_Days = 1
    // before constructing it; the date fill below assumes one line per day.
    QCOMPARE(form.periodKind(), 1);
    // Index 0 is the first device of the list, the one the failure test later expects as 一号表 in
    // every finished line.
    form.findChild<QComboBox*>(QStringLiteral("cbb1"))->setCurrentIndex(0);
    form.findChild<QDateEdit*>(QStringLiteral("dtp1"))->setDate(QDate(2000, 1, 1));
    // From 2000-01-01 to today is thousands of days, one statement each, so the work outlasts the
    // shortened progress delay and a stop or cancel lands in the middle of it.
    form.findChild<QDateEdit*>(QStringLiteral("dtp2"))->setDate(QDate::currentDate());
}

// Reads the display role of every row and column the model reports, so any trailing empty row
// comes out as a line of empty strings.
Lines modelLines(const QAbstractItemModel* model) {
    Lines out;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList line;
        for (int c = 0; c < model->columnCount(); ++c)
            line << model->index(r, c).data().toString();
        out << line;
    }
    return out;
}

// Used with column 0, the device name, and column 18, the reading time, of the summary grid.
QStringList column(const QAbstractItemModel* model, int c) {
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->index(r, c).data().toString();
    return out;
}

// Returns the texts of edt1 up to edtBoxCount in that order, so index 0 is edt1; the expectations
// in this file hold 18 texts.
QStringList boxes(const TSb_Data_Form& form) {
    QStringList out;
    for (int i = 1; i <= TSb_Data_Form::BoxCount; ++i)
        out << form.findChild<QLineEdit*>(QStringLiteral("edt%1").arg(i))->text();
    return out;
}

// lbl20 is the label that shows the time of the reading on the panel.
QString timeLine(const TSb_Data_Form& form) {
    return form.findChild<QLabel*>(QStringLiteral("lbl20"))->text();
}

// Values are spliced into the SQL text as given: flags are three raw SQL values, so callers quote
// texts themselves ('true', '') or pass NULL. For example, id 11, device 2, time 2026-11-05
// 08:00:00 with the default flags gives "... 16, 0, 0, 0, '2026-11-05 08:00:00')".
void addReading(TestServer& server, int id, int device, const QString& time,
                const QString& flags = QStringLiteral("0, 0, 0")) {
    server.exec(QStringLiteral("INSERT INTO Sb_Data_Tb VALUES (%1, %2, 1, 2, 3, 4, 5, 6, 7, 8, 9, "
                               "10, 11, 12, 13, 14, 15, 16, %3, '%4')")
                    .arg(id)
                    .arg(device)
                    .arg(flags, time));
}

// The progress dialog after 20 ms instead of half a second, so small data shows it.
struct DelayGuard {
    // Only the default changes, so every LongWork created while the guard lives uses 20 ms; the
    // destructor puts 500 back even when a failing QVERIFY returns early, so later tests get the
    // normal delay.
    DelayGuard() { quellit::LongWork::setDefaultDelayMs(20); }
    ~DelayGuard() { quellit::LongWork::setDefaultDelayMs(500); }
};

} // namespace

// Each test builds its own TestServer and logs in with ClientFixture before creating a view,
// because the views read their data in their constructors; globals such as Cur_Sb_Id,
// All_Data_Flag and Lj_Days are set just before the view they steer is constructed.
class TestViews final : public QObject {
    Q_OBJECT

  private slots:
    void devicePanel_data();
    void devicePanel();
    void devicePanelShortAnswer();

    void summaryGrid_data();
    void summaryGrid();
    void namesOfDevicesTheListLacks();

    void periods_data();
    void periods();
    void cumulative_data();
    void cumulative();
    void cumulativeRefusesBadParameters_data();
    void cumulativeRefusesBadParameters();
    void cumulativeFailureKeepsFinishedLines();
    void cumulativeCancelKeepsFinishedLines();

    void alarmLog_data();
    void alarmLog();

    void gridCopiesSelectionWithCaptions();
    void gridFreezesFirstColumn();
    void englishCaptions();
    void mainWindowFitsSmallScreen();
};

// Each row names the device set in Cur_Sb_Id, the 18 box texts its panel must show (the id, twelve
// values the fixture stores alike, then the five values of the latest reading) and the reading
// time.
void TestViews::devicePanel_data() {
    QTest::addColumn<QString>("sbId");
    QTest::addColumn<QStringList>("expectedBoxes");
    QTest::addColumn<QString>("expectedTime");

    const QStringList fixed = {u("12.5"), u("1.25"), u("31.25"), u("3"),  u("0.5"), u("1000"),
                               u("0.01"), u("50"),   u("1"),     u("40"), u("36"),  u("2")};
    // Device 1 has several readings; the panel must pick the latest by time, 2026-11-04 23:59:59.
    QTest::newRow("latest by number")
        << u("1")
        << (QStringList{u("1")} + fixed + QStringList{u("140"), u("3.5"), u("0"), u("0"), u("0")})
        << u("2026-11-04 23:59:59");
    // The fourth of the trailing five boxes is a flag, shown as the stored 1.
    QTest::newRow("alarm flag as stored")
        << u("2")
        << (QStringList{u("2")} + fixed + QStringList{u("57.5"), u("0"), u("0"), u("1"), u("0")})
        << u("2026-11-02 06:00:00");
    // With no reading every box and the time label end up empty, unlike the unloaded panel, which
    // keeps its default time.
    QTest::newRow("device without readings")
        << u("3") << QStringList(TSb_Data_Form::BoxCount, QString()) << QString();
}

void TestViews::devicePanel() {
    QFETCH(QString, sbId);
    QFETCH(QStringList, expectedBoxes);
    QFETCH(QString, expectedTime);
    TestServer server;
    QVERIFY(server.start());
    ClientFixture client(server);
    QVERIFY(client.ok());
    // Set before the form exists, because the form reads it while it is constructed.
    Cur_Sb_Id = sbId;
    TSb_Data_Form form;
    QCOMPARE(boxes(form), expectedBoxes);
    QCOMPARE(timeLine(form), expectedTime);
    // The id box is shown but cannot be edited.
    QVERIFY(!form.findChild<QLineEdit*>(QStringLiteral("edt1"))->isEnabled());
}

void TestViews::devicePanelShortAnswer() {
    // An answer that stops at position 19: the boxes up to it are filled, the rest kept.
    QStringList columns;
    // Builds one row of 20 columns holding 100 to 119, straight into a MemTable, without a server.
    for (int i = 0; i < 20; ++i)
        columns << QStringLiteral("c%1").arg(i);
    Dataset data(columns);
    for (int i = 0; i < 20; ++i)
        data.appendCell(QByteArray::number(100 + i));
    quellit::MemTable table;
    table.appendDataset(std::move(data));
    table.open();

    TSb_Data_Form form; // no main window: nothing is loaded
    QCOMPARE(timeLine(form), u("2016-11-15 00:00:00"));
    form.ShowReading(table);
    QStringList expected;
    // Positions 16 and 17 are skipped, so box 16 gets 118 and box 17 gets 119; box 18 would need
    // position 20, which the answer lacks, so it stays empty.
    for (int p : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19})
        expected << QString::number(100 + p);
    expected << QString();
    QCOMPARE(boxes(form), expected);
    // The time label keeps its default because the answer has no time position.
    QCOMPARE(timeLine(form), u("2016-11-15 00:00:00"));
}

// Each case is added twice, first without and then with the device list loaded; with the list
// loaded no name lookup is expected.
void TestViews::summaryGrid_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("allReadings");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("times");
    // Whether the main window loaded the class's device list first, as it does when first shown.
    QTest::addColumn<bool>("listed");
    // Devices whose names were asked of the server.
    QTest::addColumn<int>("lookups");

    // lookupsUnlisted is one per distinct device with readings the account sees, e.g. four for the
    // operator's class and one for the class with a single device.
    struct Case {
        const char* name;
        QString account;
        QString password;
        bool allReadings;
        QStringList names;
        QStringList times;
        int lookupsUnlisted;
    };
    // Fixture plus reading 11 (device 2) and 12 (device 1), so devices interleave; device 3
    // has no reading.
    const QList<Case> cases = {
        {"latest: one line per device with readings", u("operator"), u("secret"), false,
         QStringList{u("双名表"), u("双名表"), u("二号表"), u("一号表"), QString()},
         QStringList{u("2026-11-01 10:00:00"), u("2026-11-01 10:00:00"), u("2026-11-05 08:00:00"),
                     u("2026-11-05 09:00:00"), QString()},
         4},
        {"all readings interleaved in server order", u("operator"), u("secret"), true,
         QStringList{u("一号表"), u("一号表"), u("一号表"), u("一号表"), u("二号表"), u("二号表"),
                     u("双名表"), u("双名表"), u("二号表"), u("一号表"), QString()},
         QStringList{u("2026-11-01 00:00:00"), u("2026-11-01 12:00:00"), u("2026-11-02 08:30:00"),
                     u("2026-11-04 23:59:59"), u("2026-11-01 06:00:00"), u("2026-11-02 06:00:00"),
                     u("2026-11-01 10:00:00"), u("2026-11-01 10:00:00"), u("2026-11-05 08:00:00"),
                     u("2026-11-05 09:00:00"), QString()},
         4},
        {"three readings, then the empty line", u("other"), u("pass2"), true,
         QStringList{u("热力表"), u("热力表"), u("热力表"), QString()},
         QStringList{u("2026-11-01 09:00:00"), u("2026-11-06 09:00:00"), u("2026-11-07 09:00:00"),
                     QString()},
         1},
        {"class without devices", u("empty"), u("empty3"), true, QStringList{QString()},
         QStringList{QString()}, 0},
    };
    // With the device list loaded the same names come from it, without a question to the server.
    for (const bool listed : {false, true}) {
        // The suffix keeps the second copy of each row name distinct, as QTest requires.
        for (const Case& c : cases) {
            QTest::addRow("%s%s", c.name, listed ? " (device list loaded)" : "")
                << c.account << c.password << c.allReadings << c.names << c.times << listed
                << (listed ? 0 : c.lookupsUnlisted);
        }
    }
}

// Readings 11 and 12 interleave with the operator's fixture data, while 13 and 14 go to device 6,
// which only the other account's class sees.
void TestViews::summaryGrid() {
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(bool, allReadings);
    QFETCH(QStringList, names);
    QFETCH(QStringList, times);
    QFETCH(bool, listed);
    QFETCH(int, lookups);
    TestServer server;
    QVERIFY(server.start());
    addReading(server, 11, 2, u("2026-11-05 08:00:00"));
    addReading(server, 12, 1, u("2026-11-05 09:00:00"));
    addReading(server, 13, 6, u("2026-11-06 09:00:00"));
    addReading(server, 14, 6, u("2026-11-07 09:00:00"));
    ClientFixture client(server, account, password);
    QVERIFY(client.ok());
    // Strat_Data is what the main window runs when first shown; it loads the class's device list,
    // which the grid then uses for names.
    if (listed)
        client.main()->Strat_Data();
    // The grid reads this flag while it is built: true shows every reading, false only the latest
    // per device.
    All_Data_Flag = allReadings;
    TAll_Data_Form form;
    const ReadingsModel* model = form.model();
    QCOMPARE(model->columnCount(), TAll_Data_Form::ColumnCount);
    // Latest mode answers in the server's order too; compare as sets there.
    QStringList gotNames = column(model, 0);
    QStringList gotTimes = column(model, 18);
    // Sorting stops before the last element, so the trailing empty line stays at the end of both
    // lists.
    if (!allReadings) {
        std::sort(gotNames.begin(), gotNames.end() - 1);
        std::sort(names.begin(), names.end() - 1);
        std::sort(gotTimes.begin(), gotTimes.end() - 1);
        std::sort(times.begin(), times.end() - 1);
    }
    QCOMPARE(gotNames, names);
    QCOMPARE(gotTimes, times);
    QCOMPARE(form.nameLookups(), qsizetype(lookups));
    if (model->rowCount() > 1 && account == u("operator") && allReadings) {
        // A fixture line in full: positions 2-15 and 18-21 under their captions.
        QCOMPARE(
            modelLines(model).at(2),
            (QStringList{u("一号表"), u("12.5"), u("1.25"), u("31.25"), u("3"), u("0.5"), u("1000"),
                         u("0.01"), u("50"), u("1"), u("40"), u("36"), u("2"), u("125"), u("3.25"),
                         u("1"), u("0"), u("0"), u("2026-11-02 08:30:00")}));
    }
}

// Strat_Data loads the list before device 7 exists; its two readings carry the first flag, so they
// also enter the alarm log.
void TestViews::namesOfDevicesTheListLacks() {
    // A device added after the login is missing from the device list: its name is asked of the
    // server, once, and every other name still comes from the list.
    TestServer server;
    QVERIFY(server.start());
    ClientFixture client(server);
    QVERIFY(client.ok());
    client.main()->Strat_Data();
    QCOMPARE(Sb_List.size(), size_t(5));
    server.exec(
        QStringLiteral("INSERT INTO Sb_Tb VALUES (7, 1, '北京市', '七号表', '116.4', '39.9')"));
    addReading(server, 30, 7, u("2026-11-30 00:00:00"), u("1, 0, 0"));
    addReading(server, 31, 7, u("2026-11-30 01:00:00"), u("1, 0, 0"));

    All_Data_Flag = true;
    TAll_Data_Form grid;
    // Two readings of the unlisted device cost one lookup, so the answer is reused for the second
    // line.
    QCOMPARE(grid.nameLookups(), 1);
    const QStringList names = column(grid.model(), 0);
    QCOMPARE(names.mid(names.size() - 3), (QStringList{u("七号表"), u("七号表"), QString()}));
    // The four fixture readings of device 1 still get their name from the list.
    QCOMPARE(names.count(u("一号表")), 4);

    TBaojForm log;
    // The alarm log keeps its own lookups: it also asks once for device 7.
    QCOMPARE(log.nameLookups(), 1);
    const Lines alarms = modelLines(log.model());
    QCOMPARE(alarms.mid(alarms.size() - 2),
             (Lines{{u("七号表"), u("上限报警"), u("2026-11-30 00:00:00")},
                    {u("七号表"), u("上限报警"), u("2026-11-30 01:00:00")}}));
    QCOMPARE(alarms.front(), (QStringList{u("一号表"), u("上限报警"), u("2026-11-02 08:30:00")}));
}

// Periods splits [start, end] into [first, last] pairs; the last period is cut at the end date.
void TestViews::periods_data() {
    QTest::addColumn<int>("ljDays");
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<QStringList>("expected");
    const auto d = [](int y, int m, int day) { return QDate(y, m, day); };
    QTest::newRow("weeks of seven days")
        << 7 << d(2016, 11, 1) << d(2016, 11, 20)
        << QStringList{u("2016-11-01 2016-11-07"), u("2016-11-08 2016-11-14"),
                       u("2016-11-15 2016-11-20")};
    // 2016 is a leap year: Jan 31 plus a month is Feb 29, so the first period ends Feb 28; the
    // next starts Feb 29 and ends the day before Mar 29, and so on until Apr 30 cuts the last one
    // short.
    QTest::newRow("months end the day before the same day next month")
        << 30 << d(2016, 1, 31) << d(2016, 4, 30)
        << QStringList{u("2016-01-31 2016-02-28"), u("2016-02-29 2016-03-28"),
                       u("2016-03-29 2016-04-28"), u("2016-04-29 2016-04-30")};
    QTest::newRow("a whole month")
        << 30 << d(2016, 11, 1) << d(2016, 11, 30) << QStringList{u("2016-11-01 2016-11-30")};
    QTest::newRow("days") << 1 << d(2016, 2, 28) << d(2016, 3, 1)
                          << QStringList{u("2016-02-28 2016-02-28"), u("2016-02-29 2016-02-29"),
                                         u("2016-03-01 2016-03-01")};
    QTest::newRow("single day") << 1 << d(2016, 11, 5) << d(2016, 11, 5)
                                << QStringList{u("2016-11-05 2016-11-05")};
    // A kind other than 1, 7 or 30 yields no period at all.
    QTest::newRow("unknown period kind") << 0 << d(2016, 11, 1) << d(2016, 11, 5) << QStringList{};
}

void TestViews::periods() {
    QFETCH(int, ljDays);
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    QFETCH(QStringList, expected);
    QStringList got;
    // Each pair is rendered as "first last" in ISO form to compare with the expected texts.
    for (const auto& [first, last] : TData_Lj_Form::Periods(ljDays, start, end))
        got << first.toString(Qt::ISODate) + QLatin1Char(' ') + last.toString(Qt::ISODate);
    QCOMPARE(got, expected);
}

// Each line holds device, period text and two sums; the closing 合计 line adds the periods up, e.g.
// 22 + 13 + 15 = 50 and 0.75 + 1 + 0.25 = 2 in the daily case.
void TestViews::cumulative_data() {
    QTest::addColumn<int>("ljDays");
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<Lines>("expected");
    const QString dev = u("一号表");
    QTest::newRow("daily, a day without readings")
        << 1 << QDate(2026, 11, 1) << QDate(2026, 11, 4)
        << Lines{{dev, u("2026-11-01"), u("22"), u("0.75")},
                 {dev, u("2026-11-02"), u("13"), u("1")},
                 {dev, u("2026-11-03"), QString(), QString()},
                 {dev, u("2026-11-04"), u("15"), u("0.25")},
                 {u("合计"), QString(), u("50"), u("2")}};
    QTest::newRow("daily, one day")
        << 1 << QDate(2026, 11, 2) << QDate(2026, 11, 2)
        << Lines{{dev, u("2026-11-02"), u("13"), u("1")}, {u("合计"), QString(), u("13"), u("1")}};
    // The weekly sums regroup the same days: 13 + 15 = 28 and 1 + 0.25 = 1.25 for the second,
    // shorter week; longer periods show as first---last.
    QTest::newRow("weekly, ends at the end date")
        << 7 << QDate(2026, 10, 26) << QDate(2026, 11, 4)
        << Lines{{dev, u("2026-10-26---2026-11-01"), u("22"), u("0.75")},
                 {dev, u("2026-11-02---2026-11-04"), u("28"), u("1.25")},
                 {u("合计"), QString(), u("50"), u("2")}};
    // A period without readings keeps empty cells but still gets its line, and the total counts
    // only the readings found.
    QTest::newRow("monthly, no reading in the first month")
        << 30 << QDate(2026, 9, 30) << QDate(2026, 11, 29)
        << Lines{{dev, u("2026-09-30---2026-10-29"), QString(), QString()},
                 {dev, u("2026-10-30---2026-11-29"), u("50"), u("2")},
                 {u("合计"), QString(), u("50"), u("2")}};
}

void TestViews::cumulative() {
    QFETCH(int, ljDays);
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    QFETCH(Lines, expected);
    TestServer server;
    QVERIFY(server.start());
    ClientFixture client(server);
    QVERIFY(client.ok());
    MessageRecorder messages;
    Lj_Days = ljDays;
    TData_Lj_Form form;
    // The kind is the form's own from now on, whatever another button sets later.
    Lj_Days = 0;
    auto* cbb1 = form.findChild<QComboBox*>(QStringLiteral("cbb1"));
    // The device box starts without a choice among its five devices, so a query needs an explicit
    // one.
    QCOMPARE(cbb1->currentIndex(), -1);
    QCOMPARE(cbb1->count(), 5);
    cbb1->setCurrentIndex(cbb1->findText(u("一号表")));
    form.findChild<QDateEdit*>(QStringLiteral("dtp1"))->setDate(start);
    form.findChild<QDateEdit*>(QStringLiteral("dtp2"))->setDate(end);
    form.findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    QCOMPARE(messages.texts(), QStringList{});
    QCOMPARE(modelLines(form.model()), expected);
    // A second query starts from an empty grid.
    form.findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    QCOMPARE(modelLines(form.model()), expected);
}

void TestViews::cumulativeRefusesBadParameters_data() {
    QTest::addColumn<bool>("chooseDevice");
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QDate>("end");
    const QDate today = QDate::currentDate();
    QTest::newRow("no device") << false << QDate(2026, 11, 1) << QDate(2026, 11, 2);
    // An end date after today is refused, as are a missing device and a start after the end.
    QTest::newRow("end tomorrow") << true << today << today.addDays(1);
    QTest::newRow("start after end") << true << QDate(2026, 11, 3) << QDate(2026, 11, 2);
}

void TestViews::cumulativeRefusesBadParameters() {
    QFETCH(bool, chooseDevice);
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    TestServer server;
    QVERIFY(server.start());
    ClientFixture client(server);
    QVERIFY(client.ok());
    MessageRecorder messages;
    Lj_Days = 1;
    TData_Lj_Form form;
    auto* cbb1 = form.findChild<QComboBox*>(QStringLiteral("cbb1"));
    auto* btn1 = form.findChild<QPushButton*>(QStringLiteral("btn1"));
    // A good query first: a refused one must empty the grid, whatever it showed.
    cbb1->setCurrentIndex(0);
    form.findChild<QDateEdit*>(QStringLiteral("dtp1"))->setDate(QDate(2026, 11, 1));
    form.findChild<QDateEdit*>(QStringLiteral("dtp2"))->setDate(QDate(2026, 11, 2));
    btn1->click();
    // Three rows: the two days and the total line.
    QCOMPARE(form.model()->rowCount(), 3);

    cbb1->setCurrentIndex(chooseDevice ? 0 : -1);
    form.findChild<QDateEdit*>(QStringLiteral("dtp1"))->setDate(start);
    form.findChild<QDateEdit*>(QStringLiteral("dtp2"))->setDate(end);
    btn1->click();
    QCOMPARE(messages.texts(), QStringList{u("查询参数设置错误！")});
    // The refused query leaves a single row and keeps the four columns.
    QCOMPARE(form.model()->rowCount(), 1);
    QCOMPARE(form.model()->columnCount(), 4);
}

void TestViews::cumulativeFailureKeepsFinishedLines() {
    TestServer server;
    QVERIFY(server.start());
    ClientFixture client(server);
    QVERIFY(client.ok());
    MessageRecorder messages;
    Lj_Days = 1;
    TData_Lj_Form form;
    chooseDailyFrom2000(form);
    // Once the progress dialog repaints the window the server goes away: the next statement
    // fails.
    const DelayGuard delay;
    // The zero timer fires on the first turn of the event loop, which the long query only gives
    // once the progress dialog appears; stopping the server then makes the next statement fail.
    QTimer::singleShot(0, &form, [&server] { server.stop(); });
    form.findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    // The failure is reported once, as a critical message.
    QCOMPARE(messages.messages().size(), 1);
    QCOMPARE(messages.messages().front().icon, QMessageBox::Critical);
    const Lines lines = modelLines(form.model());
    QVERIFY2(lines.size() > 2, qPrintable(QString::number(lines.size())));
    // Fewer lines than days proves the work stopped part way instead of running to the end.
    QVERIFY(lines.size() < QDate(2000, 1, 1).daysTo(QDate::currentDate()));
    // Every finished line i is the day 2000-01-01 plus i of the chosen device, in order.
    for (int i = 0; i + 1 < lines.size(); ++i) {
        QCOMPARE(lines.at(i).at(1), QDate(2000, 1, 1).addDays(i).toString(Qt::ISODate));
        QCOMPARE(lines.at(i).at(0), u("一号表"));
    }
    // The line being worked on keeps its date cell.
    QCOMPARE(lines.back().at(1), QDate(2000, 1, 1).addDays(lines.size() - 1).toString(Qt::ISODate));
    // The unfinished line has its date but no device name.
    QCOMPARE(lines.back().at(0), QString());
}

void TestViews::cumulativeCancelKeepsFinishedLines() {
    TestServer server;
    QVERIFY(server.start());
    ClientFixture client(server);
    QVERIFY(client.ok());
    MessageRecorder messages;
    Lj_Days = 1;
    TData_Lj_Form form;
    chooseDailyFrom2000(form);
    const DelayGuard delay;
    bool sawDialog = false;
    // Runs inside the query's event loop: it finds the visible progress dialog among the top-level
    // widgets, records whether it is modal and cancels it.
    QTimer::singleShot(0, &form, [&sawDialog] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QProgressDialog*>(w); dialog && dialog->isVisible()) {
                sawDialog = dialog->isModal();
                dialog->cancel();
            }
        }
    });
    form.findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    QVERIFY(sawDialog);
    // Cancelling is not an error: no message box is shown.
    QCOMPARE(messages.texts(), QStringList{});
    const Lines lines = modelLines(form.model());
    QVERIFY(lines.size() > 1);
    QVERIFY(lines.size() < QDate(2000, 1, 1).daysTo(QDate::currentDate()));
    // After a cancel the last row is fully empty, unlike the failure case, and the row before it
    // holds the last finished day.
    QCOMPARE(lines.back(), (QStringList{QString(), QString(), QString(), QString()}));
    QCOMPARE(lines.at(lines.size() - 2).at(1),
             QDate(2000, 1, 1).addDays(lines.size() - 2).toString(Qt::ISODate));
}

// Rows add readings for device 4 (双名表) with given flags, the alarm lines expected after the
// fixture's three, and the flag texts those readings must show elsewhere.
void TestViews::alarmLog_data() {
    // Readings added for device 4 on 2026-11-20, -21, ...: their three flags as SQL values.
    QTest::addColumn<QStringList>("extraFlags");
    QTest::addColumn<Lines>("expected");
    // The flag texts of each added reading as the panel and the summary grid must show them.
    QTest::addColumn<Lines>("shownFlags");
    const Lines fixture = {{u("一号表"), u("上限报警"), u("2026-11-02 08:30:00")},
                           {u("二号表"), u("空管报警"), u("2026-11-01 06:00:00")},
                           {u("二号表"), u("下限报警"), u("2026-11-02 06:00:00")}};
    QTest::newRow("fixture") << QStringList{} << fixture << Lines{};
    // Each set flag yields its own line, in the order of the flag columns: first 上限报警, then 下限报警,
    // then 空管报警.
    QTest::newRow("all three flags, in rule order")
        << QStringList{u("1, 1, 1")}
        << fixture + Lines{{u("双名表"), u("上限报警"), u("2026-11-20 00:00:00")},
                           {u("双名表"), u("下限报警"), u("2026-11-20 00:00:00")},
                           {u("双名表"), u("空管报警"), u("2026-11-20 00:00:00")}}
        << Lines{{u("1"), u("1"), u("1")}};
    // Only the third reading has a flag equal to the text 1, so only it, on the 22nd, raises an
    // alarm; NULL and the empty text show as empty.
    QTest::newRow("only the text 1 is an alarm")
        << QStringList{u("'true', 2, NULL"), u("'', 'yes', -1"), u("0, 0, '1'")}
        << fixture + Lines{{u("双名表"), u("空管报警"), u("2026-11-22 00:00:00")}}
        << Lines{{u("true"), u("2"), QString()},
                 {QString(), u("yes"), u("-1")},
                 {u("0"), u("0"), u("1")}};
    // Padded, zero-led, decimal and boolean texts raise nothing; only the 21st (third flag '1')
    // and the 22nd (first flag '1') give alarms.
    QTest::newRow("texts that read as 1 elsewhere are no alarm and stay as stored")
        << QStringList{u("'01', '1 ', ' 1'"), u("'true', '1.0', '1'"), u("'1', ' 1', '01'")}
        << fixture + Lines{{u("双名表"), u("空管报警"), u("2026-11-21 00:00:00")},
                           {u("双名表"), u("上限报警"), u("2026-11-22 00:00:00")}}
        << Lines{{u("01"), u("1 "), u(" 1")},
                 {u("true"), u("1.0"), u("1")},
                 {u("1"), u(" 1"), u("01")}};
}

void TestViews::alarmLog() {
    QFETCH(QStringList, extraFlags);
    QFETCH(Lines, expected);
    QFETCH(Lines, shownFlags);
    TestServer server;
    QVERIFY(server.start());
    QStringList extraTimes;
    for (int i = 0; i < extraFlags.size(); ++i) {
        // Day 20 + i gives the 20th, 21st, 22nd of November, so each added reading is later than
        // the last.
        extraTimes << QStringLiteral("2026-11-%1 00:00:00").arg(20 + i);
        addReading(server, 20 + i, 4, extraTimes.back(), extraFlags.at(i));
    }
    ClientFixture client(server);
    QVERIFY(client.ok());
    TBaojForm form;
    QCOMPARE(modelLines(form.model()), expected);
    // One name lookup per device with readings, not one per reading.
    QCOMPARE(form.nameLookups(), 4);
    QCOMPARE(form.list()->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(form.list()->editTriggers(), QAbstractItemView::NoEditTriggers);
    if (shownFlags.isEmpty())
        return;

    // The flags show as stored, letter for letter, blanks included.
    All_Data_Flag = true;
    TAll_Data_Form grid;
    Lines gridFlags;
    for (const QStringList& line : modelLines(grid.model())) {
        // The reading time at column 18 picks out the added readings; columns 15 to 17 are their
        // three flags.
        if (extraTimes.contains(line.at(18)))
            gridFlags << line.mid(15, 3);
    }
    QCOMPARE(gridFlags, shownFlags);
    Cur_Sb_Id = u("4");
    TSb_Data_Form panel;
    // Boxes 16 to 18 show the flags of the device's latest reading, which is the last one added.
    QCOMPARE(boxes(panel).mid(15), shownFlags.back());
    QCOMPARE(timeLine(panel), extraTimes.back());
}

// A cell holding a tab checks that the copy keeps the tab-separated layout intact.
void TestViews::gridCopiesSelectionWithCaptions() {
    quellit::TextLinesModel model;
    model.setCaptions({u("设备名称"), u("数据时间"), u("正向累积")});
    for (int line = 0; line < 4; ++line)
        model.appendLine({QStringLiteral("r%1c0").arg(line), QStringLiteral("a\tb"),
                          QStringLiteral("r%1c2").arg(line)});
    model.setTrailingEmptyRow(true);
    quellit::GridView view;
    view.setModel(&model);
    view.setFrozenColumnCount(1);
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    auto* sm = view.selectionModel();
    // Rows 1 and 2 of column 0 plus row 1 of column 2: the text covers only columns with any
    // selected cell, so column 1 and its caption are left out and row 2's unselected cell in
    // column 2 comes out empty.
    sm->select(QItemSelection(model.index(1, 0), model.index(2, 0)), QItemSelectionModel::Select);
    sm->select(QItemSelection(model.index(1, 2), model.index(1, 2)), QItemSelectionModel::Select);
    QCOMPARE(view.selectionAsText(), u("设备名称\t正向累积\nr1c0\tr1c2\nr2c0\t\n"));

    view.selectAll();
    view.setFocus();
    // The copy shortcut puts the whole selection, captions first and trailing empty row last, on
    // the clipboard, with the tab inside a cell turned into a space.
    QTest::keySequence(&view, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(),
             u("设备名称\t数据时间\t正向累积\n"
               "r0c0\ta b\tr0c2\nr1c0\ta b\tr1c2\nr2c0\ta b\tr2c2\nr3c0\ta b\tr3c2\n\t\t\n"));
}

void TestViews::gridFreezesFirstColumn() {
    quellit::TextLinesModel model;
    QStringList captions;
    for (int c = 0; c < 19; ++c)
        captions << QStringLiteral("C%1").arg(c);
    model.setCaptions(captions);
    // 1000 lines of 19 columns, each 100 pixels wide, are far larger than the 500 by 300 window in
    // both directions.
    for (int line = 0; line < 1000; ++line) {
        QStringList cells;
        for (int c = 0; c < 19; ++c)
            cells << QStringLiteral("%1/%2").arg(line).arg(c);
        model.appendLine(cells);
    }
    quellit::GridView view;
    view.setModel(&model);
    view.setColumnWidths(QList<int>(19, 100));
    view.setFrozenColumnCount(1);
    view.resize(500, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.rowHeight(0), quellit::GridView::RowHeight);
    QTableView* frozen = view.frozenView();
    QVERIFY(frozen->isVisible());
    QVERIFY(!frozen->isColumnHidden(0));
    QVERIFY(frozen->isColumnHidden(1));
    // The frozen view is exactly as wide as the one column it shows.
    QCOMPARE(frozen->width(), 100);
    // Scrolled to the far right and the bottom, the first column still shows the same line.
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
    view.scrollToBottom();
    // The frozen view follows the main view vertically but never scrolls sideways.
    QCOMPARE(frozen->verticalScrollBar()->value(), view.verticalScrollBar()->value());
    QCOMPARE(frozen->horizontalScrollBar()->value(), 0);
    const QModelIndex lastVisible = frozen->indexAt(QPoint(5, frozen->viewport()->height() - 5));
    QCOMPARE(lastVisible.row(), 999);
    QCOMPARE(lastVisible.column(), 0);
}

void TestViews::englishCaptions() {
    TestServer server;
    QVERIFY(server.start());
    // This login makes the views below show English captions, alarm texts and labels.
    ClientFixture client(server, u("operator"), u("secret"), 1);
    QVERIFY(client.ok());
    All_Data_Flag = false;
    TAll_Data_Form grid;
    QCOMPARE(grid.model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             u("Device name"));
    TBaojForm log;
    QCOMPARE(log.model()->index(0, 1).data().toString(), u("Upper-limit alarm"));
    TSb_Data_Form panel;
    QCOMPARE(panel.findChild<QLabel*>(QStringLiteral("lbl1"))->text(), u("Device ID"));
}

void TestViews::mainWindowFitsSmallScreen() {
    TestServer server;
    QVERIFY(server.start());
    ClientFixture client(server);
    QVERIFY(client.ok());
    QVERIFY(client.showMain());
    TCMainForm* main = client.main();
    // The minimum width is printed on failure so an oversized widget is easy to spot.
    QVERIFY2(main->minimumSizeHint().width() <= 1024,
             qPrintable(QString::number(main->minimumSizeHint().width())));
    main->setGeometry(0, 0, 1024, 768);
    // QTRY waits, because the window manager may apply the new geometry only later.
    QTRY_COMPARE(main->width(), 1024);

    // Status panels shrink, the whole text stays in the tooltip.
    auto* classPanel = main->findChild<QLabel*>(QStringLiteral("stat1Panel3"));
    QCOMPARE(classPanel->toolTip(), u("东湖水务"));
    const auto* tree = main->findChild<QTreeWidget*>(QStringLiteral("tv1"));
    // A tree item's full text is kept in its tooltip so a narrow side bar loses nothing.
    QCOMPARE(tree->topLevelItem(0)->child(0)->toolTip(0), tree->topLevelItem(0)->child(0)->text(0));

    // Both toggles lie inside the window and take a click at the very end of their strip.
    auto* sideToggle = main->findChild<QPushButton*>(QStringLiteral("btn18"));
    auto* barToggle = main->findChild<QPushButton*>(QStringLiteral("btn17"));
    // The right edge of the side toggle lies within the window at 1024 pixels.
    QVERIFY(sideToggle->mapTo(main, QPoint(sideToggle->width(), 0)).x() <= main->width());
    QVERIFY(sideToggle->width() >= 12 && barToggle->height() >= 12);
    QWidget* sideBar = main->findChild<QWidget*>(QStringLiteral("ctgrypnlgrp1"));
    QWidget* toolbar = main->findChild<QWidget*>(QStringLiteral("pnl1"));
    // A click near the top-left corner hides the side bar; the click near the opposite corner
    // below shows it again, so the whole strip takes clicks.
    QTest::mouseClick(sideToggle, Qt::LeftButton, {}, QPoint(1, 2));
    QVERIFY(sideBar->isHidden());
    QTest::mouseClick(sideToggle, Qt::LeftButton, {},
                      QPoint(sideToggle->width() - 1, sideToggle->height() - 2));
    QVERIFY(!sideBar->isHidden());
    QTest::mouseClick(barToggle, Qt::LeftButton, {}, QPoint(2, 1));
    QVERIFY(toolbar->isHidden());

    // The client's own boxes carry the system's name.
    MessageRecorder messages;
    // MessageRecorder captures the box instead of showing it, so its caption can be checked.
    quellit::MessageSeam::inform(main, u("x"));
    QCOMPARE(messages.messages().front().caption, u("汀岚无线抄表系统"));
}

QTEST_MAIN(TestViews)
#include "tst_views.moc"
