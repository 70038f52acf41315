/*
 * Tests the client connection against two kinds of server: the shared TestServer, loaded once with
 * its own rows and users, and FakeServer scripts that misbehave on purpose. Data-driven cases
 * check each catalogued statement's column count and rows, and check refusals that must leave the
 * connection usable. Further cases cover session tokens across a reopen, the health probe sent on
 * a plain open, reconnecting after the server dropped the line, bad settings, and silent, cut-off
 * or malformed answers. Errors are captured as text, with "<no error>" as the sentinel for a call
 * that threw nothing.
 */
#include "FakeServer.h"

#include "platform/core/DsConnection.h"
#include "platform/core/Error.h"
#include "platform/core/MemTable.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"
#include "tests/support/TestServer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTest>

using quellit::DsConnection;
using quellit::Error;
using quellit::MemTable;
using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

// The text every case in proxyOnClosedConnection expects: from a connection never opened, from
// nullptr, and from a connection that was opened and then closed.
const QString NilConnection =
    QStringLiteral("Connection cannot be nil.  Make sure the connection has been opened.");

// A reading; the columns nobody checks here get plausible constants.
QString reading(int id, int device, const char* time, const char* z, const char* f) {
    // The arguments fill %3, %4 and %5 in order, so time lands in the last column (position 21)
    // and z and f at positions 16 and 17. For example, reading(4, 101, ...) read at positions {0,
    // 1, 14, 15, 16, 17, 21} gives "4|101|1000|10|4|0.5|2026-11-04 00:00:00". The row has 22
    // columns in all.
    return QStringLiteral("INSERT INTO Sb_Data_Tb VALUES (%1, %2, 12.5, 0.8, 25, 2, 0.01, 1000, 1, "
                          "50, 1, 100, 90, 5, 1000, 10, %4, %5, '0', '0', '0', '%3')")
        .arg(id)
        .arg(device)
        .arg(QLatin1String(time), QLatin1String(z), QLatin1String(f));
}

// The rows of a loaded table, each as the values at the given positions joined by |.
QStringList rowsOf(MemTable& table, const QList<int>& positions) {
    QStringList rows;
    // Moves the table's cursor and leaves it at eof. For device 101 with positions {0, 3}, the row
    // reads "101|A".
    for (table.first(); !table.eof(); table.next()) {
        QStringList cells;
        for (int p : positions)
            cells << table.field(p);
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Opens without logging in, so the connection carries no session token until a LoginCheck succeeds
// on it.
std::unique_ptr<DsConnection> connectTo(const QString& portText) {
    auto c = std::make_unique<DsConnection>();
    c->setDriverName(QStringLiteral("DataSnap"));
    c->setParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    c->setParam(QStringLiteral("Port"), portText);
    c->open();
    return c;
}

// Expects fn to throw Error and returns its text.
template <typename Fn> QString errorOf(Fn fn) {
    // Returns the sentinel when fn finishes normally. Exceptions other than Error are not caught
    // and reach the test.
    try {
        fn();
    } catch (const Error& e) {
        return e.text();
    }
    return QStringLiteral("<no error>");
}

} // namespace

// QtTest runs the private slots in declaration order, and every case except those using their own
// server shares m_server. serverStoppedWhileCalling stops that server, so it has to stay last.
class TestConnection final : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void statements_data();
    void statements();
    void refusalsLeaveTheServerServing_data();
    void refusalsLeaveTheServerServing();
    void passwordChangeWithQuotesEndToEnd();
    void sessionResumesAfterReopen();
    void refusedTokenIsForgotten();
    void proxyOnClosedConnection();
    void twoAnswersOnOneProxy();
    void loadPatternNeedsDataset0_data();
    void loadPatternNeedsDataset0();
    void plainOpenAsksHealthFirst_data();
    void plainOpenAsksHealthFirst();
    void openingAnOpenConnectionKeepsIt();
    void openingAConnectionTheServerClosedReconnects_data();
    void openingAConnectionTheServerClosedReconnects();
    void aFullServerSaysSoAndKeepsTheSession();
    void badSettingsRefusedAtOpen_data();
    void badSettingsRefusedAtOpen();
    void misbehavingServer_data();
    void misbehavingServer();
    void serverStoppedWhileCalling();

  private:
    std::unique_ptr<DsConnection> loggedIn(const QString& account);

    std::unique_ptr<TestServer> m_server;
};

void TestConnection::initTestCase() {
    // Rows go in through exec before start, so every expected row and count in statements_data can
    // be traced to the fixture below.
    m_server = std::make_unique<TestServer>(false);
    // A fixture of our own, so every expected row below can be read off it.
    const QStringList sql = {
        QStringLiteral("INSERT INTO Sb_Class_Tb VALUES (1, '东湖水务', '北京'), (2, '西山热力', "
                       "'天津'), (3, '空类', '上海')"),
        QStringLiteral("INSERT INTO Sb_Tb VALUES (101, 1, 'Addr A', 'A', '116.40', '39.90'), "
                       "(102, 1, 'Addr B', 'B', '116.41', '39.91'), (103, 1, 'Addr C', 'C', "
                       "'116.42', '39.92'), (104, 1, '', '双名表', '1', '2'), (105, 1, '', "
                       "'双名表', '3', '4'), (106, 1, '', 'Q\"uote', '5', '6'), (201, 2, '', "
                       "'D', '7', '8')"),
        reading(1, 101, "2026-11-01 08:00:00", "1.5", "0.25"),
        reading(2, 102, "2026-11-01 09:00:00", "3", "0"),
        reading(3, 101, "2026-11-02 23:59:59", "2.5", "0"),
        reading(4, 101, "2026-11-04 00:00:00", "4", "0.5"),
        reading(5, 999, "2026-11-02 10:00:00", "1", "1"),
        reading(6, 104, "2026-11-02 10:00:00", "7", "0"),
        reading(7, 201, "2026-11-02 10:00:00", "8", "0"),
        // Numbered later but acquired earlier: the latest reading follows the numbering.
        reading(8, 102, "2026-10-31 09:00:00", "5", "0"),
        reading(9, 106, "2026-11-03 12:00:00", "6", "0"),
        QStringLiteral("INSERT INTO Gg_Tb VALUES (1, '周日停水检修 \"东区\"', '通知'), "
                       "(2, '第一行' || char(10) || '第二行\\', 'Tag')"),
    };
    // Class 1 has devices 101 to 106, class 2 has device 201 and class 3 has none. Reading 5
    // points at device 999, which does not exist, and is what the "reading whose device is
    // missing" case looks up.
    for (const QString& s : sql)
        m_server->exec(s);
    // Five users in all; refusalsLeaveTheServerServing checks that Suser_Tb still has 5 rows. The
    // "pw" account is used only by the password change test, so changing its password disturbs no
    // other login.
    m_server->addUser(QStringLiteral("1"), QStringLiteral("operator"), QStringLiteral("secret"));
    m_server->addUser(QStringLiteral("1"), QStringLiteral("say \"hi\""), QStringLiteral("p\"w"));
    m_server->addUser(QStringLiteral("1"), QStringLiteral("pw \"x\""), QStringLiteral("old\"pw"));
    m_server->addUser(QStringLiteral("2"), QStringLiteral("other"), QStringLiteral("pass2"));
    m_server->addUser(QStringLiteral("3"), QStringLiteral("empty"), QStringLiteral("empty3"));
    QVERIFY(m_server->start());
}

std::unique_ptr<DsConnection> TestConnection::loggedIn(const QString& account) {
    auto c = connectTo(m_server->portText());
    // An empty account means no login, so the connection has no session.
    if (!account.isEmpty()) {
        // An account missing from this table gets an empty password from operator[], so its login
        // finds no row and throws below.
        static const QHash<QString, QString> passwords = {
            {QStringLiteral("operator"), QStringLiteral("secret")},
            {QStringLiteral("say \"hi\""), QStringLiteral("p\"w")},
            {QStringLiteral("other"), QStringLiteral("pass2")},
            {QStringLiteral("empty"), QStringLiteral("empty3")}};
        MemTable table;
        quellit::selectInto(
            c.get(), buildStatement(Statement::LoginCheck, {account, passwords[account]}), table);
        // The login is taken as accepted only when exactly one account row comes back.
        if (table.recordCount() != 1)
            throw Error(QStringLiteral("login of %1 failed").arg(account));
    }
    return c;
}

void TestConnection::statements_data() {
    // Each row gives the account to log in with, the statement and its values, the column
    // positions to read, the expected column count of the answer, and the expected rows joined by
    // |.
    QTest::addColumn<QString>("account"); // empty: no session
    QTest::addColumn<int>("statement");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QList<int>>("positions");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QStringList>("rows");

    const QString op = QStringLiteral("operator");
    const QList<int> idDevice = {0, 1};
    const QList<int> idOnly = {0};
    // Converts UTF-8 literals so that the Chinese names compare equal to what the server returns.
    const auto S = [](auto... s) { return QStringList{QString::fromUtf8(s)...}; };
    const auto add = [](const char* name, const QString& account, Statement st,
                        const QStringList& values, const QList<int>& positions, int columns,
                        const QStringList& rows) {
        QTest::newRow(name) << account << int(st) << values << positions << columns << rows;
    };

    add("1 class record", op, Statement::ClassRecord, S("1"), {0, 1, 2}, 3, S("1|东湖水务|北京"));
    add("2 class devices in order", op, Statement::ClassDevices, S("1"), {0, 3}, 6,
        S("101|A", "102|B", "103|C", "104|双名表", "105|双名表", "106|Q\"uote"));
    add("2 all device columns", op, Statement::ClassDevices, S("1"), {0, 1, 2, 3, 4, 5}, 6,
        S("101|1|Addr A|A|116.40|39.90", "102|1|Addr B|B|116.41|39.91",
          "103|1|Addr C|C|116.42|39.92", "104|1||双名表|1|2", "105|1||双名表|3|4",
          "106|1||Q\"uote|5|6"));
    add("3 class devices of the cumulative view", op, Statement::ClassDevicesLj, S("1"), {3}, 6,
        S("A", "B", "C", "双名表", "双名表", "Q\"uote"));
    // The "empty" account belongs to class 3, which has no devices. Every class-scoped statement
    // answers with its full set of columns and no rows.
    add("2 class without devices", QStringLiteral("empty"), Statement::ClassDevices, S("3"), idOnly,
        6, {});
    add("3 class without devices", QStringLiteral("empty"), Statement::ClassDevicesLj, S("3"),
        idOnly, 6, {});
    add("6 class without devices", QStringLiteral("empty"), Statement::ClassReadings, S("3"),
        idOnly, 22, {});
    add("7 class without devices", QStringLiteral("empty"), Statement::LatestClassReadings, S("3"),
        idOnly, 22, {});
    add("4 latest reading", op, Statement::LatestDeviceReading, S("101"),
        {0, 1, 14, 15, 16, 17, 21}, 22, S("4|101|1000|10|4|0.5|2026-11-04 00:00:00"));
    // Reading 8 of device 102 is older than reading 2, yet it wins because it has the higher
    // number.
    add("4 latest by numbering, not by time", op, Statement::LatestDeviceReading, S("102"),
        idDevice, 22, S("8|102"));
    add("4 device without readings", op, Statement::LatestDeviceReading, S("103"), idDevice, 22,
        {});
    // Devices 104 and 105 share a name within class 1, and both come back in that order.
    add("5 two devices of one name, first decides", op, Statement::DeviceByName, S("双名表", "1"),
        idOnly, 6, S("104", "105"));
    add("5 device name with a quote", op, Statement::DeviceByName, S("Q\"uote", "1"), idOnly, 6,
        S("106"));
    // The quotes stay inside the value, so no device has that literal name and nothing matches.
    add("5 injection is only a value", op, Statement::DeviceByName, S("A\") or (\"1\"=\"1", "1"),
        idOnly, 6, {});
    // Class 1 readings are 1, 2, 3, 4, 6, 8 and 9. Reading 5 points at the missing device 999 and
    // reading 7 belongs to class 2's device 201.
    add("6 class readings", op, Statement::ClassReadings, S("1"), idDevice, 22,
        S("1|101", "2|102", "3|101", "4|101", "6|104", "8|102", "9|106"));
    // Per device the highest number wins: 101 gets reading 4, 102 gets 8, 104 gets 6 and 106 gets
    // 9. Device 103 has no readings and so no row.
    add("7 latest per device, none for C", op, Statement::LatestClassReadings, S("1"), idDevice, 22,
        S("4|101", "6|104", "8|102", "9|106"));
    add("8 device name", op, Statement::DeviceNameLookup, S("106"), {0}, 1, S("Q\"uote"));
    add("8 reading whose device is missing", op, Statement::DeviceNameLookup, S("999"), {0}, 1, {});
    add("9 device readings", op, Statement::DeviceReadings, S("1", "A"), {0, 16, 17, 21}, 22,
        S("1|1.5|0.25|2026-11-01 08:00:00", "3|2.5|0|2026-11-02 23:59:59",
          "4|4|0.5|2026-11-04 00:00:00"));
    // Device A (101) has readings 1, 3 and 4 in that range. z sums to 1.5 + 2.5 + 4 = 8 and f to
    // 0.25 + 0 + 0.5 = 0.75.
    add("10 period, both ends included", op, Statement::PeriodSums,
        S("2026-11-01", "2026-11-04", "A"), {0, 1}, 2, S("8|0.75"));
    // Reading 3 at 23:59:59 on the end day counts: z = 1.5 + 2.5 = 4 and f = 0.25.
    add("10 end day includes its last second", op, Statement::PeriodSums,
        S("2026-11-01", "2026-11-02", "A"), {0, 1}, 2, S("4|0.25"));
    add("10 period of one day", op, Statement::PeriodSums, S("2026-11-04", "2026-11-04", "A"),
        {0, 1}, 2, S("4|0.5"));
    // With nothing to sum, the answer is still one row, but of two empty cells, hence "|".
    add("10 period without readings", op, Statement::PeriodSums, S("2026-11-03", "2026-11-03", "A"),
        {0, 1}, 2, S("|"));
    // Position 1 holds the class, 2 the name and 3 the password, out of four columns.
    add("11 login check", QString(), Statement::LoginCheck, S("operator", "secret"), {1, 2, 3}, 4,
        S("1|operator|secret"));
    add("11 name and password with quotes", QString(), Statement::LoginCheck,
        S("say \"hi\"", "p\"w"), {1, 2, 3}, 4, S("1|say \"hi\"|p\"w"));
    add("11 wrong password", QString(), Statement::LoginCheck, S("operator", "Secret"), {1}, 4, {});
    add("11 classic injection", QString(), Statement::LoginCheck,
        S("x\" or \"1\"=\"1", "x\" or \"1\"=\"1"), {1}, 4, {});
    add("11 comment injection", QString(), Statement::LoginCheck, S("operator\" --", "x"), {1}, 4,
        {});
    // The second announcement keeps its embedded newline and trailing backslash through the round
    // trip.
    add("12 announcements", QString(), Statement::Announcements, {}, {0, 1, 2}, 3,
        S("1|周日停水检修 \"东区\"|通知", "2|第一行\n第二行\\|Tag"));
    add("13 account check", op, Statement::AccountCheck, S("1", "operator", "secret"), {2}, 4,
        S("operator"));
    add("13 wrong old password", op, Statement::AccountCheck, S("1", "operator", "nope"), {2}, 4,
        {});
}

void TestConnection::statements() {
    QFETCH(QString, account);
    QFETCH(int, statement);
    QFETCH(QStringList, values);
    QFETCH(QList<int>, positions);
    QFETCH(int, columns);
    QFETCH(QStringList, rows);

    // An empty account yields a connection without a session, as the LoginCheck and Announcements
    // rows need.
    auto connection = loggedIn(account);
    MemTable table;
    quellit::selectInto(connection.get(), buildStatement(Statement(statement), values), table);
    QVERIFY(table.isOpen());
    // The column count is checked even for empty answers, where the rows alone would prove
    // nothing.
    QCOMPARE(table.data().columnCount(), columns);
    QStringList actual = rowsOf(table, positions);
    // These two come in the server's order, which nothing relies on.
    if (Statement(statement) == Statement::ClassReadings ||
        Statement(statement) == Statement::LatestClassReadings) {
        // Both sides are sorted, so only the set of rows is compared.
        actual.sort();
        rows.sort();
    }
    QCOMPARE(actual, rows);
    // Reading an empty answer gives empty texts, as the views expect.
    if (rows.isEmpty()) {
        // On an empty table, first() followed by field(0) must give an empty string and not throw.
        table.first();
        QCOMPARE(table.field(0), QString());
    }
}

void TestConnection::refusalsLeaveTheServerServing_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("text");

    const QString op = QStringLiteral("operator");
    // Each text must be refused. Rows with an empty account have no session, and those with
    // "operator" are logged in to class 1.
    QTest::newRow("not in the catalogue") << op << QStringLiteral("Select * from Suser_Tb");
    // Differs from a catalogued statement only in spacing or letter case. That it is refused shows
    // statements are matched by exact text.
    QTest::newRow("template with other blanks")
        << op << QStringLiteral("Select * from Sb_Class_Tb where Sb_Class_Id = \"1\"");
    QTest::newRow("template in other letter case")
        << op << QStringLiteral("select * from Sb_Class_Tb where Sb_Class_Id=\"1\"");
    QTest::newRow("injection with single quotes")
        << QString()
        << QStringLiteral("Select * from Suser_Tb where Suser_Name=\"x\" or \"1\"=\"1\" and  "
                          "Suser_Pass=\"y\"");
    QTest::newRow("second statement appended")
        << op << QStringLiteral("Select * from Gg_Tb; DROP TABLE Suser_Tb");
    QTest::newRow("empty text") << op << QString();
    // Two million characters, meant to exceed the size a request may have.
    QTest::newRow("longer than a request may be") << op << QString(2 * 1024 * 1024, u'x');
    QTest::newRow("class data without a session")
        << QString() << buildStatement(Statement::ClassDevices, {QStringLiteral("1")});
    QTest::newRow("readings without a session")
        << QString() << buildStatement(Statement::ClassReadings, {QStringLiteral("1")});
    // The operator's session is for class 1, so class 2's data is refused even with a valid
    // session.
    QTest::newRow("another class with a session")
        << op << buildStatement(Statement::ClassDevices, {QStringLiteral("2")});
    QTest::newRow("another class's readings")
        << op << buildStatement(Statement::LatestClassReadings, {QStringLiteral("2")});
}

void TestConnection::refusalsLeaveTheServerServing() {
    QFETCH(QString, account);
    QFETCH(QString, text);

    auto connection = loggedIn(account);
    TServerMethodsClient proxy(connection.get());
    MemTable table;
    // The error must come from the server's refusal. An answered statement leaves the sentinel,
    // and an empty message would not help the views.
    const QString error = errorOf([&] { quellit::loadInto(proxy, text, table); });
    QVERIFY2(error != QLatin1String("<no error>"), "refused statement was answered");
    QVERIFY(!error.trimmed().isEmpty());
    // A refusal must not drop the line; the same proxy is reused right after.
    QVERIFY(connection->connected());
    // The same proxy and connection go on working, and the tables are intact.
    quellit::loadInto(proxy, buildStatement(Statement::Announcements, {}), table);
    // Two rows are the two Gg_Tb announcements. The user count of 5 shows the appended DROP TABLE
    // never ran.
    QCOMPARE(table.recordCount(), 2);
    QCOMPARE(m_server->scalar(QStringLiteral("SELECT count(*) FROM Suser_Tb")).toInt(), 5);
}

void TestConnection::passwordChangeWithQuotesEndToEnd() {
    const QString name = QStringLiteral("pw \"x\"");
    const QString oldPass = QStringLiteral("old\"pw");
    const QString newPass = QStringLiteral("n\"e\"\"w");
    auto connection = connectTo(m_server->portText());
    TServerMethodsClient proxy(connection.get());
    MemTable table;
    // Logs in through the proxy so the PasswordUpdate below runs with this account's session.
    quellit::loadInto(proxy, buildStatement(Statement::LoginCheck, {name, oldPass}), table);
    QCOMPARE(table.recordCount(), 1);
    // The values are the new password, the class, the name and the old password. Data_Command
    // returns true when the update was accepted.
    QVERIFY(proxy.Data_Command(
        buildStatement(Statement::PasswordUpdate, {newPass, QStringLiteral("1"), name, oldPass})));
    // The old password no longer fits, so the same change now fails.
    QVERIFY(!proxy.Data_Command(
        buildStatement(Statement::PasswordUpdate, {newPass, QStringLiteral("1"), name, oldPass})));

    // A fresh connection checks the stored result independently of the session that made the
    // change.
    auto fresh = connectTo(m_server->portText());
    MemTable check;
    quellit::selectInto(fresh.get(), buildStatement(Statement::LoginCheck, {name, oldPass}), check);
    QCOMPARE(check.recordCount(), 0);
    quellit::selectInto(fresh.get(), buildStatement(Statement::LoginCheck, {name, newPass}), check);
    // Positions 2 and 3 are name and password, so the quotes in both survived storage.
    QCOMPARE(rowsOf(check, {2, 3}), QStringList{name + QLatin1Char('|') + newPass});
}

void TestConnection::sessionResumesAfterReopen() {
    const QString devices = buildStatement(Statement::ClassDevices, {QStringLiteral("1")});
    auto connection = connectTo(m_server->portText());
    // No token before login; the LoginCheck through the proxy is what creates it.
    QVERIFY(!connection->hasSessionToken());
    {
        TServerMethodsClient proxy(connection.get());
        // The views see the account row only; the token stays with the connection.
        auto* answer = proxy.Select_Data(buildStatement(
            Statement::LoginCheck, {QStringLiteral("operator"), QStringLiteral("secret")}));
        QVERIFY(answer);
        // One dataset only: if the server sends a session token along with the account row, the
        // views never see it.
        QCOMPARE(answer->size(), size_t(1));
        QCOMPARE(answer->front().rowCount(), 1);
    }
    QVERIFY(connection->hasSessionToken());

    // Closing keeps the token. open() resumes the session, so ClassDevices for class 1 then
    // returns its 6 devices without a second login.
    connection->close();
    QVERIFY(!connection->connected());
    connection->open();
    MemTable table;
    quellit::selectInto(connection.get(), devices, table);
    QCOMPARE(table.recordCount(), 6);

    // The session is the connection's: another connection without a login is refused.
    auto other = connectTo(m_server->portText());
    // A thrown Error never starts with '<', unlike the "<no error>" sentinel, so this asserts the
    // call was refused.
    QVERIFY(!errorOf([&] {
                 quellit::selectInto(other.get(), devices, table);
             }).startsWith(QLatin1Char('<')));
}

void TestConnection::refusedTokenIsForgotten() {
    // A server that has forgotten the session, e.g. after its secret changed.
    std::atomic_int resumes{0};
    QString resumedWith;
    // Probe is answered by FakeServer itself. The script then answers Session.Resume with false
    // and every other request with a login-style answer. That answer holds two datasets, the
    // second carrying the token "tok\"1".
    FakeServer fake([&](QTcpSocket& socket, const std::atomic_bool& stopping) {
        for (;;) {
            const QJsonObject request =
                QJsonDocument::fromJson(FakeServer::readLine(socket, stopping)).object();
            if (request.isEmpty())
                return;
            const QByteArray head =
                R"({"jsonrpc":"2.0","id":)" + QByteArray::number(request.value(u"id").toInteger());
            if (request.value(u"method").toString() == QLatin1String("Session.Resume")) {
                resumedWith = request.value(u"params").toArray().at(0).toString();
                ++resumes;
                FakeServer::send(socket, head + ",\"result\":false}\n");
            } else {
                FakeServer::send(socket, head + R"(,"result":{"datasets":[{"columns":["Suser_Id"],)"
                                                R"("rows":[["1"]]},{"columns":["Session_Token"],)"
                                                R"("rows":[["tok\"1"]]}]}})"
                                                "\n");
            }
        }
    });
    auto connection = connectTo(fake.portText());
    // The token dataset is taken off the answer, leaving the one account dataset.
    QCOMPARE(connection->selectData(QStringLiteral("login")).size(), size_t(1));
    QVERIFY(connection->hasSessionToken());
    connection->close();
    connection->open();
    // Reopening sends exactly one resume, carrying the token the login returned, quote included.
    QCOMPARE(int(resumes), 1);
    QCOMPARE(resumedWith, QStringLiteral("tok\"1"));
    // A refused resume forgets the token but keeps the new connection open.
    QVERIFY(!connection->hasSessionToken());
    QVERIFY(connection->connected());
    connection->close();
    connection->open(); // nothing left to resume
    // With no token left, the next reopen sends no resume, so the count stays at 1.
    QCOMPARE(int(resumes), 1);
}

void TestConnection::proxyOnClosedConnection() {
    DsConnection never;
    // Constructing the proxy on a connection that was never opened, or on nullptr, throws the same
    // text.
    QCOMPARE(errorOf([&] { TServerMethodsClient proxy(&never); }), NilConnection);
    QCOMPARE(errorOf([&] { TServerMethodsClient proxy(nullptr); }), NilConnection);
    auto closed = connectTo(m_server->portText());
    closed->close();
    MemTable table;
    QCOMPARE(errorOf([&] {
                 quellit::selectInto(closed.get(), buildStatement(Statement::Announcements, {}),
                                     table);
             }),
             NilConnection);
    // A direct call on the closed connection fails the same way, without trying to reconnect.
    QCOMPARE(errorOf([&] { closed->call(QStringLiteral("TServerMethods.EchoString"), 1); }),
             NilConnection);
}

void TestConnection::twoAnswersOnOneProxy() {
    auto connection = loggedIn(QStringLiteral("operator"));
    MemTable first;
    MemTable second;
    {
        // One proxy serves several answers in turn; each loadInto fills its own table.
        TServerMethodsClient proxy(connection.get());
        quellit::loadInto(proxy, buildStatement(Statement::Announcements, {}), first);
        quellit::loadInto(proxy, buildStatement(Statement::ClassDevices, {QStringLiteral("1")}),
                          second);
        QCOMPARE(proxy.EchoString(QStringLiteral("回声 \"x\"")), QStringLiteral("回声 \"x\""));
        QCOMPARE(proxy.ReverseString(QStringLiteral("abc")), QStringLiteral("cba"));
        // The proxy owns what it is given.
        QPointer<QObject> sender = new QObject;
        // The proxy deletes the object it is handed, which the QPointer turns into null.
        proxy.DSServerModuleCreate(sender);
        QVERIFY(sender.isNull());
        // Released here without ever having called Data_Command.
    }
    QCOMPARE(rowsOf(first, {1}).size(), 2);
    QCOMPARE(rowsOf(first, {1}).first(), QStringLiteral("周日停水检修 \"东区\""));
    // Six class-1 devices, and the current record after loading is device A.
    QCOMPARE(second.recordCount(), 6);
    QCOMPARE(second.fieldByName(QStringLiteral("SB_NAME")), QStringLiteral("A"));
}

void TestConnection::loadPatternNeedsDataset0_data() {
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<bool>("proxyGetsNone");
    // A null result makes Select_Data return nullptr. An empty datasets list gives a non-null
    // answer that still has no dataset 0.
    QTest::newRow("null result") << QByteArray("null") << true;
    QTest::newRow("no dataset") << QByteArray(R"({"datasets":[]})") << false;
}

void TestConnection::loadPatternNeedsDataset0() {
    QFETCH(QByteArray, result);
    QFETCH(bool, proxyGetsNone);
    // The fake server answers the probe itself. The script answers every later request with this
    // row's result under the request's id.
    FakeServer fake([result](QTcpSocket& socket, const std::atomic_bool& stopping) {
        for (;;) {
            const QJsonObject request =
                QJsonDocument::fromJson(FakeServer::readLine(socket, stopping)).object();
            if (request.isEmpty())
                return;
            FakeServer::send(socket, R"({"jsonrpc":"2.0","id":)" +
                                         QByteArray::number(request.value(u"id").toInteger()) +
                                         R"(,"result":)" + result + "}\n");
        }
    });
    auto connection = connectTo(fake.portText());
    TServerMethodsClient proxy(connection.get());
    QCOMPARE(proxy.Select_Data(QStringLiteral("q")) == nullptr, proxyGetsNone);
    // The table was closed before the answer was found wanting: nothing of earlier answers stays.
    MemTable table;
    // Pre-loads a one-column table so that leftovers would show if loadInto failed to close it
    // first.
    table.appendDataset(quellit::protocol::Dataset({QStringLiteral("old")}));
    table.open();
    // Both rows fail the same way, whether or not Select_Data returned an answer object.
    QCOMPARE(errorOf([&] { quellit::loadInto(proxy, QStringLiteral("q"), table); }),
             QStringLiteral("服务器的应答中没有数据集。"));
    QVERIFY(!table.isOpen());
    QCOMPARE(table.data().columnCount(), 0);
    // An answer without a dataset is still a well-formed reply, so the line stays open.
    QVERIFY(connection->connected());
}

void TestConnection::plainOpenAsksHealthFirst_data() {
    QTest::addColumn<QByteArray>("answer"); // ID stands for the probe's id
    QTest::addColumn<QString>("error");

    QTest::newRow("healthy") << QByteArray(R"({"jsonrpc":"2.0","id":ID,"result":true})")
                             << QString();
    QTest::newRow("database down")
        << QByteArray(R"({"jsonrpc":"2.0","id":ID,"result":false})") << QString();
    // A server from before the probe does not encrypt either.
    QTest::newRow("server without the method")
        << QByteArray(R"({"jsonrpc":"2.0","id":ID,"error":{"code":-32601,)"
                      R"("message":"unknown method Server.Health"}})")
        << QString();
    QTest::newRow("full server") << QByteArray(
                                        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32004,)"
                                        R"("message":"server full, try later"}})")
                                 << QStringLiteral("server full, try later");
}

// Probe::PassedOn lets the script see and answer Server.Health itself.
void TestConnection::plainOpenAsksHealthFirst() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);
    QStringList requests; // method and parameters, in the order they came
    FakeServer fake(
        [&](QTcpSocket& socket, const std::atomic_bool& stopping) {
            // Only the first request gets the row's answer; every later one is answered "back".
            for (bool first = true;; first = false) {
                const QJsonObject request =
                    QJsonDocument::fromJson(FakeServer::readLine(socket, stopping)).object();
                if (request.isEmpty())
                    return;
                // Each request is recorded as its method followed by its params in compact JSON,
                // e.g. Server.Health [""].
                requests << request.value(u"method").toString() + QLatin1Char(' ') +
                                QString::fromUtf8(QJsonDocument(request.value(u"params").toArray())
                                                      .toJson(QJsonDocument::Compact));
                const QByteArray id = QByteArray::number(request.value(u"id").toInteger());
                if (!first) {
                    FakeServer::send(socket, R"({"jsonrpc":"2.0","id":)" + id +
                                                 R"(,"result":"back"})"
                                                 "\n");
                    continue;
                }
                FakeServer::send(socket, QByteArray(answer).replace("ID", id) + '\n');
                // In the full-server row, the script closes the connection right after answering.
                if (!error.isEmpty())
                    return; // turned away
            }
        },
        FakeServer::Probe::PassedOn);
    DsConnection connection;
    connection.setParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    connection.setParam(QStringLiteral("Port"), fake.portText());
    bool switchAsked = false;
    // The hook records whether it was ever asked and answers yes. No row here may ask it.
    connection.setSwitchHook([&](const QString&, const QString&) { return switchAsked = true; });
    const QString got = errorOf([&] {
        connection.open();
        QCOMPARE(connection.call(QStringLiteral("TServerMethods.EchoString"), QStringLiteral("x"))
                     .toString(),
                 QStringLiteral("back"));
    });
    // Healthy, database-down and method-unknown answers all let open() and the echo succeed. Only
    // the full-server row fails, with the server's message in the error.
    QVERIFY2(error.isEmpty() ? got == QStringLiteral("<no error>") : got.contains(error),
             qPrintable(got));
    QVERIFY(!switchAsked);
    QCOMPARE(connection.connected(), error.isEmpty());
    // The probe is always the first request, with one empty-string parameter. The echo follows
    // only when the open succeeded.
    QStringList expected{QStringLiteral("Server.Health [\"\"]")};
    if (error.isEmpty())
        expected << QStringLiteral("TServerMethods.EchoString [\"x\"]");
    QCOMPARE(requests, expected);
}

void TestConnection::openingAnOpenConnectionKeepsIt() {
    // The fake server answers the probe and then keeps the line open without answering anything
    // else.
    FakeServer fake(FakeServer::stayQuiet);
    auto connection = connectTo(fake.portText());
    // Waits until the server thread has accepted the one connection made by connectTo.
    QTRY_COMPARE(fake.connections(), 1);
    connection->open();
    connection->open();
    // A reconnect would drop the first connection and make a second one.
    QTest::qWait(300);
    // No script has returned and only one connection was accepted, so neither extra open()
    // replaced the line.
    QCOMPARE(fake.finished(), 0);
    QCOMPARE(fake.connections(), 1);
    QVERIFY(connection->connected());
}

void TestConnection::openingAConnectionTheServerClosedReconnects_data() {
    QTest::addColumn<QByteArray>("partingWords");
    QTest::newRow("closed without a word") << QByteArray();
    QTest::newRow("closed after an error line")
        << QByteArray(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"bye"}})"
                      "\n");
}

void TestConnection::openingAConnectionTheServerClosedReconnects() {
    QFETCH(QByteArray, partingWords);
    // The first connection is dropped by the server, as an idle one would be; the second one
    // answers.
    std::atomic_int accepted{0};
    FakeServer fake([&](QTcpSocket& socket, const std::atomic_bool& stopping) {
        // The first connection gets only its parting words, possibly none, before the script
        // returns and the socket is closed.
        if (accepted++ == 0) {
            FakeServer::send(socket, partingWords);
            return;
        }
        // The second connection answers one request with "back" under the same id, then stays
        // open.
        const QJsonObject request =
            QJsonDocument::fromJson(FakeServer::readLine(socket, stopping)).object();
        FakeServer::send(
            socket, QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                              {QStringLiteral("id"), request[QLatin1String("id")]},
                                              {QStringLiteral("result"), QStringLiteral("back")}})
                            .toJson(QJsonDocument::Compact) +
                        '\n');
        FakeServer::stayQuiet(socket, stopping);
    });
    auto connection = connectTo(fake.portText());
    // No event processing meanwhile: the socket has not noticed, as between two calls.
    for (int i = 0; i < 500 && fake.finished() < 1; ++i)
        QThread::msleep(10);
    QThread::msleep(50);
    // The client still reports itself connected, since nothing has processed the close yet. open()
    // has to find the line dead and dial again.
    QVERIFY(connection->connected());
    connection->open();
    QCOMPARE(connection->call(QStringLiteral("TServerMethods.EchoString"), QStringLiteral("x"))
                 .toString(),
             QStringLiteral("back")); // only the second connection answers
}

void TestConnection::aFullServerSaysSoAndKeepsTheSession() {
    TestServer server; // its standard fixture: operator/secret in class 1
    // A server allowing a single connection, started with its standard fixture rather than the one
    // from initTestCase.
    QVERIFY(server.start({QStringLiteral("--max-connections"), QStringLiteral("1")}));
    // Socket count of the server process with no client, used below to see when a closed client
    // has really gone.
    const int serverAlone = openSockets(server.processId());
    auto connection = connectTo(server.portText());
    {
        TServerMethodsClient proxy(connection.get());
        QVERIFY(proxy.Select_Data(buildStatement(
            Statement::LoginCheck, {QStringLiteral("operator"), QStringLiteral("secret")})));
    }
    connection->close();
    // Retries until the server's socket count is back to its level before the client connected.
    QTRY_COMPARE(openSockets(server.processId()), serverAlone); // until the server has seen it go

    auto other = connectTo(server.portText());
    {
        // Logged in, it takes the one slot; before its login it would not.
        TServerMethodsClient proxy(other.get());
        QVERIFY(proxy.Select_Data(buildStatement(
            Statement::LoginCheck, {QStringLiteral("operator"), QStringLiteral("secret")})));
    }
    // The one slot is taken by the logged-in other connection. Reopening fails with a message
    // mentioning "full", but the token survives the refusal.
    const QString full = errorOf([&] { connection->open(); });
    QVERIFY2(full.contains(QStringLiteral("full")), qPrintable(full));
    QVERIFY(connection->hasSessionToken());

    other.reset();
    // Once other is destroyed the slot frees up at some point, so the open is retried until it
    // succeeds.
    QTRY_VERIFY(errorOf([&] { connection->open(); }) == QStringLiteral("<no error>"));
    MemTable table;
    quellit::selectInto(connection.get(),
                        buildStatement(Statement::ClassDevices, {QStringLiteral("1")}), table);
    // The resumed session reads class 1, which has 5 devices in this server's fixture, not the 6
    // of the shared one.
    QCOMPARE(table.recordCount(), 5);
}

void TestConnection::badSettingsRefusedAtOpen_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("mentions");

    // A port nobody listens on: the fake server's, after it has gone.
    quint16 closedPort = 0;
    {
        // The server is destroyed at the end of this block, after listening on its port, so that
        // port now refuses connections.
        FakeServer gone(FakeServer::stayQuiet);
        closedPort = gone.port();
    }
    const QString local = QStringLiteral("127.0.0.1");
    // mentions is text the error must contain: the rejected value itself, or a fixed word for the
    // empty, zero and missing-host rows.
    QTest::newRow("port not a number") << local << QStringLiteral("10a0") << QStringLiteral("10a0");
    QTest::newRow("port empty") << local << QString() << QStringLiteral("端口");
    QTest::newRow("port zero") << local << QStringLiteral("0") << QStringLiteral("端口");
    QTest::newRow("port too large") << local << QStringLiteral("65536") << QStringLiteral("65536");
    QTest::newRow("port negative") << local << QStringLiteral("-1") << QStringLiteral("-1");
    QTest::newRow("no host") << QString() << QStringLiteral("1000") << QStringLiteral("地址");
    QTest::newRow("nobody listening")
        << local << QString::number(closedPort) << QString::number(closedPort);
}

void TestConnection::badSettingsRefusedAtOpen() {
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, mentions);
    DsConnection connection;
    connection.setParam(QStringLiteral("HostName"), host);
    connection.setParam(QStringLiteral("Port"), port);
    const QString error = errorOf([&] { connection.open(); });
    QVERIFY2(error.contains(mentions), qPrintable(error));
    // A refused open leaves the connection closed.
    QVERIFY(!connection.connected());
}

void TestConnection::misbehavingServer_data() {
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QString>("mentions");
    QTest::addColumn<bool>("staysOpen");

    // behaviour selects a case of the script below, with 4 falling to default. staysOpen says
    // whether the connection must survive the failure.
    QTest::newRow("silent") << 0 << QStringLiteral("没有应答") << false;
    QTest::newRow("answer cut off, then gone") << 1 << QStringLiteral("断开") << false;
    QTest::newRow("malformed answer") << 2 << QStringLiteral("无法读取") << false;
    QTest::newRow("error object") << 3 << QStringLiteral("数据库忙") << true;
    QTest::newRow("closes without answering") << 4 << QStringLiteral("断开") << false;
    // An answer to some earlier request is passed over; the call takes the one with its own id.
    QTest::newRow("stale answer first") << 5 << QString() << true;
}

void TestConnection::misbehavingServer() {
    QFETCH(int, behaviour);
    QFETCH(QString, mentions);
    QFETCH(bool, staysOpen);

    FakeServer fake([behaviour](QTcpSocket& socket, const std::atomic_bool& stopping) {
        // FakeServer has already answered the probe, so this line is the Announcements request,
        // whose id the answers reuse.
        const QByteArray request = FakeServer::readLine(socket, stopping);
        const qint64 id = QJsonDocument::fromJson(request).object().value(u"id").toInteger();
        const QByteArray head = R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id);
        switch (behaviour) {
        case 0:
            FakeServer::stayQuiet(socket, stopping);
            break;
        case 1:
            // No newline and then a return, so the client gets half a line and then a closed
            // socket.
            FakeServer::send(socket,
                             head + R"(,"result":{"datasets":[{"columns":["a"],"rows":[["1"],)");
            break;
        case 2:
            // "tru" is not valid JSON; the line stays open so that only the parse failure causes
            // the error.
            FakeServer::send(socket, head + ",\"result\":tru}\n");
            FakeServer::stayQuiet(socket, stopping);
            break;
        case 3:
            // A well-formed error under the right id keeps the stream in step, so this is the one
            // failing row that stays open.
            FakeServer::send(socket, head + R"(,"error":{"code":-32003,"message":"数据库忙"}})"
                                            "\n");
            FakeServer::stayQuiet(socket, stopping);
            break;
        case 5:
            // Sends an answer for id - 1 before the real one. The call must skip the stale line
            // and return "own".
            FakeServer::send(socket,
                             R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id - 1) +
                                 R"(,"result":{"datasets":[{"columns":["a"],"rows":[["stale"]]}]}})"
                                 "\n" +
                                 head +
                                 R"(,"result":{"datasets":[{"columns":["a"],"rows":[["own"]]}]}})"
                                 "\n");
            FakeServer::stayQuiet(socket, stopping);
            break;
        default:
            break;
        }
    });
    auto connection = connectTo(fake.portText());
    // 300 ms makes the silent row time out quickly; the 5000 ms bound below checks that no wait
    // overran it.
    connection->setTimeoutMs(300);
    QElapsedTimer clock;
    clock.start();
    QString value;
    const QString error = errorOf([&] {
        const auto answer = connection->selectData(buildStatement(Statement::Announcements, {}));
        value = answer.front().value(0, 0);
    });
    if (mentions.isEmpty())
        QCOMPARE(value, QStringLiteral("own"));
    else
        QVERIFY2(error.contains(mentions), qPrintable(error));
    QVERIFY(clock.elapsed() < 5000);
    // A call that lost its place in the stream must not leave the connection open, or a late
    // answer could pass for the next one.
    QCOMPARE(connection->connected(), staysOpen);
}

void TestConnection::serverStoppedWhileCalling() {
    // A client in a thread of its own keeps calling while the server goes away under it.
    std::atomic_bool called{false};
    QString error;
    int calls = 0;
    // The client thread logs in on the shared server and loops until a call throws. Reaching
    // 100000 calls would mean the stop went unnoticed.
    std::thread client([&] {
        try {
            auto connection = loggedIn(QStringLiteral("operator"));
            connection->setTimeoutMs(5000);
            const QString readings =
                buildStatement(Statement::ClassReadings, {QStringLiteral("1")});
            for (; calls < 100000; ++calls) {
                connection->selectData(readings);
                called = true;
            }
        } catch (const Error& e) {
            error = e.text();
        }
    });
    // Stops the server only after at least one call has succeeded, so the stop lands during the
    // loop.
    while (!called)
        QTest::qWait(10);
    m_server->stop();
    client.join();
    // Either the call lost its line, or it found the line closed already and the one attempt
    // to reconnect was refused.
    QVERIFY2(error.contains(QStringLiteral("断开")) ||
                 error.contains(QStringLiteral("无法连接服务器")),
             qPrintable(error));
    // Fewer than 100000 calls means the loop ended by an error, not by running out.
    QVERIFY(calls < 100000);

    DsConnection again;
    again.setParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    again.setParam(QStringLiteral("Port"), m_server->portText());
    // With the server stopped, opening on its port fails with an error naming the port.
    QVERIFY(errorOf([&] { again.open(); }).contains(m_server->portText()));
}

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
