/*
 * Tests the password-change dialog against a live test server, one fresh account per test run.
 * initTestCase starts a single server for the whole run. init gives every test function and every
 * data row a new account name and a new ClientFixture, and cleanup drops that fixture. Each test
 * first calls logIn, then builds the recorder and the PasswordDialog wrapper, enters passwords and
 * clicks. It then checks the recorded messages, whether the dialog stayed open, and the hash the
 * server holds or the [User] section of the settings file. The test expects the account name in
 * edt1 right after construction, so logIn must come before the dialog is built.
 */
#include "dialogs/Edit_Pass_Unit.h"
#include "platform/core/DsConnection.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"
#include "tests/support/ClientFixture.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestServer.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Message texts the recorder must capture, compared character for character. NoConnection is the
// English error raised when the click runs on a closed connection, as the last row of
// refusedChangeKeepsPassword_data shows.
const QString Differ = QStringLiteral("两次输入新密码不同，请重新输入！");
const QString WrongOld = QStringLiteral("原始密码输入错误！");
const QString Changed = QStringLiteral("修改密码成功，请用新密码重新登录系统！");
const QString EmptyNew = QStringLiteral("新密码不能为空，请重新输入！");
const QString NoConnection =
    QStringLiteral("Connection cannot be nil.  Make sure the connection has been opened.");

// Members are initialized in declaration order, so form exists before the findChild lookups run. A
// control renamed in the form would leave a null pointer here.
struct PasswordDialog {
    TEdit_Pass_Form form;
    QLineEdit* edt1 = form.findChild<QLineEdit*>(QStringLiteral("edt1"));
    QLineEdit* edt2 = form.findChild<QLineEdit*>(QStringLiteral("edt2"));
    QLineEdit* edt3 = form.findChild<QLineEdit*>(QStringLiteral("edt3"));
    QLineEdit* edt4 = form.findChild<QLineEdit*>(QStringLiteral("edt4"));
    QPushButton* btn1 = form.findChild<QPushButton*>(QStringLiteral("btn1"));

    PasswordDialog() { form.show(); }
    // Sets the old, new and repeated boxes (edt2, edt3, edt4) and clicks btn1, leaving edt1, the
    // disabled account box, alone. The click is handled within mouseClick, so callers read
    // messages and state right after it returns.
    void change(const QString& oldPass, const QString& newPass, const QString& repeated) {
        edt2->setText(oldPass);
        edt3->setText(newPass);
        edt4->setText(repeated);
        QTest::mouseClick(btn1, Qt::LeftButton);
    }
};

} // namespace

class TestEditPass final : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void refusedChangeKeepsPassword_data();
    void refusedChangeKeepsPassword();
    void changeStoresOnlyAHash();
    void rememberedPasswordFollowsChange_data();
    void rememberedPasswordFollowsChange();

  private:
    // A logged-in client whose account belongs to this test case alone.
    void logIn(const QString& password);
    QString storedHash() const;
    bool serverAccepts(const QString& password) const;

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<ClientFixture> m_client;
    // Account of the current run: pw1, pw2 and so on from m_accounts. The server lives for the
    // whole run, so a reused name would meet a password an earlier row had changed.
    QString m_account;
    int m_accounts = 0;
};

void TestEditPass::initTestCase() {
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->start());
}

void TestEditPass::init() {
    // The counter runs per data row as well, so the seventh run of any test function gets pw7.
    m_account = QStringLiteral("pw%1").arg(++m_accounts);
    m_client = std::make_unique<ClientFixture>(serverIni(m_server->portText()));
}

void TestEditPass::cleanup() {
    m_client.reset();
}

void TestEditPass::logIn(const QString& password) {
    m_server->addUser(QStringLiteral("1"), m_account, password);
    QVERIFY(openSession(m_server->portText(), m_account, password));
    // Sets the session globals the dialog reads, as a real login would. Class id "1" matches the
    // addUser call above.
    Cur_Class_Id = QStringLiteral("1");
    Cur_User_Name = m_account;
    Cur_User_Pass = password;
}

// Reads the password column straight from the server database, so the test sees exactly what was
// stored. m_account is pasted into the SQL text, which holds here because every name has the pwN
// form.
QString TestEditPass::storedHash() const {
    return m_server
        ->scalar(
            QStringLiteral("SELECT Suser_Pass FROM Suser_Tb WHERE Suser_Name='%1'").arg(m_account))
        .toString();
}

// Runs the client's own login-check statement over the main window's connection and counts a
// non-empty result table as acceptance. The result overwrites whatever fdmtbl1 held.
bool TestEditPass::serverAccepts(const QString& password) const {
    quellit::selectInto(CMainForm->con1,
                        quellit::protocol::buildStatement(quellit::protocol::Statement::LoginCheck,
                                                          {m_account, password}),
                        CMainForm->fdmtbl1);
    return !CMainForm->fdmtbl1.isEmpty();
}

// Each row is a refused change: its message must be the only one, the dialog stays open and the
// stored hash stays the same. The comparisons are exact, so letter case and a trailing blank count
// as differences.
void TestEditPass::refusedChangeKeepsPassword_data() {
    QTest::addColumn<QString>("oldPass");
    QTest::addColumn<QString>("newPass");
    QTest::addColumn<QString>("repeated");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("message");

    QTest::newRow("repetition differs") << u"old"_s << u"new1"_s << u"new2"_s << true << Differ;
    QTest::newRow("repetition differs in letter case")
        << u"old"_s << u"NewPass"_s << u"newpass"_s << true << Differ;
    QTest::newRow("repetition with a trailing blank")
        << u"old"_s << u"new"_s << u"new "_s << true << Differ;
    // Both entries are equal but empty, so the emptiness check, not the repetition check, decides
    // the message.
    QTest::newRow("empty new password") << u"old"_s << QString() << QString() << true << EmptyNew;
    QTest::newRow("wrong old password") << u"wrong"_s << u"new"_s << u"new"_s << true << WrongOld;
    QTest::newRow("old password in other letter case")
        << u"OLD"_s << u"new"_s << u"new"_s << true << WrongOld;
    // The proxy is made before the comparison, so a closed connection is what the operator hears.
    QTest::newRow("closed connection comes first")
        << u"old"_s << u"new1"_s << u"new2"_s << false << NoConnection;
}

void TestEditPass::refusedChangeKeepsPassword() {
    QFETCH(QString, oldPass);
    QFETCH(QString, newPass);
    QFETCH(QString, repeated);
    QFETCH(bool, connected);
    QFETCH(QString, message);

    logIn(QStringLiteral("old"));
    const QString hashBefore = storedHash();
    MessageRecorder messages;
    PasswordDialog dialog;
    QCOMPARE(dialog.edt1->text(), m_account);
    QVERIFY(!dialog.edt1->isEnabled());
    // The connection is closed after the dialog is built, so only the click meets the closed
    // connection.
    if (!connected)
        CMainForm->con1->close();
    dialog.change(oldPass, newPass, repeated);

    // Exactly one message is allowed, so a refusal followed by a second message also fails.
    QCOMPARE(messages.texts(), QStringList{message});
    QVERIFY(dialog.form.isVisible());
    QCOMPARE(storedHash(), hashBefore);
}

void TestEditPass::changeStoresOnlyAHash() {
    logIn(QStringLiteral("old"));
    MessageRecorder messages;
    PasswordDialog dialog;

    // Plain and doubled quotes show the new password reaches the statement whole, without being
    // cut at a quote.
    const QString quoted = QStringLiteral("n\"e\"\"w");
    dialog.change(QStringLiteral("old"), quoted, quoted);
    QCOMPARE(messages.texts(), QStringList{Changed});
    const QString hash = storedHash();
    // The stored value must be an Argon2id encoded hash. The hash is printed when the check fails.
    QVERIFY2(hash.startsWith(QStringLiteral("$argon2id$")), qPrintable(hash));
    QVERIFY(!hash.contains(quoted));
    // The successful check last: it leaves the connection with a fresh session.
    QVERIFY(!serverAccepts(QStringLiteral("old")));
    QVERIFY(serverAccepts(quoted));
    // The client goes on as before: the dialog stays, the state knows the new password.
    QVERIFY(dialog.form.isVisible());
    QCOMPARE(Cur_User_Pass, quoted);

    // Same entries again: the old password no longer matches.
    messages.clear();
    QTest::mouseClick(dialog.btn1, Qt::LeftButton);
    QCOMPARE(messages.texts(), QStringList{WrongOld});
    // The hash being unchanged shows the refused second attempt did not rewrite the row.
    QCOMPARE(storedHash(), hash);
}

// Only a remembered entry for this very account takes the new password. Blank remembered values
// and another account's remembered values must stay as they were.
void TestEditPass::rememberedPasswordFollowsChange_data() {
    QTest::addColumn<QByteArray>("user");      // [User] before; %1 is the account
    QTest::addColumn<QStringList>("expected"); // UserName, UserPass, UserC after

    QTest::newRow("remembered") << QByteArray("UserName=%1\nUserPass=old\nUserC=1\n")
                                << QStringList{u"%1"_s, u"brand new"_s, u"1"_s};
    QTest::newRow("not remembered, typed at login")
        << QByteArray("UserName=\nUserPass=\nUserC=0\n") << QStringList{u""_s, u""_s, u"0"_s};
    QTest::newRow("another account remembered")
        << QByteArray("UserName=someone\nUserPass=theirs\nUserC=1\n")
        << QStringList{u"someone"_s, u"theirs"_s, u"1"_s};
}

void TestEditPass::rememberedPasswordFollowsChange() {
    QFETCH(QByteArray, user);
    QFETCH(QStringList, expected);
    logIn(QStringLiteral("old"));
    const QString section = QStringLiteral("User");
    // Writes the [User] section line by line, replacing %1 with this run's account name, which is
    // known only after init.
    for (const QByteArray& line : user.split('\n')) {
        if (line.isEmpty())
            continue;
        // Every data line holds one '=', so kv has exactly a key and a value.
        const QList<QByteArray> kv = line.split('=');
        Ini_File->writeString(section, QString::fromUtf8(kv.at(0)),
                              QString::fromUtf8(kv.at(1)).replace(u"%1"_s, m_account));
    }
    MessageRecorder messages;
    PasswordDialog dialog;
    dialog.change(QStringLiteral("old"), QStringLiteral("brand new"), QStringLiteral("brand new"));
    QCOMPARE(messages.texts(), QStringList{Changed});
    const QStringList after{Ini_File->readString(section, QStringLiteral("UserName"), {}),
                            Ini_File->readString(section, QStringLiteral("UserPass"), {}),
                            Ini_File->readString(section, QStringLiteral("UserC"), {})};
    // The expected values get the same %1 replacement, so the remembered row compares against this
    // run's account.
    QStringList wanted;
    for (const QString& value : expected)
        wanted << QString(value).replace(u"%1"_s, m_account);
    QCOMPARE(after, wanted);
}

QTEST_MAIN(TestEditPass)
#include "tst_editpass.moc"
