// The map view under root with Chromium's sandbox left on: Chromium would end the whole
// program, so the view shows a notice instead of a browser and the client keeps working.

#include "app/CMainUnit.h"
#include "platform/browser/EmbeddedBrowser.h"
#include "platform/widgets/TabWorkArea.h"
#include "tests/support/ClientFixture.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestServer.h"
#include "views/All_Data_Unit.h"
#include "views/BaiduUnit.h"

#include <QPushButton>
#include <QTest>

#include <unistd.h>

class TestMapRoot final : public QObject {
    Q_OBJECT

  private slots:
    void noticeInsteadOfBrowser();
};

void TestMapRoot::noticeInsteadOfBrowser() {
    if (::geteuid() != 0)
        QSKIP("only root meets Chromium's refusal to start without its sandbox");
    // CTest switches the sandbox off for the other suites; an operator's root shell does not.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");

    TestServer server;
    QVERIFY(server.start());
    ClientFixture client(server);
    QVERIFY2(client.ok(), qPrintable(client.error()));
    QVERIFY(client.showMain());
    client.main()->show();
    MessageRecorder messages;

    quellit::TabWorkArea* area = client.main()->workArea();
    client.main()->findChild<QPushButton*>(QStringLiteral("btn19"))->click();
    auto* map = qobject_cast<TBaiduForm*>(area->viewAt(area->currentIndex()));
    QVERIFY(map);
    QVERIFY(QTest::qWaitForWindowExposed(client.main()));
    QVERIFY(!map->browser());
    QVERIFY(map->findChildren<quellit::EmbeddedBrowser*>().isEmpty());
    QVERIFY(map->browserNotice().contains(QStringLiteral("root")));

    // The button says the same instead of waiting for a page that never comes.
    map->findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    QCOMPARE(messages.texts(), QStringList{map->browserNotice()});

    // Everything else goes on: another view opens, and the map's tab closes cleanly.
    client.main()->findChild<QPushButton*>(QStringLiteral("btn21"))->click();
    auto* latest = qobject_cast<TAll_Data_Form*>(area->viewAt(area->currentIndex()));
    QVERIFY(latest);
    QCOMPARE(area->count(), 2);
    QVERIFY(area->closePage(0));
    QCOMPARE(area->count(), 1);
}

QTEST_MAIN(TestMapRoot)
#include "tst_maproot.moc"
