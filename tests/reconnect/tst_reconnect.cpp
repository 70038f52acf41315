// A logged-in client outlives a restart of its server: the next action reconnects, resumes the
// session and shows data; while the server is away the status bar and the views say so, without
// a message box for every attempt.

#include "app/CMainUnit.h"
#include "platform/widgets/GridView.h"
#include "platform/widgets/TabWorkArea.h"
#include "platform/widgets/TableModel.h"
#include "session/SharedObjects.h"
#include "tests/support/ClientFixture.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestServer.h"
#include "views/All_Data_Unit.h"
#include "views/ReadingsModel.h"

#include <QPushButton>
#include <QTest>

namespace {

// Opens a view through its side-bar button, as the operator does; the view on the active tab.
template <typename V> V* openThrough(TCMainForm* main, const char* button) {
    main->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    quellit::TabWorkArea* area = main->workArea();
    return qobject_cast<V*>(area->viewAt(area->currentIndex()));
}

void closeAllTabs(TCMainForm* main) {
    while (main->workArea()->count() > 0)
        main->workArea()->closePage(0);
}

} // namespace

class TestReconnect final : public QObject {
    Q_OBJECT

  private slots:
    void restartBetweenActions_data();
    void restartBetweenActions();
    void unreachableIsShownAndClears();
};

void TestReconnect::restartBetweenActions_data() {
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<int>("lines"); // data lines the view shows on the fixture
    QTest::newRow("latest readings") << QByteArray("btn21") << 4;
    QTest::newRow("all readings") << QByteArray("btn22") << 8;
}

void TestReconnect::restartBetweenActions() {
    QFETCH(QByteArray, button);
    QFETCH(int, lines);
    TestServer server;
    QVERIFY(server.start());
    ClientFixture client(server);
    QVERIFY2(client.ok(), qPrintable(client.error()));
    QVERIFY(client.showMain());
    MessageRecorder messages;

    // An upgrade restarts the server on its port; the client's line is dead afterwards.
    QVERIFY(server.restart());

    auto* view = openThrough<TAll_Data_Form>(client.main(), button.constData());
    QVERIFY(view);
    QCOMPARE(view->model()->lineCount(), lines);
    QCOMPARE(view->grid()->placeholderText(), QString());
    QCOMPARE(client.main()->serverStateText(), QString());
    QCOMPARE(messages.texts(), QStringList());
}

void TestReconnect::unreachableIsShownAndClears() {
    TestServer server;
    QVERIFY(server.start());
    ClientFixture client(server);
    QVERIFY2(client.ok(), qPrintable(client.error()));
    QVERIFY(client.showMain());
    MessageRecorder messages;
    server.stop();

    // Views opened while the server is away say why they are empty, without a message box.
    auto* latest = openThrough<TAll_Data_Form>(client.main(), "btn21");
    QVERIFY(latest);
    QCOMPARE(latest->model()->lineCount(), 0);
    QVERIFY(!latest->grid()->placeholderText().isEmpty());
    QVERIFY(!client.main()->serverStateText().isEmpty());
    auto* all = openThrough<TAll_Data_Form>(client.main(), "btn22");
    QVERIFY(all && all != latest);
    QVERIFY(!all->grid()->placeholderText().isEmpty());
    QCOMPARE(messages.texts(), QStringList());

    // Back on its port: the notice goes without any action of the operator's.
    QVERIFY(server.restart());
    QTRY_VERIFY_WITH_TIMEOUT(client.main()->serverStateText().isEmpty(), 20000);

    closeAllTabs(client.main());
    auto* again = openThrough<TAll_Data_Form>(client.main(), "btn21");
    QVERIFY(again);
    QCOMPARE(again->model()->lineCount(), 4);
    QCOMPARE(again->grid()->placeholderText(), QString());
    QCOMPARE(messages.texts(), QStringList());
}

QTEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
