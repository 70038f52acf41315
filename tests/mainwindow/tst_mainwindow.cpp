// The main window driven as an operator would: real QuellitServer on loopback, real window on the
// offscreen platform. Only the update server is replaced, by a local HTTP listener that counts
// the descriptor requests (the real one lives on the internet).

#include "app/CMainUnit.h"
#include "dialogs/AboutUnit.h"
#include "dialogs/Edit_Pass_Unit.h"
#include "dialogs/ServerSetUnit.h"
#include "platform/widgets/TabWorkArea.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestServer.h"
#include "views/All_Data_Unit.h"
#include "views/BaobiaoUnit.h"
#include "views/BaojUnit.h"
#include "views/Data_Lj_Unit.h"
#include "views/Sb_Data_Unit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QStyle>
#include <QTabBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

using quellit::TabWorkArea;
using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

// Decodes a UTF-8 literal, so the Chinese captions and texts in these tests compare as QString.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Collects every tab caption from left to right, so one QCOMPARE can check the whole tab strip.
QStringList tabCaptions(const TabWorkArea* area) {
    QStringList out;
    for (int i = 0; i < area->count(); ++i)
        out << area->caption(i);
    return out;
}

// The style decides whether the close button sits on the left or the right of a tab, so its hint
// is read before asking for tabButton. The result is null for a tab with no button on that side.
QWidget* closeButtonOf(const TabWorkArea* area, int index) {
    const auto side = QTabBar::ButtonPosition(
        area->style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, area->tabBar()));
    return area->tabBar()->tabButton(index, side);
}

// Stands in for the update server: answers every request with 404 and counts the requests for
// the version descriptor.
class CountingHttpServer final : public QTcpServer {
  public:
    // Counts only requests whose data starts with "GET /update.json ". Every other request gets
    // the same 404 reply but is not counted.
    int descriptorRequests = 0;

    CountingHttpServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Takes every queued connection each time newConnection fires, since several may be
            // pending by then.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    // Each readyRead is treated as a whole request. The reply is written and the
                    // socket is closed after the first read, so any further data on that socket is
                    // not counted.
                    const QByteArray request = socket->readAll();
                    if (request.startsWith("GET /update.json "))
                        ++descriptorRequests;
                    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                                  "Connection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                // Each socket deletes itself once disconnected. Using the socket as context ends
                // this connection together with the socket.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

} // namespace

class TestMainWindow final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tabHostingRule_data();
    void tabHostingRule();
    void tabCaptionFollowsLanguage();
    void closingTabs_data();
    void closingTabs();
    void ampersandCaptions();
    void toggles_data();
    void toggles();
    void clockText_data();
    void clockText();
    void deviceTree_data();
    void deviceTree();
    void rootClickDoesNothing();
    void deviceClickLooksUpAgain();
    void keyboardSelectionOpensNothing();
    void stoppedServerShowsErrorAndKeepsDevice();
    void updateCheckOnlyAtFirstActivation();
    void dialogButtons_data();
    void dialogButtons();

  private:
    // The state a successful login leaves: account and class set, connection closed.
    std::unique_ptr<TCMainForm>
    loggedInWindow(TestServer& server, const QString& account, const QString& password,
                   int language = 0, const std::function<void(TCMainForm*)>& beforeShow = {});
    static void click(TCMainForm* form, const char* button);
    static void clickNode(QTreeWidget* tree, QTreeWidgetItem* node);
    static QTreeWidgetItem* deviceNode(QTreeWidget* tree, const QString& name);

    // m_server lives for the whole run and is shared by the tests that do not change server data.
    // The other members are made or reset per test in init and cleanup.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_iniDir;
    std::unique_ptr<MessageRecorder> m_messages;
    std::unique_ptr<TCMainForm> m_form;
};

// Tests that rename devices, stop the server or need their own data start a private TestServer
// instead of changing this one.
void TestMainWindow::initTestCase() {
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->start());
}

void TestMainWindow::init() {
    // Global client state is reset, and each test gets a fresh temporary directory for Client.ini,
    // so nothing one test writes there reaches the next.
    ResetClientState();
    m_iniDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_iniDir->isValid());
    SetClientIniDirectory(m_iniDir->path());
    m_messages = std::make_unique<MessageRecorder>();
}

void TestMainWindow::cleanup() {
    // The window is destroyed before the recorder and the global reset, so anything it does while
    // closing still lands in this test's recorder and state.
    m_form.reset();
    m_messages.reset();
    ResetClientState();
}

std::unique_ptr<TCMainForm>
TestMainWindow::loggedInWindow(TestServer& server, const QString& account, const QString& password,
                               int language, const std::function<void(TCMainForm*)>& beforeShow) {
    // Truncate leaves only the server and language sections of this login in Client.ini. The file
    // is written before TCMainForm is built, and tabCaptionFollowsLanguage relies on the form
    // taking its language from it.
    QFile ini(QDir(m_iniDir->path()).filePath(QStringLiteral("Client.ini")));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return nullptr;
    ini.write(QStringLiteral("[Server]\nHostName=127.0.0.1\nPort=%1\n[Language]\nId=%2\n")
                  .arg(server.portText())
                  .arg(language)
                  .toUtf8());
    ini.close();

    // The login check runs over the form's own con1. A row gives the class id, user name and
    // password in fields 1 to 3. An empty row means the login was refused, and the helper returns
    // null.
    auto form = std::make_unique<TCMainForm>();
    quellit::MemTable row;
    quellit::selectInto(form->con1, buildStatement(Statement::LoginCheck, {account, password}),
                        row);
    if (row.isEmpty())
        return nullptr;
    Cur_Class_Id = row.field(1);
    Cur_User_Name = row.field(2);
    Cur_User_Pass = row.field(3);
    form->con1->close();

    // beforeShow runs before the first show and activation, so it can change what they use, as
    // updateCheckOnlyAtFirstActivation does with the update URL.
    if (beforeShow)
        beforeShow(form.get());
    form->show();
    // Returns null when the window is never exposed. Every caller checks the pointer with QVERIFY.
    if (!QTest::qWaitForWindowExposed(form.get()))
        return nullptr;
    return form;
}

// A failed QVERIFY2 here returns only from this helper. The test is marked failed, but the caller
// goes on running.
void TestMainWindow::click(TCMainForm* form, const char* button) {
    auto* b = form->findChild<QAbstractButton*>(QString::fromLatin1(button));
    QVERIFY2(b, button);
    QTest::mouseClick(b, Qt::LeftButton);
}

// The tree is scrolled first so that visualItemRect lies inside the viewport. The click is a real
// mouse click at the item's centre, not an emitted itemClicked.
void TestMainWindow::clickNode(QTreeWidget* tree, QTreeWidgetItem* node) {
    QVERIFY(node);
    tree->scrollToItem(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
}

// Looks only at the direct children of the first top-level item. It returns null when there is no
// root or no match, and clickNode's QVERIFY catches that.
QTreeWidgetItem* TestMainWindow::deviceNode(QTreeWidget* tree, const QString& name) {
    QTreeWidgetItem* root = tree->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
        if (root->child(i)->text(0) == name)
            return root->child(i);
    }
    return nullptr;
}

void TestMainWindow::tabHostingRule_data() {
    // Each row gives the buttons clicked in order, the captions expected from left to right, the
    // caption in front, and the All_Data_Flag and Lj_Days globals after the last click. For btn25,
    // btn23, btn25 there are two tabs with the month tab in front, and Lj_Days is 30 even though
    // that tab already existed.
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("allDataFlag");
    QTest::addColumn<int>("ljDays");

    QTest::newRow("same button twice: one tab")
        << QStringList{u("btn21"), u("btn21")} << QStringList{u("最新数据")} << u("最新数据")
        << false << 0;
    QTest::newRow("latest then all: two tabs, all readings")
        << QStringList{u("btn21"), u("btn22")} << QStringList{u("最新数据"), u("所有数据")}
        << u("所有数据") << true << 0;
    QTest::newRow("all, latest, all again: flag set on the existing tab")
        << QStringList{u("btn22"), u("btn21"), u("btn22")}
        << QStringList{u("所有数据"), u("最新数据")} << u("所有数据") << true << 0;
    QTest::newRow("all then latest: flag follows the last click")
        << QStringList{u("btn22"), u("btn21")} << QStringList{u("所有数据"), u("最新数据")}
        << u("最新数据") << false << 0;
    QTest::newRow("cumulative: period set also when the tab exists")
        << QStringList{u("btn25"), u("btn23"), u("btn25")}
        << QStringList{u("月累积数据"), u("日累积数据")} << u("月累积数据") << false << 30;
    QTest::newRow("new tab goes after the others")
        << QStringList{u("btn7"), u("btn24"), u("btn2")}
        << QStringList{u("报警日志"), u("周累积数据"), u("数据报表")} << u("数据报表") << false
        << 7;
}

void TestMainWindow::tabHostingRule() {
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, captions);
    QFETCH(QString, current);
    QFETCH(bool, allDataFlag);
    QFETCH(int, ljDays);

    m_form = loggedInWindow(*m_server, u("operator"), u("secret"));
    QVERIFY(m_form);
    TabWorkArea* area = m_form->workArea();
    // Right after login no tab is open.
    QCOMPARE(area->count(), 0);

    // QPointer makes a view deleted between clicks read as null, so the comparison fails instead
    // of using a dangling pointer.
    QHash<QString, QPointer<QWidget>> firstViews;
    for (const QString& button : clicks) {
        click(m_form.get(), button.toLatin1().constData());
        const QString caption = area->caption(area->currentIndex());
        QWidget* view = area->viewAt(area->currentIndex());
        QVERIFY(view);
        // A second click brings the tab to the front; it does not make a new view.
        if (firstViews.contains(caption))
            QCOMPARE(view, firstViews.value(caption).data());
        else
            firstViews.insert(caption, view);
    }
    QCOMPARE(tabCaptions(area), captions);
    QCOMPARE(area->caption(area->currentIndex()), current);
    QCOMPARE(All_Data_Flag, allDataFlag);
    QCOMPARE(Lj_Days, ljDays);

    // Maps each caption to the class its view must have. The latest and all-readings tabs share
    // TAll_Data_Form, and the three cumulative tabs share TData_Lj_Form.
    const QHash<QString, const QMetaObject*> viewClasses = {
        {u("最新数据"), &TAll_Data_Form::staticMetaObject},
        {u("所有数据"), &TAll_Data_Form::staticMetaObject},
        {u("日累积数据"), &TData_Lj_Form::staticMetaObject},
        {u("周累积数据"), &TData_Lj_Form::staticMetaObject},
        {u("月累积数据"), &TData_Lj_Form::staticMetaObject},
        {u("报警日志"), &TBaojForm::staticMetaObject},
        {u("数据报表"), &TBaobiaoForm::staticMetaObject},
    };
    for (int i = 0; i < area->count(); ++i) {
        QWidget* view = area->viewAt(i);
        QCOMPARE(view->metaObject(), viewClasses.value(area->caption(i)));
        // Views are embedded in the tab area, never top-level windows.
        QVERIFY(!view->isWindow());
    }
}

void TestMainWindow::tabCaptionFollowsLanguage() {
    // Language index 1 in Client.ini. The tab must take the button's translated text rather than
    // the Chinese caption, and the close button's tooltip must be in English.
    m_form = loggedInWindow(*m_server, u("operator"), u("secret"), 1);
    QVERIFY(m_form);
    QCOMPARE(m_form->lm1->currentIndex(), 1);
    auto* button = m_form->findChild<QAbstractButton*>(u("btn22"));
    QVERIFY(button->text() != u("所有数据"));

    click(m_form.get(), "btn22");
    QCOMPARE(tabCaptions(m_form->workArea()), QStringList{button->text()});
    QCOMPARE(m_form->workArea()->closeButton()->toolTip(), u("Close"));
}

void TestMainWindow::closingTabs_data() {
    // Each row gives how many of btn21, btn22 and btn23 to open, which tab to close, the captions
    // left and the current index. Closing tab 1 of three leaves tab 0 current. Closing tab 0 makes
    // the new first tab current. Closing the only tab gives -1.
    QTest::addColumn<int>("opened");
    QTest::addColumn<int>("closing");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<int>("current");

    const QString a = u("最新数据"), b = u("所有数据"), c = u("日累积数据");
    QTest::newRow("first of three: the new first is active") << 3 << 0 << QStringList{b, c} << 0;
    QTest::newRow("middle: the tab before it is active") << 3 << 1 << QStringList{a, c} << 0;
    QTest::newRow("last of three: the tab before it is active") << 3 << 2 << QStringList{a, b} << 1;
    QTest::newRow("the only tab: the area is empty") << 1 << 0 << QStringList{} << -1;
}

void TestMainWindow::closingTabs() {
    QFETCH(int, opened);
    QFETCH(int, closing);
    QFETCH(QStringList, remaining);
    QFETCH(int, current);

    m_form = loggedInWindow(*m_server, u("operator"), u("secret"));
    QVERIFY(m_form);
    TabWorkArea* area = m_form->workArea();
    const char* buttons[] = {"btn21", "btn22", "btn23"};
    for (int i = 0; i < opened; ++i)
        click(m_form.get(), buttons[i]);
    // The close button acts on the active tab, so the tab to close is made current first.
    area->setCurrentIndex(closing);

    // Only the active tab offers a close button.
    for (int i = 0; i < area->count(); ++i)
        QCOMPARE(closeButtonOf(area, i) != nullptr, i == closing);
    QVERIFY(area->closeButton()->isVisible());

    // Kept as a QPointer to prove that closing deletes the view and does not just remove the tab.
    const QPointer<QWidget> view = area->viewAt(closing);
    QTest::mouseClick(area->closeButton(), Qt::LeftButton);

    QVERIFY(view.isNull());
    QCOMPARE(tabCaptions(area), remaining);
    QCOMPARE(area->currentIndex(), current);
    for (int i = 0; i < area->count(); ++i)
        QCOMPARE(closeButtonOf(area, i) != nullptr, i == current);

    // The next click on the closed tab's button makes a fresh tab and view.
    click(m_form.get(), buttons[closing]);
    // The reopened tab goes last. Closing tab 0 of three and clicking btn21 gives 所有数据, 日累积数据,
    // 最新数据.
    QCOMPARE(area->count(), remaining.size() + 1);
    QCOMPARE(area->caption(area->count() - 1), u(closing == 0   ? "最新数据"
                                                 : closing == 1 ? "所有数据"
                                                                : "日累积数据"));
}

void TestMainWindow::ampersandCaptions() {
    // Device names are the server's text: an '&' is a character, not a mnemonic marker.
    TabWorkArea area;
    area.addPage(u("A&B"));
    area.addPage(u("AB"));
    QCOMPARE(area.findCaption(u("A&B")), 0);
    QCOMPARE(area.findCaption(u("AB")), 1);
    // findCaption matches the caption as given, with a single '&'. tabText holds the '&' doubled
    // so the tab bar shows it literally.
    QCOMPARE(area.findCaption(u("A&&B")), -1);
    QCOMPARE(area.tabText(0), u("A&&B"));
}

void TestMainWindow::toggles_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("shownCaption");
    QTest::addColumn<QString>("hiddenCaption");

    // Each row gives the toggle, the widget it shows and hides, and the toggle's text in the shown
    // and hidden states. The panel headers keep the same caption in both states.
    QTest::newRow("toolbar strip") << u("btn17") << u("pnl1") << u("˄") << u("˅");
    QTest::newRow("side bar") << u("btn18") << u("ctgrypnlgrp1") << u(">") << u("<");
    QTest::newRow("device panel") << u("ctgrypnl1Header") << u("ctgrypnl1Body") << u("设备管理")
                                  << u("设备管理");
    QTest::newRow("location panel")
        << u("ctgrypnl2Header") << u("ctgrypnl2Body") << u("物理位置") << u("物理位置");
    QTest::newRow("data panel") << u("ctgrypnl3Header") << u("ctgrypnl3Body") << u("数据管理")
                                << u("数据管理");
}

void TestMainWindow::toggles() {
    QFETCH(QString, button);
    QFETCH(QString, target);
    QFETCH(QString, shownCaption);
    QFETCH(QString, hiddenCaption);

    m_form = loggedInWindow(*m_server, u("operator"), u("secret"));
    QVERIFY(m_form);
    auto* toggle = m_form->findChild<QAbstractButton*>(button);
    auto* panel = m_form->findChild<QWidget*>(target);
    QVERIFY(toggle && panel);
    QVERIFY(panel->isVisible());
    QCOMPARE(toggle->text(), shownCaption);

    click(m_form.get(), button.toLatin1().constData());
    QVERIFY(!panel->isVisible());
    QCOMPARE(toggle->text(), hiddenCaption);

    // A language switch re-translates the form; the caption must still tell the state.
    QEvent languageChange(QEvent::LanguageChange);
    // A bare LanguageChange re-runs the form's translation. The toggle must then still show the
    // hidden state, not the caption it had at start.
    QApplication::sendEvent(m_form.get(), &languageChange);
    QCOMPARE(toggle->text(), hiddenCaption);

    click(m_form.get(), button.toLatin1().constData());
    QVERIFY(panel->isVisible());
    QCOMPARE(toggle->text(), shownCaption);
}

void TestMainWindow::clockText_data() {
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("text");

    // ClockText writes year, month and day followed by 年, 月 and 日. Every field below the year is
    // padded to two digits, and hours use a 24-hour clock.
    QTest::newRow("morning, leading zeros")
        << QDateTime(QDate(2017, 1, 9), QTime(8, 5, 3)) << u("2017年01月09日 08:05:03");
    QTest::newRow("evening, 24-hour clock")
        << QDateTime(QDate(2016, 12, 31), QTime(23, 59, 59)) << u("2016年12月31日 23:59:59");
    QTest::newRow("midnight") << QDateTime(QDate(2020, 2, 29), QTime(0, 0, 0))
                              << u("2020年02月29日 00:00:00");
}

void TestMainWindow::clockText() {
    QFETCH(QDateTime, moment);
    QFETCH(QString, text);
    // ClockText is static, so no window or server is needed.
    QCOMPARE(TCMainForm::ClockText(moment), text);
}

void TestMainWindow::deviceTree_data() {
    // Each row gives the login, the devices in server order, and the forward and reverse totals
    // expected for each device. The strings are empty for a device without readings.
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("devices"); // in the order the server lists them
    QTest::addColumn<QStringList>("zxlj");
    QTest::addColumn<QStringList>("fxlj");

    QTest::newRow("devices A, B, C; C without readings")
        << u("tree") << u("tree-pass") << QStringList{u("A"), u("B"), u("C")}
        << QStringList{u("150.5"), u("20"), QString()} << QStringList{u("3.25"), u("0"), QString()};
    QTest::newRow("class without devices")
        << u("lonely") << u("lonely-pass") << QStringList{} << QStringList{} << QStringList{};
}

void TestMainWindow::deviceTree() {
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QStringList, devices);
    QFETCH(QStringList, zxlj);
    QFETCH(QStringList, fxlj);

    // A fixture of its own, so the expected order and totals are plain to see.
    TestServer server(false);
    // Class 1 has devices 11, 12 and 13 named A, B and C. Class 2 has no devices. The users added
    // below belong to class 1 and class 2.
    server.exec(u("insert into Sb_Class_Tb values (1, '河西水厂', '兰州')"));
    server.exec(u("insert into Sb_Class_Tb values (2, '空分类', '西宁')"));
    server.exec(u("insert into Sb_Tb values (11, 1, '一号井', 'A', '103.8', '36.1')"));
    server.exec(u("insert into Sb_Tb values (12, 1, '二号井', 'B', '103.9', '36.0')"));
    server.exec(u("insert into Sb_Tb values (13, 1, '三号井', 'C', '104.0', '35.9')"));
    const QString reading =
        u("insert into Sb_Data_Tb (Sb_Id, Zx_Lj, Fx_Lj, Z_Lj, F_Lj, Sb_Data_Time) "
          "values (%1, %2, %3, 0, 0, '%4')");
    // Device 11 has two readings, and the totals must come from its later one (150.5 and 3.25).
    // Device 12 has one reading, and device 13 has none.
    server.exec(reading.arg(11).arg(100).arg(1).arg(u("2017-01-08 08:00:00")));
    server.exec(reading.arg(12).arg(20).arg(0).arg(u("2017-01-08 09:00:00")));
    server.exec(reading.arg(11).arg(u("150.5")).arg(u("3.25")).arg(u("2017-01-09 08:00:00")));
    server.addUser(u("1"), u("tree"), u("tree-pass"));
    server.addUser(u("2"), u("lonely"), u("lonely-pass"));
    QVERIFY(server.start());

    m_form = loggedInWindow(server, account, password);
    QVERIFY(m_form);
    const bool withDevices = !devices.isEmpty();
    // Status panels 1, 3 and 5 show the account, the class name and the class location. Panel 9
    // shows the version.
    QCOMPARE(m_form->statusPanelText(1), account);
    QCOMPARE(m_form->statusPanelText(3), withDevices ? u("河西水厂") : u("空分类"));
    QCOMPARE(m_form->statusPanelText(5), withDevices ? u("兰州") : u("西宁"));
    QCOMPARE(m_form->statusPanelText(9), u("1.0.0.0"));

    auto* tree = m_form->findChild<QTreeWidget*>(u("tv1"));
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QCOMPARE(root->text(0), Cur_Class_Name);
    QStringList shown;
    for (int i = 0; i < root->childCount(); ++i)
        shown << root->child(i)->text(0);
    // The tree lists devices in the reverse of the server order, while Sb_List keeps the server
    // order.
    QStringList reversed(devices.crbegin(), devices.crend());
    QCOMPARE(shown, reversed);

    QCOMPARE(qsizetype(Sb_List.size()), devices.size());
    for (qsizetype i = 0; i < devices.size(); ++i) {
        const Tsb& sb = Sb_List.at(std::size_t(i));
        QCOMPARE(sb.Sb_Name, devices.at(i));
        QCOMPARE(sb.Sb_Class_Name, Cur_Class_Name);
        QCOMPARE(sb.Zxlj, zxlj.at(i));
        QCOMPARE(sb.Fxlj, fxlj.at(i));
    }
    if (withDevices) {
        // The first device in Sb_List also carries the address and coordinates stored for id 11.
        const Tsb& a = Sb_List.front();
        QCOMPARE(a.Sb_Id, u("11"));
        QCOMPARE(a.Sb_Address, u("一号井"));
        QCOMPARE(a.p_x, u("103.8"));
        QCOMPARE(a.p_y, u("36.1"));
    }
    QVERIFY(m_messages->messages().isEmpty());
}

void TestMainWindow::rootClickDoesNothing() {
    m_form = loggedInWindow(*m_server, u("operator"), u("secret"));
    QVERIFY(m_form);
    auto* tree = m_form->findChild<QTreeWidget*>(u("tv1"));
    // A sentinel value: any device lookup would overwrite Cur_Sb_Id, as the empty result in
    // deviceClickLooksUpAgain shows.
    Cur_Sb_Id = u("untouched");

    clickNode(tree, tree->topLevelItem(0));
    QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
    QCOMPARE(m_form->workArea()->count(), 0);
    QCOMPARE(Cur_Sb_Id, u("untouched"));
    QVERIFY(m_messages->messages().isEmpty());
}

void TestMainWindow::deviceClickLooksUpAgain() {
    // Renames a device on the server: a server of its own.
    TestServer server;
    QVERIFY(server.start());
    m_form = loggedInWindow(server, u("operator"), u("secret"));
    QVERIFY(m_form);
    auto* tree = m_form->findChild<QTreeWidget*>(u("tv1"));
    TabWorkArea* area = m_form->workArea();
    QVERIFY(!Sb_List.empty());
    // A copy, so the name and id from login stay at hand after the rename below.
    const Tsb device = Sb_List.front();

    clickNode(tree, deviceNode(tree, device.Sb_Name));
    QCOMPARE(tabCaptions(area), QStringList{device.Sb_Name});
    QCOMPARE(Cur_Sb_Id, device.Sb_Id);
    const QPointer<QWidget> view = area->viewAt(0);
    QVERIFY(qobject_cast<TSb_Data_Form*>(view.data()));

    // A view button in between, so the second click has a tab to bring back.
    click(m_form.get(), "btn21");
    // The latest-data tab is now in front at index 1, so the second device click has to bring tab
    // 0 back.
    QCOMPARE(area->currentIndex(), 1);

    // The tree still shows the old name. The second click finds the existing tab by that name and
    // reuses its view, but the new lookup by name on the server finds no device.
    server.exec(u("update Sb_Tb set Sb_Name = 'renamed' where Sb_Id = %1").arg(device.Sb_Id));
    clickNode(tree, deviceNode(tree, device.Sb_Name));
    QCOMPARE(area->count(), 2);
    QCOMPARE(area->currentIndex(), 0);
    QCOMPARE(area->viewAt(0), view.data());
    QCOMPARE(Cur_Sb_Id, QString()); // the lookup went out again and found nothing
    QVERIFY(m_messages->messages().isEmpty());
}

void TestMainWindow::keyboardSelectionOpensNothing() {
    m_form = loggedInWindow(*m_server, u("operator"), u("secret"));
    QVERIFY(m_form);
    auto* tree = m_form->findChild<QTreeWidget*>(u("tv1"));
    tree->setFocus();
    tree->setCurrentItem(tree->topLevelItem(0));
    Cur_Sb_Id = u("untouched");

    QVERIFY(!tree->topLevelItem(0)->isExpanded()); // the operator opens the class
    // Right expands the class, Down moves onto devices, and Return is pressed on one. None of this
    // may open a tab or set Cur_Sb_Id.
    QTest::keyClick(tree, Qt::Key_Right);
    QVERIFY(tree->topLevelItem(0)->isExpanded());
    QTest::keyClick(tree, Qt::Key_Down);
    QVERIFY(tree->currentItem() != tree->topLevelItem(0));
    QTest::keyClick(tree, Qt::Key_Down);
    QTest::keyClick(tree, Qt::Key_Return);
    QCOMPARE(m_form->workArea()->count(), 0);
    QCOMPARE(Cur_Sb_Id, u("untouched"));
}

void TestMainWindow::stoppedServerShowsErrorAndKeepsDevice() {
    TestServer server;
    QVERIFY(server.start());
    m_form = loggedInWindow(server, u("operator"), u("secret"));
    QVERIFY(m_form);
    auto* tree = m_form->findChild<QTreeWidget*>(u("tv1"));
    QTreeWidgetItem* node = tree->topLevelItem(0)->child(0);
    QVERIFY(node);

    // The server stops after login, so the device click's lookup fails. Exactly one critical
    // message box appears, Cur_Sb_Id keeps its value and no tab opens.
    server.stop();
    Cur_Sb_Id = u("before");
    clickNode(tree, node);

    QCOMPARE(m_messages->messages().size(), 1);
    QCOMPARE(m_messages->messages().front().icon, QMessageBox::Critical);
    QVERIFY(!m_messages->messages().front().text.isEmpty());
    QCOMPARE(Cur_Sb_Id, u("before"));
    QCOMPARE(m_form->workArea()->count(), 0);
}

void TestMainWindow::updateCheckOnlyAtFirstActivation() {
    CountingHttpServer updates;
    // The listener takes a free local port, which then goes into the update URL.
    QVERIFY(updates.listen(QHostAddress::LocalHost));

    m_form = loggedInWindow(*m_server, u("operator"), u("secret"), 0, [&](TCMainForm* form) {
        // First_Activate and a valid default URL must already be in place before the first show;
        // only the URL is redirected to the listener.
        QVERIFY(form->atpgrdr1->InfoFileURL.isValid());
        QVERIFY(First_Activate);
        form->atpgrdr1->InfoFileURL =
            QUrl(u("http://127.0.0.1:%1/update.json").arg(updates.serverPort()));
    });
    QVERIFY(m_form);

    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    // QTRY is used because the request goes out asynchronously after activation. First_Activate is
    // cleared by then.
    QTRY_COMPARE(updates.descriptorRequests, 1);
    QVERIFY(!First_Activate);
    // Waiting for the first check to finish keeps the busy() check below from seeing that check
    // instead of a new one.
    QTRY_VERIFY(!m_form->atpgrdr1->busy());

    // Another window takes the focus and gives it back.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    // A check starts at once when it starts at all.
    QVERIFY(!m_form->atpgrdr1->busy());
    // Reactivation sent no second descriptor request.
    QCOMPARE(updates.descriptorRequests, 1);
    QVERIFY(m_messages->messages().isEmpty());
}

void TestMainWindow::dialogButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<const QMetaObject*>("dialogClass");

    QTest::newRow("system settings") << u("btn1") << &TServerSetForm::staticMetaObject;
    QTest::newRow("change password") << u("btn4") << &TEdit_Pass_Form::staticMetaObject;
    QTest::newRow("about us") << u("btn15") << &TAboutForm::staticMetaObject;
}

void TestMainWindow::dialogButtons() {
    QFETCH(QString, button);
    QFETCH(const QMetaObject*, dialogClass);

    m_form = loggedInWindow(*m_server, u("operator"), u("secret"));
    QVERIFY(m_form);

    // Each record keeps a pointer to the dialog and its geometry while it was modal.
    struct Seen {
        QPointer<QDialog> dialog;
        QRect geometry;
    };
    QList<Seen> seen;
    QTimer closer;
    closer.setInterval(20);
    // The clicks block inside the modal dialog, so this timer polls every 20 ms for the active
    // modal widget and rejects it only if it has the expected class, which lets each click return.
    connect(&closer, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->metaObject() == dialogClass) {
            seen << Seen{dialog, dialog->geometry()};
            dialog->reject();
        }
    });
    closer.start();
    click(m_form.get(), button.toLatin1().constData());
    click(m_form.get(), button.toLatin1().constData());
    closer.stop();

    // A new modal instance per click, owned and kept by the main window.
    QCOMPARE(seen.size(), 2);
    // Two distinct objects: each click makes a new dialog.
    QVERIFY(seen[0].dialog != seen[1].dialog);
    for (const Seen& s : seen) {
        QVERIFY(!s.dialog.isNull());
        // After reject, each dialog still exists, parented to the main window and hidden.
        QCOMPARE(s.dialog->parent(), m_form.get());
        QVERIFY(!s.dialog->isVisible());
    }
    QCOMPARE(m_form->workArea()->count(), 0);

    // The size, position and text checks below apply only to the About dialog.
    if (dialogClass != &TAboutForm::staticMetaObject)
        return;
    const QDialog* about = seen[0].dialog;
    QCOMPARE(about->windowTitle(), u("关于我们"));
    // Equal minimum and maximum sizes fix the dialog at 403 by 204.
    QCOMPARE(about->minimumSize(), QSize(403, 204));
    QCOMPARE(about->maximumSize(), QSize(403, 204));
    QCOMPARE(seen[0].geometry.size(), QSize(403, 204));
    // The dialog is centred on the main window, allowing a combined offset of 4 pixels.
    const QPoint offset = seen[0].geometry.center() - m_form->geometry().center();
    QVERIFY2(offset.manhattanLength() <= 4,
             qPrintable(u("off centre by %1,%2").arg(offset.x()).arg(offset.y())));
    auto* label = about->findChild<QLabel*>(u("lbl_about"));
    QVERIFY(label && label->wordWrap());
    QCOMPARE(label->geometry(), QRect(8, 8, 387, 188));
    for (const char* line : {"电话：", "传真：", "邮箱：", "邮编：", "地址："})
        QVERIFY2(label->text().contains(u(line)), line);
    // The version ends the text, and the text still fits the label.
    QVERIFY2(label->text().endsWith(u("版本：") + QStringLiteral(QUELLIT_VERSION)),
             qPrintable(label->text()));
    // heightForWidth at the label's width must not exceed its height, so the wrapped text, version
    // included, is not clipped.
    QVERIFY(label->heightForWidth(label->width()) <= label->height());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
