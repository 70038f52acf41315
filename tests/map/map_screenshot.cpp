// Not a test: the main window after a login with the map tab open, markers placed and the last
// device's information window open (or the offline notice), rendered to a PNG for a person to
// look at. The online map API is the tests' stand-in.

#include "app/CMainUnit.h"
#include "platform/browser/EmbeddedBrowser.h"
#include "platform/widgets/TabWorkArea.h"
#include "session/ClientState.h"
#include "tests/map/MapStandIn.h"
#include "tests/support/LoggedInClient.h"
#include "tests/support/TestServer.h"
#include "views/BaiduUnit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWebEngineProfile>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: map_screenshot <0|1> <online|offline> <width> <height> "
                             "<out.png>\n");
        return 2;
    }
    MapStandIn::registerScheme();
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    const int language = QByteArray(argv[1]).toInt();
    const bool online = QByteArray(argv[2]) == "online";

    MapStandIn standIn(QWebEngineProfile::defaultProfile());
    standIn.setOnline(online);
    TestServer server;
    if (!server.start())
        return 1;
    LoggedInClient client(server, QStringLiteral("operator"), QStringLiteral("secret"), language);
    if (!client.ok())
        return 1;
    client.main()->resize(QByteArray(argv[3]).toInt(), QByteArray(argv[4]).toInt());
    if (!client.showMain())
        return 1;
    client.main()->findChild<QAbstractButton*>(QStringLiteral("btn19"))->click();
    auto* area = client.main()->workArea();
    auto* form = qobject_cast<TBaiduForm*>(area->viewAt(area->currentIndex()));
    if (!form ||
        !QTest::qWaitFor([&] { return form->browser() && form->browser()->pageLoaded(); }, 30000))
        return 1;
    QTest::qWait(500);
    if (online) {
        form->btn1Click();
        QTest::qWait(1000);
        bool done = false;
        form->browser()->evaluate(QStringLiteral("__bmapClick(__bmapMarkers.length - 1)"),
                                  [&](const QVariant&) { done = true; });
        if (!QTest::qWaitFor([&] { return done; }, 5000))
            return 1;
    }
    QTest::qWait(800);
    return client.main()->grab().save(QString::fromLocal8Bit(argv[5])) ? 0 : 1;
}
