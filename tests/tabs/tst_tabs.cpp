// The main window's work area as an operator meets it: views found by their kind whatever the
// language, a language switch that reaches every open tab at once, cumulative tabs that keep
// the period kind they were opened for, and a window that fits a 1024 x 768 screen.

#include "app/CMainUnit.h"
#include "dialogs/ServerSetUnit.h"
#include "platform/core/LanguageManager.h"
#include "platform/widgets/GridView.h"
#include "platform/widgets/TabWorkArea.h"
#include "platform/widgets/TableModel.h"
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

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>

namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QAbstractButton* button(TCMainForm* main, const char* name) {
    return main->findChild<QAbstractButton*>(QString::fromLatin1(name));
}

QStringList captions(const quellit::TabWorkArea* area) {
    QStringList out;
    for (int i = 0; i < area->count(); ++i)
        out << area->caption(i);
    return out;
}

// The language chosen in the settings dialog, as the operator does it.
void chooseLanguage(const char* radio) {
    TServerSetForm settings;
    settings.findChild<QRadioButton*>(QString::fromLatin1(radio))->click();
}

} // namespace

class TestTabs final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void languageSwitchWithThreeTabs();
    void cumulativeTabsKeepTheirKind_data();
    void cumulativeTabsKeepTheirKind();
    void fitsA1024Screen_data();
    void fitsA1024Screen();

  private:
    std::unique_ptr<TestServer> m_server;
};

void TestTabs::initTestCase() {
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->start());
}

void TestTabs::cleanup() {
    // Each test starts in Chinese, the designed language.
    if (Shared().lm1)
        Shared().lm1->setCurrentIndex(0);
}

void TestTabs::languageSwitchWithThreeTabs() {
    ClientFixture client(*m_server);
    QVERIFY2(client.ok(), qPrintable(client.error()));
    QVERIFY(client.showMain());
    MessageRecorder messages;
    TCMainForm* main = client.main();
    quellit::TabWorkArea* area = main->workArea();
    button(main, "btn21")->click();
    button(main, "btn7")->click();
    button(main, "btn23")->click();
    QCOMPARE(captions(area), (QStringList{u("最新数据"), u("报警日志"), u("日累积数据")}));
    auto* latest = qobject_cast<TAll_Data_Form*>(area->viewAt(0));
    auto* alarms = qobject_cast<TBaojForm*>(area->viewAt(1));
    QVERIFY(latest && alarms);

    chooseLanguage("rb_English");
    // At once, without opening anything: the captions of the tabs and of what they show.
    QCOMPARE(captions(area),
             (QStringList{button(main, "btn21")->text(), button(main, "btn7")->text(),
                          button(main, "btn23")->text()}));
    QCOMPARE(captions(area).constFirst(), QStringLiteral("Latest data"));
    // The clock too, not only at its next tick.
    QVERIFY2(!main->statusPanelText(7).contains(u("年")), qPrintable(main->statusPanelText(7)));
    QCOMPARE(latest->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Device name"));
    QCOMPARE(alarms->list()->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Device name"));

    // Each button finds its own tab again: no copy in the new language.
    for (const char* name : {"btn21", "btn7", "btn23"}) {
        button(main, name)->click();
        QCOMPARE(area->count(), 3);
        QCOMPARE(area->caption(area->currentIndex()), button(main, name)->text());
    }
    QCOMPARE(area->viewAt(0), latest);

    chooseLanguage("rb_Chines");
    QCOMPARE(captions(area), (QStringList{u("最新数据"), u("报警日志"), u("日累积数据")}));
    button(main, "btn7")->click();
    QCOMPARE(area->count(), 3);
    QCOMPARE(messages.texts(), QStringList());
}

void TestTabs::cumulativeTabsKeepTheirKind_data() {
    QTest::addColumn<QByteArray>("tab"); // the button whose tab is queried
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("daysBack"); // where its start date stands when opened
    QTest::addColumn<QStringList>("periods");
    QTest::newRow("daily") << QByteArray("btn23") << 1 << 7
                           << QStringList{u("2026-11-01"), u("2026-11-02"), u("2026-11-03")};
    QTest::newRow("weekly") << QByteArray("btn24") << 7 << 30
                            << QStringList{u("2026-11-01---2026-11-03")};
    QTest::newRow("monthly") << QByteArray("btn25") << 30 << 365
                             << QStringList{u("2026-11-01---2026-11-03")};
}

void TestTabs::cumulativeTabsKeepTheirKind() {
    QFETCH(QByteArray, tab);
    QFETCH(int, kind);
    QFETCH(int, daysBack);
    QFETCH(QStringList, periods);
    ClientFixture client(*m_server);
    QVERIFY2(client.ok(), qPrintable(client.error()));
    QVERIFY(client.showMain());
    MessageRecorder messages;
    TCMainForm* main = client.main();
    quellit::TabWorkArea* area = main->workArea();
    // All three open; the one asked about is chosen by its tab header afterwards, so whatever
    // button was pressed last does not decide its kind.
    for (const char* name : {"btn23", "btn24", "btn25"})
        button(main, name)->click();
    const int index = area->findKind(QString::fromLatin1(tab));
    QVERIFY(index >= 0);
    area->setCurrentIndex(index);
    auto* view = qobject_cast<TData_Lj_Form*>(area->viewAt(index));
    QVERIFY(view);
    QCOMPARE(view->periodKind(), kind);
    auto* dtp1 = view->findChild<QDateEdit*>(QStringLiteral("dtp1"));
    auto* dtp2 = view->findChild<QDateEdit*>(QStringLiteral("dtp2"));
    QCOMPARE(dtp1->date(), QDate::currentDate().addDays(-daysBack));
    QCOMPARE(dtp2->date(), QDate::currentDate());

    auto* cbb1 = view->findChild<QComboBox*>(QStringLiteral("cbb1"));
    cbb1->setCurrentIndex(cbb1->findText(u("一号表")));
    dtp1->setDate(QDate(2026, 11, 1));
    dtp2->setDate(QDate(2026, 11, 3));
    view->findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    QCOMPARE(messages.texts(), QStringList());
    QStringList got;
    const quellit::TableModel* model = view->model();
    for (int r = 0; r + 1 < model->rowCount(); ++r)
        got << model->text(r, 1);
    QCOMPARE(got, periods);
    // The total line closes the grid: 22 + 13 forward, 0.75 + 1 reverse.
    const int last = model->rowCount() - 1;
    QCOMPARE((QStringList{model->text(last, 0), model->text(last, 2), model->text(last, 3)}),
             (QStringList{u("合计"), u("35"), u("1.75")}));

    // The grid takes the height the view leaves it.
    main->resize(1024, 768);
    main->show();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    const QWidget* grid = view->findChild<QWidget*>(QStringLiteral("strngrd1"));
    QVERIFY(QTest::qWaitFor([&] { return grid->height() > view->height() / 2; }));
}

void TestTabs::fitsA1024Screen_data() {
    QTest::addColumn<int>("language");
    QTest::newRow("Chinese") << 0;
    QTest::newRow("English") << 1;
}

void TestTabs::fitsA1024Screen() {
    QFETCH(int, language);
    ClientFixture client(*m_server);
    QVERIFY2(client.ok(), qPrintable(client.error()));
    QVERIFY(client.showMain());
    Shared().lm1->setCurrentIndex(language);
    TCMainForm* main = client.main();
    main->setGeometry(0, 0, 1024, 768);
    main->show();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    // Every status panel shows its whole text.
    for (int i = 0; i < TCMainForm::StatusPanelCount; ++i) {
        auto* panel = main->findChild<QLabel*>(QStringLiteral("stat1Panel%1").arg(i));
        QVERIFY(panel);
        const int needed = panel->fontMetrics().horizontalAdvance(panel->text()) + panel->indent();
        QVERIFY2(panel->contentsRect().width() >= needed,
                 qPrintable(QStringLiteral("panel %1 \"%2\": %3 < %4")
                                .arg(i)
                                .arg(panel->text())
                                .arg(panel->contentsRect().width())
                                .arg(needed)));
    }
    // The device tree takes the height the side bar has, not a fixed 200 pixels.
    const auto* tree = main->findChild<QTreeWidget*>(QStringLiteral("tv1"));
    QVERIFY2(tree->height() > 300, qPrintable(QString::number(tree->height())));
}

QTEST_MAIN(TestTabs)
#include "tst_tabs.moc"
