// The models behind the grids, fed hand-made answers: which lines they show, what each cell
// says, how a sort proxy orders them, and that views are told of every change (checked by
// QAbstractItemModelTester throughout). No widget and no server is needed.

#include "platform/widgets/GridProxy.h"
#include "platform/widgets/TextLinesModel.h"
#include "views/AlarmModel.h"
#include "views/ReadingsModel.h"

#include <QAbstractItemModelTester>
#include <QFont>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QtTest>

using quellit::TableModel;
using quellit::protocol::Dataset;
using Lines = QList<QStringList>;

namespace {

// One reading: the device key at position 1, the flags at 18-20, the time at 21; every other
// position p holds "<p>.<line>" unless set.
struct Reading {
    // Written at position 1. A value in values for position 1 replaces it.
    QString device;
    // Written at positions 18, 19 and 20 in this order. An entry left out is an empty text, not a
    // null.
    QString flags[3];
    QString time;
    // Applied after device, flags and time, so an entry here wins at any position. The text "NULL"
    // makes that cell a null instead of text.
    QMap<int, QString> values = {};
};

// readings in order; names[i] is the name of reading i's device; only the first `named` rows are
// named, as a fill that failed on the next leaves them.
NamedReadings makeReadings(const QList<Reading>& readings, const QStringList& names,
                           qsizetype named = -1) {
    // Every reading becomes one line of ReadingColumnCount cells in out.readings. The names are
    // then stored once each, and each named row points at its name by index.
    NamedReadings out;
    QStringList columns;
    // Column captions c0, c1, … only label the dataset; the models get their captions from
    // setCaptions.
    for (int p = 0; p < ReadingColumnCount; ++p)
        columns << QStringLiteral("c%1").arg(p);
    out.readings = Dataset(columns);
    for (qsizetype line = 0; line < readings.size(); ++line) {
        const Reading& r = readings.at(line);
        for (int p = 0; p < ReadingColumnCount; ++p) {
            QString text = QStringLiteral("%1.%2").arg(p).arg(line);
            if (p == 1)
                text = r.device;
            else if (p >= 18 && p <= 20)
                text = r.flags[p - 18];
            else if (p == 21)
                text = r.time;
            text = r.values.value(p, text);
            // Only the exact text "NULL" becomes a null. Any other text, the empty one included,
            // is appended as a cell.
            if (text == QLatin1String("NULL"))
                out.readings.appendNull();
            else
                out.readings.appendCell(text.toUtf8());
        }
    }
    // A negative named names every row. named = 1 names only row 0, while every reading still
    // keeps its cells. names must have at least as many entries as rows named.
    for (qsizetype line = 0; line < (named < 0 ? readings.size() : named); ++line) {
        const qsizetype known = out.names.indexOf(names.at(line));
        // Equal names share one entry: names {"n","n","n"} give names {"n"} and nameOfRow {0,0,0},
        // while {"a","b"} give {0,1}.
        out.nameOfRow.push_back(qint32(known >= 0 ? known : out.names.size()));
        if (known < 0)
            out.names << names.at(line);
    }
    return out;
}

// Display texts of every top-level cell, row by row. A trailing empty row shows up as a line of
// empty texts.
Lines modelLines(const QAbstractItemModel& model) {
    Lines out;
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList line;
        for (int c = 0; c < model.columnCount(); ++c)
            line << model.index(r, c).data().toString();
        out << line;
    }
    return out;
}

// Sorts on sortColumn by TableModel::SortRole and returns shownColumn's texts in the proxy's
// order. The proxy lives only in this call, so the model itself is never reordered.
QStringList sortedColumn(TableModel& model, int sortColumn, int shownColumn, Qt::SortOrder order) {
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setSortRole(TableModel::SortRole);
    proxy.sort(sortColumn, order);
    QStringList out;
    for (int r = 0; r < proxy.rowCount(); ++r)
        out << proxy.index(r, shownColumn).data().toString();
    return out;
}

// Captions "C0" to "C<count-1>"; their texts are never checked.
QStringList captions(int count) {
    QStringList out;
    for (int c = 0; c < count; ++c)
        out << QStringLiteral("C%1").arg(c);
    return out;
}

} // namespace

class TestModels final : public QObject {
    Q_OBJECT
  private slots:
    void readingLines_data();
    void readingLines();
    void readingsSortByKind_data();
    void readingsSortByKind();
    void alarmLines_data();
    void alarmLines();
    void alarmTextsFollowLanguage();
    void textLines();
    void gridProxyKeepsPinnedLast_data();
    void gridProxyKeepsPinnedLast();
    void alarmsNewSinceSeen();
    void typedValues_data();
    void typedValues();
};

void TestModels::readingLines_data() {
    QTest::addColumn<QList<Reading>>("readings");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("named");
    QTest::addColumn<Lines>("expected");

    // One expected line: the name, positions 2 to 15 as "p.l", the three flags split on spaces,
    // then the time. Columns 0 to 18 therefore show name, positions 2–15, 18–20 and 21. The device
    // key and positions 0, 16 and 17 are not shown.
    const auto line = [](const QString& name, int l, const QString& flags, const QString& time) {
        QStringList cells{name};
        for (int p : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})
            cells << QStringLiteral("%1.%2").arg(p).arg(l);
        return cells + flags.split(QLatin1Char(' ')) + QStringList{time};
    };
    // The trailing empty row: ColumnCount empty texts.
    const QStringList empty(ReadingsModel::ColumnCount, QString());
    const QString zero = QStringLiteral("0");
    // Device keys 7 and 9 never appear in a line; the shown names come from the names list.
    const QList<Reading> two = {
        {QStringLiteral("7"), {zero, zero, zero}, QStringLiteral("2026-11-01 00:00:00")},
        {QStringLiteral("9"),
         {QStringLiteral("1"), QStringLiteral("01"), QString()},
         QStringLiteral("2026-11-02 00:00:00")}};
    QTest::newRow("every position under its caption, then the empty line")
        << two << QStringList{QStringLiteral("一号表"), QStringLiteral("二号表")} << -1
        << Lines{line(QStringLiteral("一号表"), 0, QStringLiteral("0 0 0"),
                      QStringLiteral("2026-11-01 00:00:00")),
                 line(QStringLiteral("二号表"), 1, QStringLiteral("1 01 "),
                      QStringLiteral("2026-11-02 00:00:00")),
                 empty};
    // With named = 1 the second reading has no name, so it gets no line. Only the trailing empty
    // row follows.
    QTest::newRow("a fill that failed keeps only the rows it named")
        << two << QStringList{QStringLiteral("一号表"), QStringLiteral("二号表")} << 1
        << Lines{line(QStringLiteral("一号表"), 0, QStringLiteral("0 0 0"),
                      QStringLiteral("2026-11-01 00:00:00")),
                 empty};
    // The name cell and column 1 (position 2, set to "NULL") are empty. The rest of the line is
    // the usual one from its third cell on.
    QTest::newRow("a device without a name and a null value read as empty texts")
        << QList<Reading>{{QStringLiteral("99"),
                           {zero, zero, zero},
                           QStringLiteral("2026-11-01 00:00:00"),
                           {{2, QStringLiteral("NULL")}}}}
        << QStringList{QString()} << -1
        << Lines{QStringList{QString(), QString()} + line(QString(), 0, QStringLiteral("0 0 0"),
                                                          QStringLiteral("2026-11-01 00:00:00"))
                                                         .mid(2),
                 empty};
    // With no readings only the trailing empty row is left, and lineCount is 0.
    QTest::newRow("no readings") << QList<Reading>{} << QStringList{} << -1 << Lines{empty};
}

void TestModels::readingLines() {
    QFETCH(QList<Reading>, readings);
    QFETCH(QStringList, names);
    QFETCH(int, named);
    QFETCH(Lines, expected);
    ReadingsModel model;
    // The tester checks, during every call below, that the model's signals and counts agree.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setCaptions(captions(ReadingsModel::ColumnCount));
    // Set before the readings are filled, so the empty row is part of the model from the start.
    model.setTrailingEmptyRow(true);
    model.setReadings(makeReadings(readings, names, named));
    QCOMPARE(modelLines(model), expected);
    // lineCount leaves out the trailing empty row, e.g. 2 for three expected lines.
    QCOMPARE(model.lineCount(), qsizetype(expected.size() - 1));
}

void TestModels::readingsSortByKind_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<QStringList>("expectedNames");

    // Column 1 (position 2): numbers, one empty and one unreadable; column 15 (position 18):
    // flag texts; column 18 (position 21): times across a month and a year.
    QTest::newRow("numbers as numbers, empty and unreadable last")
        << 1 << Qt::AscendingOrder
        << QStringList{QStringLiteral("d"), QStringLiteral("b"), QStringLiteral("c"),
                       QStringLiteral("a"), QStringLiteral("e"), QStringLiteral("f")};
    // The numbers reverse, while e and f come first and keep their source order (e before f), so
    // the two tie with each other.
    QTest::newRow("numbers descending")
        << 1 << Qt::DescendingOrder
        << QStringList{QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("a"),
                       QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("d")};
    // Times a 11-02 09:00, b 11-10, c 10-31 23:59:59, d 2027-01-01 00:00:00, e one second later, f
    // 12-31 23:00 give c, a, b, f, d, e.
    QTest::newRow("times as times")
        << 18 << Qt::AscendingOrder
        << QStringList{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b"),
                       QStringLiteral("f"), QStringLiteral("d"), QStringLiteral("e")};
    // First flags a "1", b "0", c "01", d "true", e "1 ", f empty order as "0" < "01" < "1" < "1 "
    // < "true", with the empty text last, not first.
    QTest::newRow("flags as the texts they are")
        << 15 << Qt::AscendingOrder
        << QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a"),
                       QStringLiteral("e"), QStringLiteral("d"), QStringLiteral("f")};
    QTest::newRow("names as texts")
        << 0 << Qt::AscendingOrder
        << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                       QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f")};
}

void TestModels::readingsSortByKind() {
    QFETCH(int, column);
    QFETCH(Qt::SortOrder, order);
    QFETCH(QStringList, expectedNames);
    // Every reading has device key 1; only its position-2 value, first flag and time differ.
    const auto r = [](const QString& value, const QString& flag, const QString& time) {
        return Reading{QStringLiteral("1"),
                       {flag, QStringLiteral("0"), QStringLiteral("0")},
                       time,
                       {{2, value}}};
    };
    const QList<Reading> readings = {
        r(QStringLiteral("10"), QStringLiteral("1"), QStringLiteral("2026-11-02 09:00:00")),
        r(QStringLiteral("9"), QStringLiteral("0"), QStringLiteral("2026-11-10 00:00:00")),
        r(QStringLiteral("9.5"), QStringLiteral("01"), QStringLiteral("2026-10-31 23:59:59")),
        r(QStringLiteral("-100"), QStringLiteral("true"), QStringLiteral("2027-01-01 00:00:00")),
        r(QString(), QStringLiteral("1 "), QStringLiteral("2027-01-01 00:00:01")),
        r(QStringLiteral("n/a"), QString(), QStringLiteral("2026-12-31 23:00:00")),
    };
    ReadingsModel model;
    model.setCaptions(captions(ReadingsModel::ColumnCount));
    // Names a to f in reading order make the name column show which reading landed where.
    model.setReadings(
        makeReadings(readings, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f")}));
    QCOMPARE(sortedColumn(model, column, 0, order), expectedNames);
}

void TestModels::alarmLines_data() {
    QTest::addColumn<QList<Reading>>("readings");
    QTest::addColumn<int>("named");
    QTest::addColumn<Lines>("expected");

    const QString t1 = QStringLiteral("2026-11-01 00:00:00");
    const QString t2 = QStringLiteral("2026-11-02 00:00:00");
    const QString one = QStringLiteral("1");
    const QString zero = QStringLiteral("0");
    const QString dev = QStringLiteral("7");
    const auto up = QStringLiteral("UP");
    const auto low = QStringLiteral("LOW");
    const auto empty = QStringLiteral("EMPTY");
    // One alarm line per set flag: name, alarm text, time. A reading with all three flags set
    // gives UP, LOW and EMPTY in flag order.
    QTest::newRow("all three flags, in flag order")
        << QList<Reading>{{dev, {one, one, one}, t1}} << -1
        << Lines{{QStringLiteral("n0"), up, t1},
                 {QStringLiteral("n0"), low, t1},
                 {QStringLiteral("n0"), empty, t1}};
    // "01", " 1", "1.0", "true" and "1 " raise nothing. Lines keep reading order, not time order:
    // n1 at t2 comes before n2 at t1.
    QTest::newRow("readings in order, only the text 1 raises an alarm")
        << QList<Reading>{{dev, {zero, QStringLiteral("01"), QStringLiteral(" 1")}, t1},
                          {dev, {QStringLiteral("1.0"), QStringLiteral("true"), one}, t2},
                          {dev, {one, QString(), QStringLiteral("1 ")}, t1}}
        << -1 << Lines{{QStringLiteral("n1"), empty, t2}, {QStringLiteral("n2"), up, t1}};
    // The second reading is not named, so it gives no line although its upper flag is "1".
    QTest::newRow("rows a failed fill did not name give no line")
        << QList<Reading>{{dev, {one, zero, zero}, t1}, {dev, {one, zero, zero}, t2}} << 1
        << Lines{{QStringLiteral("n0"), up, t1}};
    // Flags left out are empty texts. Without a trailing empty row the model then has no line at
    // all.
    QTest::newRow("no alarm") << QList<Reading>{{dev, {}, t1}} << -1 << Lines{};
}

void TestModels::alarmLines() {
    QFETCH(QList<Reading>, readings);
    QFETCH(int, named);
    QFETCH(Lines, expected);
    QStringList names;
    // One distinct name per reading, so makeReadings gives each row its own name index.
    for (int i = 0; i < readings.size(); ++i)
        names << QStringLiteral("n%1").arg(i);
    AlarmModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setCaptions(captions(AlarmModel::ColumnCount));
    // Texts in flag order: position 18, 19, 20 map to UP, LOW, EMPTY.
    model.setAlarmTexts({QStringLiteral("UP"), QStringLiteral("LOW"), QStringLiteral("EMPTY")});
    model.setReadings(makeReadings(readings, names, named));
    QCOMPARE(modelLines(model), expected);
}

void TestModels::alarmTextsFollowLanguage() {
    AlarmModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setCaptions(captions(AlarmModel::ColumnCount));
    model.setAlarmTexts(
        {QStringLiteral("上限报警"), QStringLiteral("下限报警"), QStringLiteral("空管报警")});
    const QString t = QStringLiteral("2026-11-01 00:00:00");
    // Upper and empty flags set: two lines for one reading.
    model.setReadings(makeReadings(
        {{QStringLiteral("1"), {QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1")}, t}},
        {QStringLiteral("一号表")}));
    // Created after setReadings, so it records only what the change of alarm texts emits.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setAlarmTexts({QStringLiteral("Upper-limit alarm"), QStringLiteral("Lower-limit alarm"),
                         QStringLiteral("Empty-pipe alarm")});
    // Views repaint the alarm column: it is reported changed over every line.
    QCOMPARE(changed.size(), 1);
    // One signal from (0,1) to (1,1): column 1 over both lines.
    QCOMPARE(changed.front().at(0).toModelIndex(), model.index(0, 1));
    QCOMPARE(changed.front().at(1).toModelIndex(), model.index(1, 1));
    QCOMPARE(modelLines(model),
             (Lines{{QStringLiteral("一号表"), QStringLiteral("Upper-limit alarm"), t},
                    {QStringLiteral("一号表"), QStringLiteral("Empty-pipe alarm"), t}}));
}

void TestModels::textLines() {
    quellit::TextLinesModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setCaptions(captions(4));
    // Kinds are given for three of the four columns; column 2 is the number column sorted below.
    model.setKinds({TableModel::Kind::Text, TableModel::Kind::Text, TableModel::Kind::Number});
    model.setTrailingEmptyRow(true);
    // appendLine() adds a line of empty cells; setCell then fills two cells of row 0.
    model.appendLine();
    model.setCell(0, 1, QStringLiteral("2026-11-01"));
    model.setCell(0, 2, QStringLiteral("22"));
    // Three texts for four columns: the fourth cell of this line stays empty.
    model.appendLine({QStringLiteral("一号表"), QStringLiteral("2026-11-02"), QStringLiteral("3")});
    model.appendLine();
    const QStringList blank(4, QString());
    QCOMPARE(modelLines(model),
             (Lines{{QString(), QStringLiteral("2026-11-01"), QStringLiteral("22"), QString()},
                    {QStringLiteral("一号表"), QStringLiteral("2026-11-02"), QStringLiteral("3"),
                     QString()},
                    blank,
                    blank}));
    // Numbers sort as numbers: 3 before 22.
    QCOMPARE(sortedColumn(model, 2, 1, Qt::AscendingOrder),
             (QStringList{QStringLiteral("2026-11-02"), QStringLiteral("2026-11-01"), QString(),
                          QString()}));
    // clear drops every line but keeps the trailing empty row, so a single blank line remains.
    model.clear();
    QCOMPARE(modelLines(model), Lines{blank});
}

void TestModels::gridProxyKeepsPinnedLast_data() {
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("names"); // column 0 as the grid shows it
    const QString total = QStringLiteral("合计");
    // Lines b 10, a 9, c empty and the pinned total 19 sort on column 1. Ascending gives a, b,
    // then c with no number, then the total and the trailing empty row.
    QTest::newRow("ascending, the empty value after the others")
        << Qt::AscendingOrder << QString()
        << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), total,
                       QString()};
    QTest::newRow("descending, the empty value still after the others")
        << Qt::DescendingOrder << QString()
        << QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c"), total,
                       QString()};
    // The filter "A" keeps line a although it is lower case. The pinned total and the trailing
    // empty row stay even though they do not match.
    QTest::newRow("a filter keeps the total and the blank last row")
        << Qt::AscendingOrder << QStringLiteral("A")
        << QStringList{QStringLiteral("a"), total, QString()};
}

void TestModels::gridProxyKeepsPinnedLast() {
    QFETCH(Qt::SortOrder, order);
    QFETCH(QString, filter);
    QFETCH(QStringList, names);
    quellit::TextLinesModel model;
    model.setCaptions(captions(2));
    model.setKinds({TableModel::Kind::Text, TableModel::Kind::Number});
    model.setTrailingEmptyRow(true);
    model.appendLine({QStringLiteral("b"), QStringLiteral("10")});
    model.appendLine({QStringLiteral("a"), QStringLiteral("9")});
    model.appendLine({QStringLiteral("c"), QString()});
    // Row 3: the line that becomes the total.
    model.appendLine();
    // A total as the cumulative grid writes it: pinned first, then its texts; it sums more than
    // any line, so only the pin keeps it out of the order.
    model.setLastLinePinned(true);
    // Row 3 is the last appended line, so it is the pinned one. The trailing empty row stays after
    // it in every order checked.
    model.setCell(3, 0, QStringLiteral("合计"));
    model.setCell(3, 1, QStringLiteral("19"));
    quellit::GridProxy proxy;
    proxy.setSourceModel(&model);
    proxy.setFilterText(filter);
    // Sorted after the filter is set, on column 1, the number column.
    proxy.sort(1, order);
    QStringList got;
    for (int r = 0; r < proxy.rowCount(); ++r)
        got << proxy.index(r, 0).data().toString();
    QCOMPARE(got, names);
}

void TestModels::alarmsNewSinceSeen() {
    AlarmModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setCaptions(captions(AlarmModel::ColumnCount));
    const QString t = QStringLiteral("2026-11-01 00:00:00");
    const QString one = QStringLiteral("1");
    const QString zero = QStringLiteral("0");
    // Key at position 0. The empty-pipe flag is always set and the upper flag as given, so a
    // reading gives one or two alarm lines.
    const auto reading = [&](const QString& key, const QString& upper) {
        return Reading{QStringLiteral("7"), {upper, zero, one}, t, {{0, key}}};
    };
    // Keys 5, 12 and 40: two alarms each where the upper flag is set, one otherwise.
    model.setReadings(
        makeReadings({reading(QStringLiteral("5"), one), reading(QStringLiteral("12"), zero),
                      reading(QStringLiteral("40"), one)},
                     {QStringLiteral("n"), QStringLiteral("n"), QStringLiteral("n")}));
    // Highest key among the readings: 40 of 5, 12 and 40.
    QCOMPARE(model.newestReading(), 40);
    // Nothing seen yet: nothing is marked.
    QCOMPARE(model.newCount(), 0);
    // Without a seen key, lines carry no font at all, not even a regular one.
    QVERIFY(!model.index(0, 0).data(Qt::FontRole).isValid());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setSeenUpTo(10); // keys above 10 (12, 40) are new: three alarm lines
    // Marking lines new is reported as one change.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(model.newCount(), 3);
    QList<bool> bold;
    for (int r = 0; r < model.rowCount(); ++r)
        bold << model.index(r, 2).data(Qt::FontRole).value<QFont>().bold();
    QCOMPARE(bold, (QList<bool>{false, false, true, true, true}));
    // Keys are compared as numbers: 40 is after 5 although "40" < "5" as texts.
    model.setSeenUpTo(5);
    QCOMPARE(model.newCount(), 3);
    // Seen up to the newest key leaves no key above it, so nothing is new.
    model.setSeenUpTo(model.newestReading());
    QCOMPARE(model.newCount(), 0);
}

void TestModels::typedValues_data() {
    QTest::addColumn<TableModel::Kind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("expected");
    using K = TableModel::Kind;
    // Number texts become doubles, exponent form included.
    QTest::newRow("number") << K::Number << QStringLiteral("-12.5") << QVariant(-12.5);
    QTest::newRow("number with exponent")
        << K::Number << QStringLiteral("1.5e-09") << QVariant(1.5e-9);
    // A comma as decimal separator is not read, and gives no value, the same as an empty text.
    QTest::newRow("not a number") << K::Number << QStringLiteral("12,5") << QVariant();
    QTest::newRow("empty number") << K::Number << QString() << QVariant();
    QTest::newRow("time") << K::Time << QStringLiteral("2026-11-02 08:30:00")
                          << QVariant(QDateTime(QDate(2026, 11, 2), QTime(8, 30)));
    // A date without a time is not a time and gives no value.
    QTest::newRow("not a time") << K::Time << QStringLiteral("2026-11-02") << QVariant();
    // Text keeps its spaces; only an empty text gives no value.
    QTest::newRow("text") << K::Text << QStringLiteral(" 1") << QVariant(QStringLiteral(" 1"));
    QTest::newRow("empty text") << K::Text << QString() << QVariant();
}

void TestModels::typedValues() {
    QFETCH(TableModel::Kind, kind);
    QFETCH(QString, text);
    QFETCH(QVariant, expected);
    // typedValue is static, so no model is created.
    QCOMPARE(TableModel::typedValue(kind, text), expected);
}

// Runs with a core application only, as no widget is created.
QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
