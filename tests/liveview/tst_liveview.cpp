// The live views with "自动刷新" ticked: a reading stored while they are open shows up in the
// latest grid, the device panel and the alarm log without the operator doing anything; the
// alarm it raises is marked and counted in the status bar until the operator looks at the log.

#include "app/CMainUnit.h"
#include "platform/widgets/TabWorkArea.h"
#include "platform/widgets/TableModel.h"
#include "tests/support/ClientFixture.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestServer.h"
#include "views/AlarmModel.h"
#include "views/All_Data_Unit.h"
#include "views/BaojUnit.h"
#include "views/ReadingsModel.h"
#include "views/Sb_Data_Unit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFont>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Device 1's forward total in the latest grid.
QString latestTotalOfFirst(const TAll_Data_Form* grid) {
    const quellit::TableModel* m = grid->model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->text(r, 0) == u("一号表"))
            return m->text(r, 13);
    return {};
}

} // namespace

class TestLiveView final : public QObject {
    Q_OBJECT

  private slots:
    void autoRefreshPicksUpANewReading();
    void settingKeptInClientIni();
};

void TestLiveView::autoRefreshPicksUpANewReading() {
    TestServer server;
    QVERIFY(server.start());
    ClientFixture client(server);
    QVERIFY2(client.ok(), qPrintable(client.error()));
    QVERIFY(client.showMain());
    MessageRecorder messages;
    TCMainForm* main = client.main();
    main->show();
    quellit::TabWorkArea* area = main->workArea();

    main->findChild<QAbstractButton*>(QStringLiteral("btn7"))->click();
    auto* log = qobject_cast<TBaojForm*>(area->viewAt(area->currentIndex()));
    auto* tree = main->findChild<QTreeWidget*>(QStringLiteral("tv1"));
    QTreeWidgetItem* first = nullptr;
    for (int i = 0; i < tree->topLevelItem(0)->childCount(); ++i)
        if (tree->topLevelItem(0)->child(i)->text(0) == u("一号表"))
            first = tree->topLevelItem(0)->child(i);
    QVERIFY(first);
    tree->setCurrentItem(first);
    emit tree->itemClicked(first, 0);
    auto* panel = qobject_cast<TSb_Data_Form*>(area->viewAt(area->currentIndex()));
    main->findChild<QAbstractButton*>(QStringLiteral("btn21"))->click();
    auto* latest = qobject_cast<TAll_Data_Form*>(area->viewAt(area->currentIndex()));
    QVERIFY(log && panel && latest);
    const qsizetype alarmsBefore = log->model()->lineCount();
    QCOMPARE(latestTotalOfFirst(latest), u("140"));
    QCOMPARE(panel->findChild<QLineEdit*>(QStringLiteral("edt14"))->text(), u("140"));

    // A reading with an upper-limit alarm arrives while the views are open.
    server.exec(QStringLiteral(
        "INSERT INTO Sb_Data_Tb VALUES (11, 1, 12.5, 1.25, 31.25, 3, 0.5, 1000, 0.01, 50, 1, 40, "
        "36, 2, 151.5, 3.5, 11.5, 0, '1', '0', '0', '2026-11-05 08:00:00')"));

    // Shortened for the test; operators get a minute, or what Client.ini says.
    main->refreshTimer()->setInterval(50);
    main->autoRefreshBox()->click();
    QVERIFY(main->autoRefreshBox()->isChecked());
    QTRY_COMPARE(latestTotalOfFirst(latest), u("151.5"));
    QTRY_COMPARE(panel->findChild<QLineEdit*>(QStringLiteral("edt14"))->text(), u("151.5"));
    QTRY_COMPARE(log->model()->lineCount(), alarmsBefore + 1);
    QCOMPARE(log->newAlarmCount(), 1);
    // Marked in the log, counted in the status bar while the log is not in front.
    const int newLine = int(alarmsBefore);
    QVERIFY(log->model()->index(newLine, 0).data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(!log->model()->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    QTRY_COMPARE(main->newAlarmCount(), 1);

    // The operator looks at the log and leaves it: seen, nothing counted or marked any more.
    area->setCurrentIndex(area->findKind(QStringLiteral("btn7")));
    QCOMPARE(main->newAlarmCount(), 0);
    area->setCurrentIndex(area->findKind(QStringLiteral("btn21")));
    QCOMPARE(log->newAlarmCount(), 0);
    QCOMPARE(main->newAlarmCount(), 0);
    QVERIFY(!log->model()->index(newLine, 0).data(Qt::FontRole).value<QFont>().bold());

    // The server going away during auto-refresh raises no message box; the views keep their
    // rows and the status bar says what happened.
    server.stop();
    QTRY_VERIFY(!main->serverStateText().isEmpty());
    QSignalSpy ticks(main->refreshTimer(), &QTimer::timeout);
    QTRY_VERIFY(ticks.count() >= 3); // several refreshes fail meanwhile
    QCOMPARE(latestTotalOfFirst(latest), u("151.5"));
    QCOMPARE(log->model()->lineCount(), alarmsBefore + 1);
    QCOMPARE(messages.texts(), QStringList());
    main->autoRefreshBox()->click();
}

void TestLiveView::settingKeptInClientIni() {
    TestServer server;
    QVERIFY(server.start());
    ClientFixture client(server);
    QVERIFY2(client.ok(), qPrintable(client.error()));
    TCMainForm* main = client.main();
    QVERIFY(!main->autoRefreshBox()->isChecked());
    QCOMPARE(main->refreshTimer()->interval(), 60000);
    main->autoRefreshBox()->click();
    QCOMPARE(Ini_File->readInteger(QStringLiteral("View"), QStringLiteral("AutoRefresh"), -1), 1);
    QCOMPARE(Ini_File->readInteger(QStringLiteral("View"), QStringLiteral("RefreshSeconds"), -1),
             60);
    // The next start reads both: ticked, and the interval an administrator put in the file.
    Ini_File->writeInteger(QStringLiteral("View"), QStringLiteral("RefreshSeconds"), 15);
    TCMainForm next;
    QVERIFY(next.autoRefreshBox()->isChecked());
    QVERIFY(next.refreshTimer()->isActive());
    QCOMPARE(next.refreshTimer()->interval(), 15000);
    next.autoRefreshBox()->click();
    QCOMPARE(Ini_File->readInteger(QStringLiteral("View"), QStringLiteral("AutoRefresh"), -1), 0);
}

QTEST_MAIN(TestLiveView)
#include "tst_liveview.moc"
