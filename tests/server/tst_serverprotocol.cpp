// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "protocol/Statements.h"
#include "tests/server/RpcLine.h"
#include "tests/support/TestServer.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

// The server's wire behaviour, seen by a raw socket client against a real QuellitServer.
class TestServerProtocol final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    // Each name ending in _data fills a table, and QtTest runs the function of the same name once
    // per row, fetching the columns with QFETCH.
    void plainMethods_data();
    void plainMethods();
    void refusedRequests_data();
    void refusedRequests();
    void databaseFailureIsAnErrorNotACrash();
    void textThatIsNotUtf8StaysReadable();
    void sessionRules_data();
    void sessionRules();
    void refusalsNameWhoAskedWhat_data();
    void refusalsNameWhoAskedWhat();
    void answersKeepColumnsAndValueForms();
    void periodSums_data();
    void periodSums();
    void sessionResumesOnAnotherServer();
    void passwordUpdate();
    void pipelinedAndSplitRequests_data();
    void pipelinedAndSplitRequests();
    void requestsReadTheSameHoweverWritten_data();
    void requestsReadTheSameHoweverWritten();
    void idsComeBackExactly_data();
    void idsComeBackExactly();
    void notificationsGetNoAnswer();
    void overlongLineClosesOnlyThatClient();
    void repeatedFailedLoginsAreSlowedPerName();
    void logLinesCannotBeForged();
    void busyPortGivesOneLineAdvice();
    void listensOnEveryAddressGiven();
    void stopsCleanlyOnTerm();

  private:
    // Shared server started once in initTestCase; tests that alter the database, a password or the
    // process's lifetime start their own TestServer instead, so this one keeps its fixture
    // accounts and tables unchanged.
    std::unique_ptr<TestServer> m_server;
};

// Runs once before any test function. If the server cannot start, QVERIFY fails here and every
// test that relies on m_server is left without a port.
void TestServerProtocol::initTestCase() {
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->start());
}

void TestServerProtocol::plainMethods_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonValue>("param");
    QTest::addColumn<QJsonValue>("result");

    // The text holds a quote and a newline, so the echo also shows that the server's JSON encoding
    // keeps them intact.
    QTest::newRow("echo") << "TServerMethods.EchoString" << QJsonValue("水表 \"1\"\n")
                          << QJsonValue("水表 \"1\"\n");
    // The last character is outside the Basic Multilingual Plane and takes two UTF-16 units, so
    // "ab水𝄞" is four characters but five QChars. Reversing unit by unit would split the surrogate
    // pair; the expected "𝄞水ba" keeps it whole.
    QTest::newRow("reverse keeps characters whole")
        << "TServerMethods.ReverseString" << QJsonValue("ab水𝄞") << QJsonValue("𝄞水ba");
    // Any parameter, here an object, is accepted, and the result must be JSON null rather than a
    // missing member.
    QTest::newRow("module create takes anything")
        << "TServerMethods.DSServerModuleCreate" << QJsonValue(QJsonObject{{"x", 1}})
        << QJsonValue(QJsonValue::Null);
    // An empty token is not an error: the call succeeds with false, just as a forged token does in
    // sessionResumesOnAnotherServer.
    QTest::newRow("resume without a real token")
        << "Session.Resume" << QJsonValue("") << QJsonValue(false);
}

void TestServerProtocol::plainMethods() {
    QFETCH(QString, method);
    QFETCH(QJsonValue, param);
    QFETCH(QJsonValue, result);

    RpcLine client;
    QVERIFY(client.connectTo(m_server->port()));
    const QJsonObject answer = client.call(method, param);
    // Checked before the comparison so that an error answer fails here, rather than by comparing
    // an undefined result.
    QVERIFY(answer.contains("result"));
    QCOMPARE(answer["result"], result);
    QCOMPARE(answer["id"].toInt(), client.id);
}

void TestServerProtocol::refusedRequests_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<int>("code");

    // Builds one compact request line calling Select_Data with id 5 and the statement as its only
    // parameter. A line break from indented JSON would end the request early.
    const auto select = [](const QString& sql) {
        return QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                         {"id", 5},
                                         {"method", "TServerMethods.Select_Data"},
                                         {"params", QJsonArray{sql}}})
            .toJson(QJsonDocument::Compact);
    };
    // The first four codes are the JSON-RPC 2.0 codes for a parse error, an invalid request, an
    // unknown method and invalid params. The codes from -32001 down are the server's own: a
    // statement outside the catalogue, a missing or insufficient session, and a database failure.
    QTest::newRow("malformed JSON") << QByteArray("{\"jsonrpc\":\"2.0\",") << false << -32700;
    QTest::newRow("not an object") << QByteArray("[1,2,3]") << false << -32600;
    QTest::newRow("no method") << QByteArray(R"({"jsonrpc":"2.0","id":1,"params":[]})") << false
                               << -32600;
    // An object is not a valid id, so the request itself is invalid even though its method and
    // params are fine.
    QTest::newRow("object as id")
        << QByteArray(R"({"jsonrpc":"2.0","id":{},"method":"TServerMethods.EchoString",)"
                      R"("params":["x"]})")
        << false << -32600;
    QTest::newRow("unknown method")
        << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"TServerMethods.Drop","params":["x"]})")
        << false << -32601;
    QTest::newRow("no params")
        << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"TServerMethods.Select_Data"})") << false
        << -32602;
    QTest::newRow("number as statement")
        << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"TServerMethods.Select_Data",)"
                      R"("params":[12]})")
        << false << -32602;
    // Select_Data takes exactly one statement, so two strings count as invalid params, even though
    // each alone is a catalogue statement.
    QTest::newRow("two statements")
        << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"TServerMethods.Select_Data",)"
                      R"("params":["Select * from Gg_Tb","Select * from Gg_Tb"]})")
        << false << -32602;
    // Rows with loggedIn true log in first, so the refusal must come from the statement itself.
    // Rows with false either test a statement that needs no session or expect the -32002 that a
    // missing session gives.
    QTest::newRow("foreign SQL") << select(QStringLiteral("Select * from Suser_Tb")) << true
                                 << -32001;
    // Catalogue matching is exact. The lower-case "select" and the single trailing blank both turn
    // a statement that needs no session into one that is not known.
    QTest::newRow("letter case differs")
        << select(QStringLiteral("select * from Gg_Tb")) << false << -32001;
    QTest::newRow("trailing blank")
        << select(QStringLiteral("Select * from Gg_Tb ")) << false << -32001;
    QTest::newRow("second statement appended")
        << select(QStringLiteral("Select * from Sb_Tb where Sb_Class_Id=\"1\"; DELETE FROM Sb_Tb"))
        << true << -32001;
    // Values sit in double quotes, and a quote inside a value must be doubled, as buildStatement
    // does. A bare quote here ends the value early, so the text no longer matches any catalogue
    // form.
    QTest::newRow("value quote not doubled")
        << select(QStringLiteral("Select * from Sb_Tb where Sb_Class_Id=\"1\" or \"1\"=\"1\""))
        << true << -32001;
    // A catalogued update is still refused when sent through Select_Data, so each statement is
    // bound to the method that may run it.
    QTest::newRow("update through Select_Data")
        << select(buildStatement(Statement::PasswordUpdate, {"x", "1", "operator", "secret"}))
        << true << -32001;
    QTest::newRow("class data without session")
        << select(buildStatement(Statement::ClassDevices, {"1"})) << false << -32002;
    QTest::newRow("device reading without session")
        << select(buildStatement(Statement::LatestDeviceReading, {"1"})) << false << -32002;
    // The period statement's form is known, so the dates themselves are rejected as invalid
    // params. Only the dashed YYYY-MM-DD form, as used in periodSums_data, is accepted.
    QTest::newRow("period with regional dates")
        << select(buildStatement(Statement::PeriodSums, {"2026/11/1", "2026/11/2", "一号表"}))
        << true << -32602;
    QTest::newRow("period with dotted year-first dates")
        << select(buildStatement(Statement::PeriodSums, {"2026.11.01", "2026.11.02", "一号表"}))
        << true << -32602;
    // Some back ends end a text at NUL: "operator\0x" must not log in as operator.
    QTest::newRow("NUL in the account name")
        << select(buildStatement(Statement::LoginCheck,
                                 {QString("operator") + QChar(0) + "x", "secret"}))
        << false << -32602;
    QTest::newRow("NUL in a device name")
        << select(buildStatement(Statement::DeviceByName, {QString("一号表") + QChar(0), "1"}))
        << true << -32602;
    // 257 characters is one past the limit, so 256 must still pass; the password row checks the
    // same bound.
    QTest::newRow("account name beyond 256 characters")
        << select(buildStatement(Statement::LoginCheck, {QString(257, 'n'), "secret"})) << false
        << -32602;
    QTest::newRow("password beyond 256 characters")
        << select(buildStatement(Statement::LoginCheck, {"operator", QString(257, 'p')})) << false
        << -32602;
}

// Sends the raw line rather than using call(), so that malformed or hand-built requests reach the
// server exactly as written.
void TestServerProtocol::refusedRequests() {
    QFETCH(QByteArray, line);
    QFETCH(bool, loggedIn);
    QFETCH(int, code);

    RpcLine client;
    QVERIFY(client.connectTo(m_server->port()));
    if (loggedIn)
        QVERIFY(client.login("operator", "secret"));
    client.sendRaw(line + '\n');
    const QJsonObject answer = client.readAnswer();
    QCOMPARE(RpcLine::errorCode(answer), code);
    // A refusal must carry a non-empty message and no result member at all.
    QVERIFY(!answer[QLatin1String("error")][QLatin1String("message")].toString().isEmpty());
    QVERIFY(!answer.contains(QLatin1String("result")));
    // A refusal leaves the connection usable.
    QCOMPARE(client.call("TServerMethods.EchoString", "still here")["result"].toString(),
             QStringLiteral("still here"));
}

// Uses its own server because dropping Gg_Tb would break every later test that reads announcements
// from the shared one.
void TestServerProtocol::databaseFailureIsAnErrorNotACrash() {
    TestServer server;
    QVERIFY(server.start());
    // The table is dropped after start, so the server is already running when the back end first
    // fails on a query.
    server.exec("DROP TABLE Gg_Tb");
    RpcLine client;
    QVERIFY(client.connectTo(server.port()));
    const QJsonObject answer = client.select("Select * from Gg_Tb");
    QCOMPARE(RpcLine::errorCode(answer), -32003);
    // The back end's words stay in the log; the client learns only that the database failed.
    QCOMPARE(answer["error"]["message"].toString(), QStringLiteral("database unavailable"));
    // QTRY_VERIFY polls because the log is written by the server process and may lag behind the
    // answer.
    QTRY_VERIFY(server.logText().contains("Gg_Tb"));
    // The connection must stay usable after a database error, as it does after a refusal.
    QCOMPARE(client.call("TServerMethods.EchoString", "x")["result"].toString(), "x");
}

void TestServerProtocol::textThatIsNotUtf8StaysReadable() {
    TestServer server;
    // Bytes another tool stored: a stray 0xFF, a cut-off three-byte sequence, then a good one.
    server.exec("UPDATE Sb_Tb SET Sb_Name = CAST(X'41FF42E6B0' || X'34E6B0B4' AS TEXT) "
                "WHERE Sb_Id = 3");
    // The row is changed before start, so the server reads the altered bytes from the database as
    // it finds them.
    QVERIFY(server.start());
    RpcLine client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.login("operator", "secret"));
    const QJsonArray rows =
        RpcLine::rows(client.select(buildStatement(Statement::DeviceNameLookup, {"3"})));
    QCOMPARE(rows.size(), 1);
    // Each broken byte sequence becomes U+FFFD while the valid characters around it survive. The
    // answer therefore stays valid UTF-8 JSON instead of failing or dropping the row.
    QCOMPARE(rows[0][0].toString(), QString::fromUtf8("A\uFFFDB\uFFFD\uFFFD4水"));
}

void TestServerProtocol::sessionRules_data() {
    QTest::addColumn<QString>("statement");
    // A code of 0 means the select must succeed; the row checks below then run only for answered
    // statements.
    QTest::addColumn<int>("code");             // 0: answered
    QTest::addColumn<QStringList>("firstRow"); // expected leading cells of row 0, empty: no row

    // The operator account belongs to class 1, so class 1 is its own and class 2 is foreign
    // throughout this table.
    QTest::newRow("own class") << buildStatement(Statement::ClassRecord, {"1"}) << 0
                               << QStringList{"1", "东湖水务", "北京"};
    // Statements that name a class directly are refused with -32002 when that class is not the
    // session's.
    QTest::newRow("other class record")
        << buildStatement(Statement::ClassRecord, {"2"}) << -32002 << QStringList{};
    QTest::newRow("other class readings")
        << buildStatement(Statement::ClassReadings, {"2"}) << -32002 << QStringList{};
    QTest::newRow("other class devices by name")
        << buildStatement(Statement::DeviceByName, {"热力表", "2"}) << -32002 << QStringList{};
    // Statements keyed by device are not refused: a device of another class simply yields no rows,
    // like a missing device (key 99 below).
    QTest::newRow("device key of another class")
        << buildStatement(Statement::LatestDeviceReading, {"6"}) << 0 << QStringList{};
    QTest::newRow("device name of another class")
        << buildStatement(Statement::DeviceNameLookup, {"6"}) << 0 << QStringList{};
    // The period sum of a foreign device still returns one row, but both cells are null, which
    // toString renders as the two empty strings expected here.
    QTest::newRow("period sums of another class's device")
        << buildStatement(Statement::PeriodSums, {"2026-11-01", "2026-11-30", "热力表"}) << 0
        << QStringList{"", ""};
    QTest::newRow("reading of a missing device")
        << buildStatement(Statement::DeviceNameLookup, {"99"}) << 0 << QStringList{};
    QTest::newRow("double name takes lowest key")
        << buildStatement(Statement::DeviceReadings, {"1", "双名表"}) << 0 << QStringList{"7", "4"};
    QTest::newRow("latest reading follows numbering")
        << buildStatement(Statement::LatestDeviceReading, {"1"}) << 0 << QStringList{"4", "1"};
    // The quotes in the name reach the server doubled by buildStatement, so the whole text is
    // compared as one device name and matches nothing.
    QTest::newRow("injection stays a value")
        << buildStatement(Statement::DeviceByName, {"x\") or (\"1\"=\"1", "1"}) << 0
        << QStringList{};
    QTest::newRow("account check of someone else")
        << buildStatement(Statement::AccountCheck, {"2", "other", "pass2"}) << -32002
        << QStringList{};
    // An account check is allowed only for the session's own name; another name in the same class
    // is refused just like another class.
    QTest::newRow("account check of another name in own class")
        << buildStatement(Statement::AccountCheck, {"1", "nobody", "secret"}) << -32002
        << QStringList{};
    QTest::newRow("own account, right password")
        << buildStatement(Statement::AccountCheck, {"1", "operator", "secret"}) << 0
        << QStringList{"1", "1", "operator", "secret"};
}

// Every row logs in as operator, class 1, on a fresh connection, so no session state carries over
// between rows.
void TestServerProtocol::sessionRules() {
    QFETCH(QString, statement);
    QFETCH(int, code);
    QFETCH(QStringList, firstRow);

    RpcLine client;
    QVERIFY(client.connectTo(m_server->port()));
    QVERIFY(client.login("operator", "secret"));
    const QJsonObject answer = client.select(statement);
    QCOMPARE(RpcLine::errorCode(answer), code);
    if (code != 0)
        return;
    const QJsonArray rows = RpcLine::rows(answer);
    // An empty firstRow expects no rows at all; otherwise only the leading cells listed are
    // compared, and any later cells are ignored.
    QCOMPARE(rows.isEmpty(), firstRow.isEmpty());
    for (int i = 0; i < firstRow.size(); ++i)
        QCOMPARE(rows[0][i].toString(), firstRow[i]);
}

void TestServerProtocol::refusalsNameWhoAskedWhat_data() {
    QTest::addColumn<QString>("account"); // empty: not logged in
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("logged");

    // The log line names the statement by a catalogue number, the account and its class, and the
    // error code. A refusal without a session instead ends with "not logged in", and a statement
    // outside the catalogue has no number.
    QTest::newRow("another class")
        << "operator" << buildStatement(Statement::ClassReadings, {"2"})
        << "Select_Data statement 6 by operator (class 1) refused: -32002";
    QTest::newRow("another account")
        << "other" << buildStatement(Statement::AccountCheck, {"1", "operator", "secret"})
        << "Select_Data statement 13 by other (class 2) refused: -32002";
    QTest::newRow("no session") << "" << buildStatement(Statement::ClassDevices, {"1"})
                                << "Select_Data statement 2 refused: -32002 not logged in";
    QTest::newRow("not in the catalogue") << "operator"
                                          << "Select * from Suser_Tb"
                                          << "Select_Data by operator (class 1) refused: -32001";
}

void TestServerProtocol::refusalsNameWhoAskedWhat() {
    QFETCH(QString, account);
    QFETCH(QString, statement);
    QFETCH(QString, logged);

    RpcLine client;
    QVERIFY(client.connectTo(m_server->port()));
    if (!account.isEmpty())
        QVERIFY(client.login(account, account == "operator" ? "secret" : "pass2"));
    // Only a refusal is needed here; its exact code is covered by sessionRules and
    // refusedRequests.
    QVERIFY(RpcLine::errorCode(client.select(statement)) != 0);
    // The whole log is printed on failure, so a mismatch in wording is visible at once.
    QTRY_VERIFY2(m_server->logText().contains(logged), qPrintable(m_server->logText()));
}

void TestServerProtocol::answersKeepColumnsAndValueForms() {
    RpcLine client;
    QVERIFY(client.connectTo(m_server->port()));
    QVERIFY(client.login("operator", "secret"));
    const QJsonObject answer = client.select(buildStatement(Statement::LatestDeviceReading, {"2"}));
    // The dataset carries the table's column names in the table's order, and exactly these 22 must
    // come back.
    const QJsonArray columns = RpcLine::dataset(answer)["columns"].toArray();
    const QStringList expected = {"Sb_Data_Id", "Sb_Id",  "Ss_Ll", "Ss_Ls",       "Ll_Bfb", "Zn_Xs",
                                  "Xh_Qc",      "Pl_Sx",  "Mc_Dl", "Mc_Kd",       "Md",     "Lc",
                                  "Gbj_Sx",     "Dbj_Sx", "Zx_Lj", "Fx_Lj",       "Z_Lj",   "F_Lj",
                                  "Sx_Bj",      "Xx_Bj",  "Kg_Bj", "Sb_Data_Time"};
    QCOMPARE(columns.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(columns[i].toString(), expected[i]);
    const QJsonArray row = RpcLine::rows(answer)[0].toArray();
    // Every cell is a JSON string, even for numbers. The server keeps the stored text form, so
    // "12.5" and "0" are not turned into doubles whose printed form could differ.
    const QStringList values = {"6",     "2",
                                "12.5",  "1.25",
                                "31.25", "3",
                                "0.5",   "1000",
                                "0.01",  "50",
                                "1",     "40",
                                "36",    "2",
                                "57.5",  "0",
                                "7.5",   "0",
                                "0",     "1",
                                "0",     "2026-11-02 06:00:00"};
    for (int i = 0; i < values.size(); ++i) {
        QVERIFY2(row[i].isString(), qPrintable(QString::number(i)));
        QCOMPARE(row[i].toString(), values[i]);
    }

    // Announcements need no session; an empty answer still names its columns.
    RpcLine anonymous;
    QVERIFY(anonymous.connectTo(m_server->port()));
    // Gg_Tb answers without a login and holds two rows in the fixture.
    QCOMPARE(RpcLine::rows(anonymous.select("Select * from Gg_Tb")).size(), 2);
    const QJsonObject none = client.select(buildStatement(Statement::ClassDevices, {"1"}));
    // Class 1 has five devices in the fixture, asked on the logged-in client.
    QCOMPARE(RpcLine::rows(none).size(), 5);
    RpcLine empty;
    QVERIFY(empty.connectTo(m_server->port()));
    // The empty account logs in with the password "empty3".
    QVERIFY(empty.login("empty", "empty3"));
    const QJsonObject noDevices = empty.select(buildStatement(Statement::ClassReadings, {"3"}));
    QCOMPARE(RpcLine::rows(noDevices).size(), 0);
    // Even with zero rows the dataset still lists all 22 reading columns, so a client can lay out
    // an empty table.
    QCOMPARE(RpcLine::dataset(noDevices)["columns"].toArray().size(), 22);
}

void TestServerProtocol::periodSums_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("forward");
    QTest::addColumn<QString>("reverse");

    // Both ends are whole days and the end day is inclusive: a one-day period covers that day's
    // readings from its first to its last second.
    QTest::newRow("one day") << "2026-11-01"
                             << "2026-11-01"
                             << "一号表"
                             << "22"
                             << "0.75";
    QTest::newRow("two days") << "2026-11-01"
                              << "2026-11-02"
                              << "一号表"
                              << "35"
                              << "1.75";
    // With no readings in the period, both sums are SQL NULL rather than 0; periodSums checks this
    // with isNull.
    QTest::newRow("day without readings") << "2026-11-03"
                                          << "2026-11-03"
                                          << "一号表"
                                          << ""
                                          << "";
    QTest::newRow("last second of the end day") << "2026-11-02"
                                                << "2026-11-04"
                                                << "一号表"
                                                << "28"
                                                << "1.25";
    QTest::newRow("whole period") << "2026-11-01"
                                  << "2026-11-04"
                                  << "一号表"
                                  << "50"
                                  << "2";
    // A start after the end is not refused; it simply matches no readings and gives the same null
    // sums as an empty day.
    QTest::newRow("ends reversed") << "2026-11-04"
                                   << "2026-11-01"
                                   << "一号表"
                                   << ""
                                   << "";
    QTest::newRow("double name takes lowest key") << "2026-11-01"
                                                  << "2026-11-01"
                                                  << "双名表"
                                                  << "2"
                                                  << "1";
    // An unknown device still yields one row of null sums, not an empty answer.
    QTest::newRow("unknown device") << "2026-11-01"
                                    << "2026-11-04"
                                    << "无此表"
                                    << ""
                                    << "";
}

void TestServerProtocol::periodSums() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, device);
    QFETCH(QString, forward);
    QFETCH(QString, reverse);

    RpcLine client;
    QVERIFY(client.connectTo(m_server->port()));
    QVERIFY(client.login("operator", "secret"));
    const QJsonArray rows =
        RpcLine::rows(client.select(buildStatement(Statement::PeriodSums, {from, to, device})));
    // The aggregate always yields exactly one row, whatever the period or device.
    QCOMPARE(rows.size(), 1);
    // An empty expected text stands for JSON null; otherwise the cell must not be null and must
    // compare equal as text.
    QCOMPARE(rows[0][0].isNull(), forward.isEmpty());
    QCOMPARE(rows[0][1].isNull(), reverse.isEmpty());
    QCOMPARE(rows[0][0].toString(), forward);
    QCOMPARE(rows[0][1].toString(), reverse);
}

void TestServerProtocol::sessionResumesOnAnotherServer() {
    RpcLine first;
    QVERIFY(first.connectTo(m_server->port()));
    // Logs in by hand instead of using login() because the token in the answer's second dataset is
    // needed.
    const QJsonObject login = first.select(buildStatement(
        Statement::LoginCheck, {QStringLiteral("operator"), QStringLiteral("secret")}));
    // Dataset index 1 holds the session token in a single column named Session_Token.
    QCOMPARE(RpcLine::dataset(login, 1)["columns"].toArray(), QJsonArray{"Session_Token"});
    const QString token = RpcLine::rows(login, 1)[0][0].toString();
    QVERIFY(!token.isEmpty());

    // A second server instance on the same database accepts the token.
    ServerProcess second;
    const quint16 secondPort =
        second.start({"--db", m_server->dbPath()}, m_server->dbPath() + ".second.log");
    // start returns 0 when the process could not be launched or did not report a port.
    QVERIFY(secondPort);

    struct Case {
        const char* name;
        QString token;
        bool accepted;
    };
    QString tampered = token;
    tampered[3] = tampered[3] == u'1' ? u'2' : u'1'; // another account id, same signature
    const Case cases[] = {
        {"genuine", token, true}, {"tampered", tampered, false}, {"garbage", "not a token", false}};
    // Each case uses a fresh connection on the second server. A resume that wrongly succeeded
    // would show as access to class 1's devices, which needs a session.
    for (const Case& c : cases) {
        RpcLine client;
        QVERIFY(client.connectTo(secondPort));
        QCOMPARE(client.call("Session.Resume", c.token)["result"].toBool(), c.accepted);
        const int code =
            RpcLine::errorCode(client.select(buildStatement(Statement::ClassDevices, {"1"})));
        // An accepted token must open class 1's devices; a rejected one leaves the connection
        // without a session, giving -32002.
        QVERIFY2(code == (c.accepted ? 0 : -32002), c.name);
    }
}

// Runs on its own server because it changes operator's password, which every other test logs in
// with.
void TestServerProtocol::passwordUpdate() {
    TestServer server;
    QVERIFY(server.start());
    RpcLine client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.login("operator", "secret"));
    // The update names the new password, the class, the account and the old password, in the order
    // buildStatement expects.
    const auto update = [&](const QString& next, const QString& old) {
        return client.call("TServerMethods.Data_Command",
                           buildStatement(Statement::PasswordUpdate, {next, "1", "operator", old}));
    };
    // A wrong old password gives a result of false, not an error, and nothing changes.
    QCOMPARE(update("neu\"1", "wrong")["result"], QJsonValue(false));
    QCOMPARE(update("neu\"1", "secret")["result"], QJsonValue(true));
    QCOMPARE(update("again", "secret")["result"], QJsonValue(false)); // old one no longer holds
    // Changing another account's password is refused as a session violation, even though its old
    // password "pass2" is right.
    QCOMPARE(RpcLine::errorCode(client.call(
                 "TServerMethods.Data_Command",
                 buildStatement(Statement::PasswordUpdate, {"x", "2", "other", "pass2"}))),
             -32002);

    RpcLine fresh;
    QVERIFY(fresh.connectTo(server.port()));
    // A fresh connection proves the change is stored in the database and not only held in the
    // first session.
    QVERIFY(!fresh.login("operator", "secret"));
    QVERIFY(fresh.login("operator", "neu\"\"1")); // a quote, doubled on the wire
    // The new hash carries the server's own Argon2id limits, not the cheapest ones the fixture's
    // hashes carry; the login above checked the password against those real limits.
    const QString changed =
        server.scalar("SELECT Suser_Pass FROM Suser_Tb WHERE Suser_Name = 'operator'").toString();
    QVERIFY2(changed.startsWith("$argon2id$v=19$m=65536,t=2,"), qPrintable(changed));

    // Only Argon2id hashes are stored, never a password.
    QCOMPARE(server
                 .scalar("SELECT count(*) FROM Suser_Tb WHERE Suser_Pass NOT LIKE "
                         "'$argon2id$%'")
                 .toInt(),
             0);
    // None of the passwords used in this test may appear as a substring of any stored value.
    QCOMPARE(server
                 .scalar("SELECT count(*) FROM Suser_Tb WHERE instr(Suser_Pass, 'neu') > 0 OR "
                         "instr(Suser_Pass, 'secret') > 0 OR instr(Suser_Pass, 'pass2') > 0")
                 .toInt(),
             0);
}

void TestServerProtocol::pipelinedAndSplitRequests_data() {
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("before login") << false;
    // Then an idle connection is watched by the server's workers, not by its own thread.
    QTest::newRow("logged in") << true;
}

void TestServerProtocol::pipelinedAndSplitRequests() {
    QFETCH(bool, loggedIn);
    RpcLine client;
    QVERIFY(client.connectTo(m_server->port()));
    if (loggedIn)
        QVERIFY(client.login("operator", "secret"));
    // Echoes, and every third request the latest reading of device 1 (refused before login).
    const auto request = [](int id) -> QByteArray {
        // Ids divisible by 3 are Select_Data requests and all others are echoes. Each line ends in
        // CRLF, so the server must accept a carriage return before the newline.
        const QByteArray head = QByteArray(R"({"jsonrpc":"2.0","id":)") + QByteArray::number(id);
        if (id % 3 == 0)
            return head + R"(,"method":"TServerMethods.Select_Data","params":["Select * from )"
                          R"(Sb_Data_Tb Where Sb_Id=\"1\" ORDER BY Sb_Data_Id desc LIMIT 1"]})"
                          "\r\n";
        return head + R"(,"method":"TServerMethods.EchoString","params":["echo )" +
               QByteArray::number(id) + "\"]}\r\n";
    };
    // Answers are read in order, so each must carry the id of the matching request: the server
    // must keep the order of pipelined requests.
    const auto check = [&](int id) {
        const QJsonObject answer = client.readAnswer();
        QCOMPARE(answer["id"].toInt(), id);
        if (id % 3 != 0)
            QCOMPARE(answer["result"].toString(), QString("echo %1").arg(id));
        else if (loggedIn)
            QCOMPARE(RpcLine::rows(answer).size(), 1);
        else
            QCOMPARE(RpcLine::errorCode(answer), -32002);
    };
    QByteArray burst;
    // 3000 requests, 1000 of them selects, are written in one burst, so the server has to split
    // many requests out of a single read.
    for (int id = 1; id <= 3000; ++id)
        burst += request(id);
    const QByteArray last = request(3001);
    // The last request arrives in two pieces: the rest only once the server has answered every
    // request before it, so it has read the first piece on its own.
    client.sendRaw(burst + last.left(20));
    for (int id = 1; id <= 3000; ++id)
        check(id);
    client.sendRaw(last.mid(20));
    // 3001 is not divisible by 3, so it is an echo; its answer can come only after both pieces
    // have been joined.
    check(3001);
    // One at a time, a request split with a pause, and two in one piece.
    for (int id = 3002; id <= 3009; ++id) {
        client.sendRaw(request(id));
        check(id);
    }
    const QByteArray split = request(3011);
    // One write carries the whole of 3010 and the first 30 bytes of 3011. The server must answer
    // 3010 at once, without waiting for the rest of the write.
    client.sendRaw(request(3010) + split.left(30));
    check(3010);
    client.sendRaw(split.mid(30));
    check(3011);
    // 3012 is a select and 3013 an echo, sent in one piece. Both answers must come back, in order.
    client.sendRaw(request(3012) + request(3013));
    check(3012);
    check(3013);
}

void TestServerProtocol::requestsReadTheSameHoweverWritten_data() {
    QTest::addColumn<QByteArray>("line");
    // A code of 0 means the echo must succeed with this text and id 9.
    QTest::addColumn<QString>("echo"); // the answer's result; empty when an error is due
    QTest::addColumn<int>("code");

    const QByteArray echo = R"("method":"TServerMethods.EchoString")";
    QTest::newRow("usual") << R"({"jsonrpc":"2.0","id":9,)" + echo + R"(,"params":["a b"]})"
                           << "a b" << 0;
    QTest::newRow("simple escapes")
        << R"({"jsonrpc":"2.0","id":9,)" + echo + R"(,"params":["q\"b\\s\/t"]})"
        << "q\"b\\s/t" << 0;
    QTest::newRow("other escapes")
        << R"({"jsonrpc":"2.0","id":9,)" + echo + R"(,"params":["x\n\u6c34\ud834\udd1e"]})"
        << "x\n水𝄞" << 0;
    QTest::newRow("UTF-8 as it is")
        << R"({"jsonrpc":"2.0","id":9,)" + echo + R"(,"params":["水表"]})"
        << "水表" << 0;
    // Blanks around the object and its members, and a different member order, must not matter.
    QTest::newRow("members in another order, blanks between")
        << " { \"params\" : [ \"x\" ] ,\t" + echo + R"( , "id" : 9 , "jsonrpc" : "2.0" } )"
        << "x" << 0;
    // An unknown member is ignored, even one holding an id of its own.
    QTest::newRow("member the server does not use")
        << R"({"jsonrpc":"2.0","id":9,)" + echo + R"(,"params":["x"],"extra":{"id":[1]}})"
        << "x" << 0;
    // The method name is compared after its escape is decoded, so it matches EchoString.
    QTest::newRow("method name with an escape")
        << QByteArray(
               R"({"jsonrpc":"2.0","id":9,"method":"TServerMethods.Echo\u0053tring","params":["x"]})")
        << "x" << 0;
    // Only version "2.0" is accepted; any other value makes the request invalid.
    QTest::newRow("other version") << R"({"jsonrpc":"1.0","id":9,)" + echo + R"(,"params":["x"]})"
                                   << "" << -32600;
    QTest::newRow("empty params") << R"({"jsonrpc":"2.0","id":9,)" + echo + R"(,"params":[]})"
                                  << "" << -32602;
    QTest::newRow("params not in a list")
        << R"({"jsonrpc":"2.0","id":9,)" + echo + R"(,"params":"x"})"
        << "" << -32602;
    // Method names are case-sensitive, so the lower-case name is an unknown method.
    QTest::newRow("method in other letter case")
        << QByteArray(
               R"({"jsonrpc":"2.0","id":9,"method":"TServerMethods.echostring","params":["x"]})")
        << "" << -32601;
    // JSON forbids leading zeros in numbers, so the whole line is a parse error rather than an
    // invalid id.
    QTest::newRow("leading zero id")
        << R"({"jsonrpc":"2.0","id":09,)" + echo + R"(,"params":["x"]})"
        << "" << -32700;
    // Qt's parser lets it pass; what matters is that every request is read alike.
    QTest::newRow("control character in a text")
        << R"({"jsonrpc":"2.0","id":9,)" + echo + "," + R"("params":["a)" + '\t' + R"(b"]})"
        << "a\tb" << 0;
    // Text after the closing brace makes the line invalid JSON, rather than being silently
    // dropped.
    QTest::newRow("something after the object")
        << R"({"jsonrpc":"2.0","id":9,)" + echo + R"(,"params":["x"]} x)"
        << "" << -32700;
}

// However a client writes a request, the server reads it as the JSON it is.
void TestServerProtocol::requestsReadTheSameHoweverWritten() {
    QFETCH(QByteArray, line);
    QFETCH(QString, echo);
    QFETCH(int, code);

    RpcLine client;
    QVERIFY(client.connectTo(m_server->port()));
    client.sendRaw(line + '\n');
    const QJsonObject answer = client.readAnswer();
    // A line that is not a JSON object would leave the answer empty. Checking this first keeps
    // errorCode from reporting 0 for a missing answer.
    QVERIFY(!answer.isEmpty());
    QCOMPARE(RpcLine::errorCode(answer), code);
    if (code == 0) {
        QCOMPARE(answer["result"].toString(), echo);
        QCOMPARE(answer["id"].toInt(), 9);
    }
}

void TestServerProtocol::idsComeBackExactly_data() {
    // Each row holds the id's raw JSON text. The server must copy it back byte for byte, without
    // parsing it into a number, so 1e3 must not become 1000 and large values must not lose digits.
    QTest::addColumn<QByteArray>("id");
    QTest::newRow("2^53 + 1") << QByteArray("9007199254740993");
    QTest::newRow("beyond 64 bits") << QByteArray("123456789012345678901234567890");
    QTest::newRow("negative") << QByteArray("-9007199254740993");
    QTest::newRow("exponent") << QByteArray("1e3");
    QTest::newRow("blanks around") << QByteArray(" 42 ");
    QTest::newRow("text") << QByteArray(R"("a\"b")");
    QTest::newRow("null") << QByteArray("null");
}

void TestServerProtocol::idsComeBackExactly() {
    QFETCH(QByteArray, id);
    RpcLine client;
    QVERIFY(client.connectTo(m_server->port()));
    // A decoy "id" inside the params must not be taken for the request's.
    client.sendRaw(R"({"jsonrpc":"2.0","params":["{\"id\":7}"],"id":)" + id +
                   R"(,"method":"TServerMethods.EchoString"})" + '\n');
    // Reads the raw line instead of using readAnswer, because parsing it would turn 1e3 into 1000
    // and round very large ids, hiding whether the text came back exactly.
    QVERIFY(client.socket.canReadLine() || client.socket.waitForReadyRead(5000));
    const QByteArray line = client.socket.readLine();
    // The answer must begin with jsonrpc and then the id. Only the blanks around the id are
    // trimmed, so " 42 " comes back as 42.
    const QByteArray expected = R"({"jsonrpc":"2.0","id":)" + id.trimmed() + ',';
    QVERIFY2(line.startsWith(expected), line.constData());
    QVERIFY2(line.contains(R"("result":"{\"id\":7}")"), line.constData());
}

void TestServerProtocol::notificationsGetNoAnswer() {
    RpcLine client;
    QVERIFY(client.connectTo(m_server->port()));
    // The three lines have no id, so none gets an answer, even the unknown method and the bad
    // params that would otherwise be errors.
    client.sendRaw(R"({"jsonrpc":"2.0","method":"TServerMethods.EchoString","params":["n"]})"
                   "\n"
                   R"({"jsonrpc":"2.0","method":"TServerMethods.Unknown","params":["n"]})"
                   "\n"
                   R"({"jsonrpc":"2.0","method":"TServerMethods.Select_Data","params":[1]})"
                   "\n");
    const QJsonObject answer = client.call("TServerMethods.EchoString", "answered");
    QCOMPARE(answer["id"].toInt(), client.id);
    QCOMPARE(answer["result"].toString(), "answered");
    // The 200 ms wait shows that no stray answer to a notification arrives after the answered
    // call.
    QVERIFY(!client.socket.waitForReadyRead(200));
}

void TestServerProtocol::overlongLineClosesOnlyThatClient() {
    RpcLine bystander;
    QVERIFY(bystander.connectTo(m_server->port()));
    RpcLine flooder;
    QVERIFY(flooder.connectTo(m_server->port()));

    QByteArray huge = R"({"jsonrpc":"2.0","id":1,"method":"TServerMethods.EchoString","params":[")";
    // 2 MiB of payload makes the line overlong for the server, which answers with an invalid
    // request and closes that connection.
    huge += QByteArray(2 * 1024 * 1024, 'x');
    huge += "\"]}\n";
    flooder.socket.write(huge);
    // The bystander is served while the flood is read.
    QCOMPARE(bystander.call("TServerMethods.EchoString", "a")["result"].toString(), "a");
    // Writes are drained first, because readAnswer cannot see the error until the flood has left
    // the socket or the server has stopped reading it.
    while (flooder.socket.bytesToWrite() > 0 && flooder.socket.waitForBytesWritten(2000)) {
    }
    const QJsonObject answer = flooder.readAnswer();
    QCOMPARE(RpcLine::errorCode(answer), -32600);
    QVERIFY(flooder.socket.state() == QAbstractSocket::UnconnectedState ||
            flooder.socket.waitForDisconnected(5000));
    // The bystander's connection is still open and served after the flooder has been cut off.
    QCOMPARE(bystander.call("TServerMethods.EchoString", "b")["result"].toString(), "b");
}

void TestServerProtocol::repeatedFailedLoginsAreSlowedPerName() {
    RpcLine guesser;
    QVERIFY(guesser.connectTo(m_server->port()));
    // Three failed logins for the name "other" make later attempts for that name slower.
    for (int i = 0; i < 3; ++i)
        QVERIFY(!guesser.login("other", "guess"));

    QElapsedTimer timer;
    timer.start();
    // Sent without waiting, so a second client can be served meanwhile.
    guesser.sendRaw(
        QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                  {"id", 99},
                                  {"method", "TServerMethods.Select_Data"},
                                  {"params", QJsonArray{buildStatement(Statement::LoginCheck,
                                                                       {"other", "guess"})}}})
            .toJson(QJsonDocument::Compact) +
        '\n');
    RpcLine someoneElse;
    QVERIFY(someoneElse.connectTo(m_server->port()));
    // A different name on a different connection is not delayed by other's failures.
    QVERIFY(someoneElse.login("operator", "secret")); // another name is not slowed
    const qint64 otherDone = timer.elapsed();
    QCOMPARE(RpcLine::rows(guesser.readAnswer()).size(), 0);
    const qint64 guessDone = timer.elapsed();
    // The fourth attempt for "other" must take at least 450 ms, and the operator login must finish
    // before it.
    QVERIFY2(guessDone >= 450, qPrintable(QString::number(guessDone)));
    QVERIFY2(otherDone < guessDone, qPrintable(QString::number(otherDone)));
}

void TestServerProtocol::logLinesCannotBeForged() {
    RpcLine client;
    QVERIFY(client.connectTo(m_server->port()));
    // The newline in the account name would start a new log line if written as is. The next call
    // tries the same through the method name.
    QVERIFY(!client.login("mallory\nFORGED logged in as operator", "x"));
    QVERIFY(!client.call("Forged\nFORGED method", "x").contains("result"));
    for (const QString& line : m_server->logText().split('\n'))
        QVERIFY2(!line.startsWith("FORGED"), qPrintable(line));
    // The text is still logged, escaped onto the same line, so a later reader can see what was
    // sent without it looking like a log entry of its own.
    QVERIFY(m_server->logText().contains("FORGED logged in"));
}

void TestServerProtocol::busyPortGivesOneLineAdvice() {
    QTcpServer occupant;
    // Holds a port on the local host so that the server's bind to it fails.
    QVERIFY(occupant.listen(QHostAddress::LocalHost));
    QString err;
    const int rc = TestServer::runServerCommand(
        {"serve", "--db", m_server->dbPath(), "--port", QString::number(occupant.serverPort())}, {},
        nullptr, &err);
    // Exit code 1 for a port that cannot be bound, with an error of exactly one line that names
    // the --port option.
    QCOMPARE(rc, 1);
    QCOMPARE(err.trimmed().count('\n'), 0);
    QVERIFY2(err.contains("--port"), qPrintable(err));
}

void TestServerProtocol::listensOnEveryAddressGiven() {
    // The test server listens on 127.0.0.1 already; another address joins it on the same port.
    TestServer server;
    QVERIFY(server.start({"--listen", "127.0.0.3"}));
    QVERIFY2(server.logText().contains(
                 QString("listening on 127.0.0.1:%1, 127.0.0.3:%1 ").arg(server.port())),
             qPrintable(server.logText()));
    // Connects by address, not with connectTo, so that each bound address is shown to serve
    // requests.
    for (const char* address : {"127.0.0.1", "127.0.0.3"}) {
        RpcLine client;
        client.socket.connectToHost(QHostAddress(QString(address)), server.port());
        QVERIFY2(client.socket.waitForConnected(5000), address);
        QCOMPARE(client.call("TServerMethods.EchoString", "x")["result"].toString(), "x");
    }
    // One address twice is a mistake worth a word, not a second bind that fails.
    QString err;
    // Listing an address twice ends with exit code 2 and a message naming it, instead of reaching
    // a bind that fails.
    QCOMPARE(TestServer::runServerCommand({"serve", "--db", m_server->dbPath(), "--listen",
                                           "127.0.0.1", "--listen", "127.0.0.1", "--port", "0"},
                                          {}, nullptr, &err),
             2);
    QVERIFY2(err.contains("--listen 127.0.0.1 is given twice"), qPrintable(err));
}

void TestServerProtocol::stopsCleanlyOnTerm() {
    TestServer server;
    QVERIFY(server.start());
    RpcLine idle;
    QVERIFY(idle.connectTo(server.port()));
    // The login makes the connection a logged-in idle one, which stop must still close.
    QVERIFY(idle.login("operator", "secret"));
    // One that did not stop on SIGTERM would be killed, and would not say it stopped.
    server.stop();
    QVERIFY2(server.logText().contains("stopped"), qPrintable(server.logText()));
    // The server closes open client connections when it stops, so the idle client sees a
    // disconnect within 2 s.
    QVERIFY(idle.socket.state() == QAbstractSocket::UnconnectedState ||
            idle.socket.waitForDisconnected(2000));
}

// Runs the tests without a GUI application object; the included moc file holds the meta-object
// code that Q_OBJECT and the private slots need.
QTEST_GUILESS_MAIN(TestServerProtocol)
#include "tst_serverprotocol.moc"
