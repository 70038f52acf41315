// The map view in a real browser against a stand-in for the online map API (the real one is on
// the internet): the stand-in records every call of the BMap objects and the tests read the
// record back. The main window and its device list come from a real QuellitServer.

#include "app/CMainUnit.h"
#include "platform/browser/EmbeddedBrowser.h"
#include "platform/widgets/TabWorkArea.h"
#include "session/ClientState.h"
#include "tests/map/MapStandIn.h"
#include "tests/support/LoggedInClient.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestServer.h"
#include "views/BaiduUnit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebEngineProfile>

#include <memory>

using quellit::EmbeddedBrowser;

namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Returns an empty array when the file cannot be opened, so comparisons against a missing file
// fail instead of crashing.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The page as built into the application's resources, which is what the view writes to disk.
QByteArray pageResource() {
    return readFile(QStringLiteral(":/BAIDUMAP/BAIDUMAP"));
}

// Runs the script and spins the event loop for up to ten seconds until the callback fires. On
// timeout it only warns and returns an invalid QVariant, which callers see as an empty string or
// mismatch.
QVariant evaluate(EmbeddedBrowser* browser, const QString& script) {
    QVariant result;
    bool done = false;
    browser->evaluate(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        qWarning("script did not answer: %s", qPrintable(script));
    return result;
}

// Every call the page made of the map API so far, each [name, args...].
QJsonArray apiCalls(EmbeddedBrowser* browser) {
    const QString json =
        evaluate(browser, QStringLiteral("JSON.stringify(window.__bmapCalls || [])")).toString();
    return QJsonDocument::fromJson(json.toUtf8()).array();
}

QJsonArray callsNamed(const QJsonArray& calls, const QString& name) {
    QJsonArray out;
    for (const auto& call : calls)
        if (call.toArray().first().toString() == name)
            out.append(call);
    return out;
}

// Loaded, and the view has checked whether the map API came: its check was queued before ours.
bool waitReady(TBaiduForm* form) {
    if (!QTest::qWaitFor([&] { return form->browser() && form->browser()->pageLoaded(); }, 30000))
        return false;
    evaluate(form->browser(), QStringLiteral("0"));
    return true;
}

// toHtmlEscaped leaves single quotes alone, so they are replaced separately: "'7号" becomes
// "&#39;7号".
QString htmlEscaped(const QString& text) {
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

// The content string the page is expected to pass to InfoWindow: five labelled fields joined by
// <br/>, each value HTML-escaped. The test therefore checks that the page escapes device texts
// before they reach the map API.
QString infoContent(const Tsb& sb) {
    return u("设备地址:") + htmlEscaped(sb.Sb_Address) + u("<br/>设备分类:") +
           htmlEscaped(sb.Sb_Class_Name) + u("<br/>设备名称:") + htmlEscaped(sb.Sb_Name) +
           u("<br/>正向累积:") + htmlEscaped(sb.Zxlj) + u("<br/>反向累积:") + htmlEscaped(sb.Fxlj);
}

// The form in which plain() logs a Point, wrapped in an array so that first() yields the object
// itself.
QJsonArray point(const QString& x, const QString& y) {
    return QJsonArray{QJsonObject{{QStringLiteral("Point"), QJsonArray{x, y}}}};
}

// Texts that break naive script building or HTML: they must arrive as they are, and stay text.
const QString HostileAddress =
    u("北京市\"东城区\"\\路'7号</script><img src=x onerror=\"window.__pwned=1\">");
// Contains a raw newline, backslash and both quote kinds next to script and markup tags.
const QString HostileName = u("</script><script>window.__pwned=2</script>\\\"'\n<b>表</b>");

} // namespace

class TestMap final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void pageResourceBytes();
    void viewWithoutBrowserAndUnwritableFile();
    void markersThroughMainWindow();
    void failingCallKeepsMarkers();
    void offlineNoticeInInterfaceLanguage();

  private:
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<MapStandIn> m_standIn;
};

// The hostile device is inserted before the server starts, with single quotes doubled for the SQL
// literal. Deleting the page file first means no test begins with a leftover file.
void TestMap::initTestCase() {
    m_server = std::make_unique<TestServer>();
    m_server->exec(
        QStringLiteral("INSERT INTO Sb_Tb VALUES (7, 1, '%1', '%2', '116.400', '39.900')")
            .arg(QString(HostileAddress).replace(QLatin1Char('\''), QStringLiteral("''")),
                 QString(HostileName).replace(QLatin1Char('\''), QStringLiteral("''"))));
    QVERIFY(m_server->start());
    m_standIn = std::make_unique<MapStandIn>(QWebEngineProfile::defaultProfile());
    QFile::remove(TBaiduForm::pageFilePath());
}

void TestMap::cleanupTestCase() {
    m_standIn.reset();
    m_server.reset();
}

void TestMap::cleanup() {
    m_standIn->setOnline(true);
    ResetClientState();
}

// Besides the BOM, the counts prove every \n is preceded by \r and every \r is followed by \n, so
// line ends are CRLF only. The final check requires the map script to come after the closing html
// tag.
void TestMap::pageResourceBytes() {
    const QByteArray page = pageResource();
    QVERIFY(page.startsWith("\xEF\xBB\xBF<!DOCTYPE html>\r\n"));
    QVERIFY(page.endsWith("\r\n"));
    QCOMPARE(page.count('\n'), page.count("\r\n"));
    QCOMPARE(page.count('\r'), page.count("\r\n"));
    const char* fixed[] = {
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />",
        "<meta name=\"viewport\" content=\"initial-scale=1.0, user-scalable=no\" />",
        "body, html, #allmap {width: 100%; height: 100%; overflow: hidden; margin: 0; "
        "font-family: \"微软雅黑\";}",
        "src=\"https://api.map.baidu.com/api?v=2.0&ak=Hq3Tz8Rk2Mv6Nw4Pd9Xs1Lb7Gc5Jf0Ye\"",
        "<title>地图展示</title>\r\n</head>\r\n<body>\r\n\t<div id=\"allmap\"></div>\r\n</body>",
        "function setcenter(areaname) {\r\n\t\tmap.centerAndZoom(areaname, 10);",
        "function biaozhu(x, y, s1, s2, s3, s4, s5) {",
        "title: \"设备信息\"",
    };
    for (const char* text : fixed)
        QVERIFY2(page.contains(text), text);
    QVERIFY(page.indexOf("</html>") <
            page.indexOf("<script type=\"text/javascript\">\r\n\tvar map"));
}

// Constructing a TBaiduForm writes the page over the stale file, and destroying it deletes the
// file, as the check after the block shows.
void TestMap::viewWithoutBrowserAndUnwritableFile() {
    MessageRecorder messages;
    // Start-up's hidden instance: the page is written over an old file, but no browser is
    // started for it.
    {
        QFile stale(TBaiduForm::pageFilePath());
        QVERIFY(stale.open(QIODevice::WriteOnly) &&
                stale.write("stale page, longer than none") > 0);
        stale.close();
        TBaiduForm hidden;
        QCOMPARE(readFile(TBaiduForm::pageFilePath()), pageResource());
        QVERIFY(!hidden.browser());
        hidden.btn1Click();
        QCOMPARE(messages.texts(), QStringList{u("地图页面尚未加载完成，请稍后再试。")});
    }
    QVERIFY(!QFile::exists(TBaiduForm::pageFilePath()));

    // A directory in the file's place: the error is shown and the view opens without a map.
    messages.clear();
    // A directory at the file's path makes writing the page fail.
    QVERIFY(QDir().mkpath(TBaiduForm::pageFilePath()));
    {
        TBaiduForm form;
        QCOMPARE(messages.messages().size(), 1);
        QVERIFY2(messages.texts().first().startsWith(u("无法写入地图页面文件")),
                 qPrintable(messages.texts().first()));
        form.resize(400, 300);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::qWait(300);
        // A browser exists in this case, but its page never loads.
        QVERIFY(!form.browser()->pageLoaded());
    }
    // Removes the directory so later tests can write the file again.
    QVERIFY(QDir().rmdir(TBaiduForm::pageFilePath()));
}

void TestMap::markersThroughMainWindow() {
    MessageRecorder messages;
    LoggedInClient client(*m_server);
    QVERIFY(client.ok());
    QVERIFY(client.showMain());
    // Six devices come from the server's list, including the hostile row added in initTestCase.
    QCOMPARE(Sb_List.size(), std::size_t(6));
    QCOMPARE(Cur_City, u("北京"));

    auto* mapButton = client.main()->findChild<QAbstractButton*>(QStringLiteral("btn19"));
    auto* area = client.main()->workArea();
    // Returns null when no tab carries the map caption, which makes QVERIFY(form) fail cleanly.
    auto openMap = [&]() -> TBaiduForm* {
        mapButton->click();
        const int index = area->findCaption(u("地图展示"));
        return index < 0 ? nullptr : qobject_cast<TBaiduForm*>(area->viewAt(index));
    };

    TBaiduForm* form = openMap();
    QVERIFY(form);
    QCOMPARE(readFile(TBaiduForm::pageFilePath()), pageResource());
    QVERIFY(waitReady(form));
    EmbeddedBrowser* browser = form->browser();
    QCOMPARE(browser->objectName(), QStringLiteral("wb1"));

    // The page's start-up calls, in order; later checks skip this prefix by its size.
    const QJsonArray setup = apiCalls(browser);
    const QJsonArray expectedSetup = QJsonDocument::fromJson(u(R"([
        ["Map", "allmap"], ["Point", 116.404, 39.915],
        ["centerAndZoom", {"Point": [116.404, 39.915]}, 11],
        ["addControl", {"MapTypeControl": {"mapTypes": ["BMAP_NORMAL_MAP", "BMAP_HYBRID_MAP"]}}],
        ["addControl", {"NavigationControl": null}],
        ["setCurrentCity", "北京"], ["enableScrollWheelZoom", true],
        ["setMapStyle", {"style": "dark"}]])")
                                                                 .toUtf8())
                                         .array();
    QCOMPARE(setup, expectedSetup);

    auto* btn1 = form->findChild<QAbstractButton*>(QStringLiteral("btn1"));
    // The button is a 34 px strip along the bottom while the browser fills the whole form, so the
    // button lies over the map.
    QCOMPARE(btn1->geometry(), QRect(0, form->height() - 34, form->width(), 34));
    QCOMPARE(browser->geometry(), form->rect());

    // One marker per device, in the list's order, each call after the previous one returned.
    const int devices = int(Sb_List.size());
    btn1->click();
    // Waits until one Marker has been logged per device.
    QTRY_COMPARE_WITH_TIMEOUT(callsNamed(apiCalls(browser), QStringLiteral("Marker")).size(),
                              devices, 10000);
    QJsonArray placed = apiCalls(browser);
    // After dropping the start-up calls come one city centring at zoom 10 and then six calls per
    // device. With 6 devices that is 37 calls, and device 2's calls sit at indices 13 to 18.
    placed = QJsonArray::fromVariantList(placed.toVariantList().mid(expectedSetup.size()));
    QCOMPARE(placed.first(), (QJsonArray{QStringLiteral("centerAndZoom"), u("北京"), 10}));
    QCOMPARE(placed.size(), 1 + 6 * devices);
    for (int i = 0; i < devices; ++i) {
        const Tsb& sb = Sb_List[std::size_t(i)];
        // p.first() is the logged Point object, which the page passes to centerAndZoom at zoom 15.
        const QJsonArray p = point(sb.p_x, sb.p_y);
        const QJsonArray expected{
            QJsonArray{QStringLiteral("Point"), sb.p_x, sb.p_y},
            QJsonArray{QStringLiteral("centerAndZoom"), p.first(), 15},
            QJsonArray{QStringLiteral("Marker"), sb.p_x, sb.p_y},
            QJsonArray{QStringLiteral("addOverlay"),
                       QJsonObject{{QStringLiteral("Marker"), QJsonArray{sb.p_x, sb.p_y}}}},
            QJsonArray{QStringLiteral("InfoWindow"), infoContent(sb),
                       QJsonObject{{QStringLiteral("width"), 200},
                                   {QStringLiteral("height"), 130},
                                   {QStringLiteral("title"), u("设备信息")}}},
            QJsonArray{QStringLiteral("addEventListener"), QStringLiteral("click")},
        };
        for (int k = 0; k < expected.size(); ++k)
            QCOMPARE(placed.at(1 + 6 * i + k), expected.at(k));
    }
    QCOMPARE(Sb_List.front().Sb_Name, u("一号表"));
    QCOMPARE(Sb_List.front().Zxlj, QStringLiteral("140"));

    // The hostile device's texts arrive unchanged and stay text in its information window.
    int hostile = -1;
    for (int i = 0; i < devices; ++i)
        if (Sb_List[std::size_t(i)].Sb_Name == HostileName)
            hostile = i;
    QVERIFY(hostile >= 0);
    // Clicking the hostile marker opens the information box. textContent returns text, so escaped
    // markup shows as its literal characters, and an undefined __pwned means no injected script or
    // handler ran.
    evaluate(browser, QStringLiteral("__bmapClick(%1)").arg(hostile));
    const QString shown =
        evaluate(browser, QStringLiteral("document.getElementById('standin-info-content')"
                                         ".textContent"))
            .toString();
    QVERIFY2(shown.contains(u("设备地址:") + HostileAddress), qPrintable(shown));
    QVERIFY2(shown.contains(u("设备名称:") + HostileName), qPrintable(shown));
    QCOMPARE(evaluate(browser, QStringLiteral("typeof window.__pwned")).toString(),
             QStringLiteral("undefined"));

    // A second click adds every marker again.
    btn1->click();
    QTRY_COMPARE_WITH_TIMEOUT(callsNamed(apiCalls(browser), QStringLiteral("Marker")).size(),
                              2 * devices, 10000);
    QVERIFY2(messages.texts().isEmpty(), qPrintable(messages.texts().join(QLatin1Char('\n'))));

    // Closing the tab deletes the file, also while markers are still being placed; the next view
    // writes it again and starts without markers.
    btn1->click();
    QVERIFY(area->closePage(area->findCaption(u("地图展示"))));
    QVERIFY(!QFile::exists(TBaiduForm::pageFilePath()));
    form = openMap();
    QVERIFY(form);
    QCOMPARE(readFile(TBaiduForm::pageFilePath()), pageResource());
    QVERIFY(waitReady(form));
    // The new page logs only the start-up calls, because its window starts with a fresh call log.
    QCOMPARE(apiCalls(form->browser()), expectedSetup);

    // An empty device list centres on the city only.
    Sb_List.clear();
    form->btn1Click();
    QTRY_COMPARE_WITH_TIMEOUT(apiCalls(form->browser()).size(), expectedSetup.size() + 1, 10000);
    QTest::qWait(100);
    QCOMPARE(apiCalls(form->browser()).last(),
             (QJsonArray{QStringLiteral("centerAndZoom"), u("北京"), 10}));
    QCOMPARE(apiCalls(form->browser()).size(), expectedSetup.size() + 1);
    QVERIFY(messages.texts().isEmpty());
}

// The second device's Point throws, so only the first device's six calls are logged. The failure
// reaches the user as one message that quotes the script error.
void TestMap::failingCallKeepsMarkers() {
    MessageRecorder messages;
    Cur_City = u("天津");
    // The stand-in throws on this longitude, as the map API would on a call it cannot take.
    Sb_List = {Tsb{QStringLiteral("1"), u("甲"), u("地址一"), u("一号"), QStringLiteral("117.2"),
                   QStringLiteral("39.1"), QStringLiteral("1"), QStringLiteral("0")},
               Tsb{QStringLiteral("2"), u("甲"), u("地址二"), u("二号"), QStringLiteral("throw"),
                   QStringLiteral("39.2"), QStringLiteral("2"), QStringLiteral("0")},
               Tsb{QStringLiteral("3"), u("甲"), u("地址三"), u("三号"), QStringLiteral("117.3"),
                   QStringLiteral("39.3"), QStringLiteral("3"), QStringLiteral("0")}};
    TBaiduForm form;
    form.resize(640, 480);
    form.show();
    QVERIFY(waitReady(&form));
    form.btn1Click();
    QTRY_COMPARE_WITH_TIMEOUT(messages.messages().size(), 1, 10000);
    QCOMPARE(messages.texts().first(), u("地图脚本调用失败：Error: stand-in: bad longitude"));
    const QJsonArray calls = apiCalls(form.browser());
    QCOMPARE(callsNamed(calls, QStringLiteral("Marker")).size(), 1);
    // Nothing after the failed call.
    QCOMPARE(calls.last().toArray().first().toString(), QStringLiteral("addEventListener"));

    // Closing the view releases its browser; the button then says the page is not there.
    messages.clear();
    // After close() the browser is gone, and btn1Click reports the page as not loaded instead of
    // calling script.
    form.close();
    QVERIFY(!form.browser());
    form.btn1Click();
    QCOMPARE(messages.texts(), QStringList{u("地图页面尚未加载完成，请稍后再试。")});
}

// Logging in with language 1 makes the view use English texts. Counting requests before the form
// exists shows the page did try the API host even though it was blocked.
void TestMap::offlineNoticeInInterfaceLanguage() {
    MessageRecorder messages;
    m_standIn->setOnline(false);
    LoggedInClient client(*m_server, QStringLiteral("operator"), QStringLiteral("secret"), 1);
    QVERIFY(client.ok());
    const int requestsBefore = m_standIn->apiRequests();
    TBaiduForm form;
    form.resize(640, 480);
    form.show();
    QVERIFY(waitReady(&form));
    QVERIFY(m_standIn->apiRequests() > requestsBefore);
    // An extra round trip lets the view's own check of the API finish before the notice is read.
    evaluate(form.browser(), QStringLiteral("0"));
    QTRY_COMPARE_WITH_TIMEOUT(
        evaluate(form.browser(),
                 QStringLiteral("(document.getElementById('offline-notice') || {}).textContent"))
            .toString(),
        QStringLiteral("The online map could not be loaded. Check that this computer can reach "
                       "the internet: device positions need the online map."),
        5000);
    form.btn1Click();
    QCOMPARE(messages.texts(),
             QStringList{QStringLiteral("The online map interface did not load, so devices "
                                        "cannot be placed. Check the network connection.")});
}

// The scheme must be registered and the shared OpenGL attribute set before QApplication is
// created. The Chromium flags turn off GPU use and logging for the test run.
int main(int argc, char** argv) {
    MapStandIn::registerScheme();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-logging");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestMap test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_map.moc"
