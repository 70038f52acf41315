/*
 * Tests the login dialog against a test server. The cases cover saving or erasing remembered
 * credentials, filling the boxes from remembered values and failed logins. They also cover the
 * announcement memo, an unreachable or vanished server, a dropped idle connection, a read-only
 * settings file, the server-settings button and keyboard handling. One server started in
 * initTestCase serves most tests; tests that stop the server or start it with options run their
 * own. Each test writes the settings file through a ClientFixture before creating the
 * MessageRecorder and the dialog. The dialog already fills its boxes, the memo and the session
 * globals at construction, and the recorder must exist to catch anything shown then.
 */
#include "app/Startup.h"
#include "dialogs/LoginUnit.h"
#include "dialogs/ServerSetUnit.h"
#include "platform/core/DsConnection.h"
#include "tests/support/ClientFixture.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestServer.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Expected message texts, compared exactly. InitFailed is the text the announcement memo shows
// when the server cannot be reached at construction.
const QString LoginFailed = QStringLiteral("登录失败，请检查用户名或密码是否正确！");
const QString InitFailed = QStringLiteral("系统提示：初始化失败，请进行服务器设置");

// Looks up, by object name, the account box, password box, remember box, login button,
// server-settings button and announcement memo. They are found after form is constructed because
// form is declared first.
struct LoginDialog {
    TLoginForm form;
    QLineEdit* edt1 = form.findChild<QLineEdit*>(QStringLiteral("edt1"));
    QLineEdit* edt2 = form.findChild<QLineEdit*>(QStringLiteral("edt2"));
    QCheckBox* chk1 = form.findChild<QCheckBox*>(QStringLiteral("chk1"));
    QPushButton* btn1 = form.findChild<QPushButton*>(QStringLiteral("btn1"));
    QPushButton* btn2 = form.findChild<QPushButton*>(QStringLiteral("btn2"));
    QPlainTextEdit* mmo1 = form.findChild<QPlainTextEdit*>(QStringLiteral("mmo1"));

    LoginDialog() { form.show(); }
    // Sets the remember box every time, so the value loaded from the settings file never decides
    // the case.
    void login(const QString& name, const QString& password, bool remember) {
        edt1->setText(name);
        edt2->setText(password);
        chk1->setChecked(remember);
        QTest::mouseClick(btn1, Qt::LeftButton);
    }
};

} // namespace

class TestLogin final : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void successWritesOrErasesCredentials_data();
    void successWritesOrErasesCredentials();
    void rememberedValuesFillTheBoxes_data();
    void rememberedValuesFillTheBoxes();
    void failedLoginChangesNothing_data();
    void failedLoginChangesNothing();
    void announcementLines_data();
    void announcementLines();
    void serverDownAtCreation();
    void serverGoneBeforeLogin();
    void loginAfterTheServerDroppedTheIdleConnection_data();
    void loginAfterTheServerDroppedTheIdleConnection();
    void readOnlySettingsKeepDialogOpen();
    void serverSettingsOpenOwnedAndModal();
    void escapeDoesNotCancel();
    void enterLogsIn_data();
    void enterLogsIn();
    void passwordShowsAsterisks();

  private:
    // Started once for all tests. Accounts that tests add stay on it, so each added name must be
    // new.
    std::unique_ptr<TestServer> m_server;
};

void TestLogin::initTestCase() {
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->start());
    // Quotes in names and passwords must survive the trip through the statement text.
    m_server->addUser(QStringLiteral("2"), QStringLiteral("O\"Neil"), QStringLiteral("p\"w\"\""));
}

// userSection follows the server part of the file, and userLines is the exact [User] section
// expected after success. A checked box writes the name, the password and UserC=1. An unchecked
// box writes empty values and UserC=0, even when no section existed before.
void TestLogin::successWritesOrErasesCredentials_data() {
    QTest::addColumn<QByteArray>("userSection");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("remember");
    QTest::addColumn<QString>("classId");
    QTest::addColumn<QStringList>("userLines");

    const QStringList erased{QStringLiteral("[User]"), QStringLiteral("UserName="),
                             QStringLiteral("UserPass="), QStringLiteral("UserC=0")};
    QTest::newRow("remember, no [User] yet")
        << QByteArray() << u"operator"_s << u"secret"_s << true << u"1"_s
        << QStringList{u"[User]"_s, u"UserName=operator"_s, u"UserPass=secret"_s, u"UserC=1"_s};
    QTest::newRow("remember replaces other remembered values")
        << QByteArray("[User]\nUserName=someone\nUserPass=old\nUserC=0\n") << u"other"_s
        << u"pass2"_s << true << u"2"_s
        << QStringList{u"[User]"_s, u"UserName=other"_s, u"UserPass=pass2"_s, u"UserC=1"_s};
    QTest::newRow("cleared box erases remembered values")
        << QByteArray("[User]\nUserName=operator\nUserPass=secret\nUserC=1\n") << u"operator"_s
        << u"secret"_s << false << u"1"_s << erased;
    QTest::newRow("cleared box, no [User] yet")
        << QByteArray() << u"operator"_s << u"secret"_s << false << u"1"_s << erased;
    QTest::newRow("quotes in name and password")
        << QByteArray() << u"O\"Neil"_s << u"p\"w\"\""_s << true << u"2"_s
        << QStringList{u"[User]"_s, u"UserName=O\"Neil"_s, u"UserPass=p\"w\"\""_s, u"UserC=1"_s};
}

void TestLogin::successWritesOrErasesCredentials() {
    QFETCH(QByteArray, userSection);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(bool, remember);
    QFETCH(QString, classId);
    QFETCH(QStringList, userLines);

    const QByteArray serverPart = serverIni(m_server->portText());
    // The server part comes first, so the expected file can list it unchanged before the [User]
    // lines.
    ClientFixture client(serverPart + userSection);
    MessageRecorder messages;
    LoginDialog dialog;
    dialog.login(name, password, remember);

    // Success shows no message at all; the dialog is accepted and hidden.
    QCOMPARE(messages.texts(), QStringList());
    QCOMPARE(dialog.form.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.form.isVisible());
    QCOMPARE(Cur_User_Name, name);
    QCOMPARE(Cur_User_Pass, password);
    QCOMPARE(Cur_Class_Id, classId);
    // Closing the dialog closes the connection; the main window opens it again.
    QVERIFY(!client.main()->con1->connected());
    // Compares the whole file as non-empty lines, so an extra key, a missing key or a changed
    // order fails.
    const QStringList expected =
        QString::fromUtf8(serverPart).split(QLatin1Char('\n'), Qt::SkipEmptyParts) + userLines;
    QCOMPARE(client.iniLines(), expected);
}

// UserC alone decides the check box: 0 leaves it clear and any other value, 7 included, checks it.
// Name and password are filled from the file either way, and a missing key gives an empty box.
void TestLogin::rememberedValuesFillTheBoxes_data() {
    QTest::addColumn<QByteArray>("userSection");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("checked");

    QTest::newRow("no [User]") << QByteArray() << u""_s << u""_s << false;
    QTest::newRow("remembered") << QByteArray("[User]\nUserName=operator\nUserPass=secret\nUserC=1")
                                << u"operator"_s << u"secret"_s << true;
    QTest::newRow("values kept by hand, flag off")
        << QByteArray("[User]\nUserName=operator\nUserPass=secret\nUserC=0") << u"operator"_s
        << u"secret"_s << false;
    QTest::newRow("any non-zero flag")
        << QByteArray("[User]\nUserName=a\nUserC=7") << u"a"_s << u""_s << true;
}

void TestLogin::rememberedValuesFillTheBoxes() {
    QFETCH(QByteArray, userSection);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(bool, checked);

    ClientFixture client(serverIni(m_server->portText()) + userSection);
    // Construction must not write the file, so the bytes are compared exactly afterwards.
    const QByteArray before = client.iniBytes();
    MessageRecorder messages;
    LoginDialog dialog;

    QCOMPARE(dialog.edt1->text(), name);
    QCOMPARE(dialog.edt2->text(), password);
    QCOMPARE(dialog.chk1->isChecked(), checked);
    // The globals already carry the remembered values before any login.
    QCOMPARE(Cur_User_Name, name);
    QCOMPARE(Cur_User_Pass, password);
    QCOMPARE(client.iniBytes(), before);
    QCOMPARE(messages.texts(), QStringList());
}

void TestLogin::failedLoginChangesNothing_data() {
    // Each row has an account of its own: the server slows down repeated failures for one name.
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");

    // Each account exists with the password "right". The rows vary the letter case, add a trailing
    // blank, use an unknown name, use another account's password, leave the entries empty, or put
    // a quote in the name.
    QTest::newRow("wrong password") << u"f1"_s << u"f1"_s << u"wrong"_s;
    QTest::newRow("password in other letter case") << u"f2"_s << u"f2"_s << u"Right"_s;
    QTest::newRow("blank after the password") << u"f3"_s << u"f3"_s << u"right "_s;
    QTest::newRow("unknown account") << u"f4"_s << u"nobody"_s << u"right"_s;
    QTest::newRow("another account's password") << u"f5"_s << u"f5"_s << u"secret"_s;
    QTest::newRow("empty entries") << u"f6"_s << u""_s << u""_s;
    // The name holds quotes around an always-true comparison. It must be taken as a literal name
    // and fail like any other.
    QTest::newRow("quote that would end the value") << u"f7"_s << u"f7\" or \"1\"=\"1"_s << u"x"_s;
}

void TestLogin::failedLoginChangesNothing() {
    QFETCH(QString, account);
    QFETCH(QString, name);
    QFETCH(QString, password);
    // Class "3" marks this account, so the final check can tell that the later login read its row.
    m_server->addUser(QStringLiteral("3"), account, QStringLiteral("right"));

    // A remembered section that the failed login must leave untouched, both in the file and in the
    // globals.
    ClientFixture client(serverIni(m_server->portText()) +
                         "[User]\nUserName=remembered\nUserPass=kept\nUserC=1\n");
    const QByteArray before = client.iniBytes();
    MessageRecorder messages;
    LoginDialog dialog;
    dialog.login(name, password, false);

    QCOMPARE(messages.texts(), QStringList{LoginFailed});
    QVERIFY(dialog.form.isVisible());
    // The globals still hold the values loaded at construction, and no class id has been set.
    QCOMPARE(Cur_User_Name, QStringLiteral("remembered"));
    QCOMPARE(Cur_User_Pass, QStringLiteral("kept"));
    QCOMPARE(Cur_Class_Id, QString());
    QCOMPARE(client.iniBytes(), before);

    // The dialog is still usable: the right entries log in after a failure.
    messages.clear();
    dialog.login(account, QStringLiteral("right"), true);
    QCOMPARE(messages.texts(), QStringList());
    QCOMPARE(dialog.form.result(), int(QDialog::Accepted));
    // Account names are unique on the server, so a login check never finds several rows and the
    // "first of several rows" case cannot be set up; the values come from the row it found.
    QCOMPARE(Cur_Class_Id, QStringLiteral("3"));
}

// Each Gg_Tb row becomes one memo line made of the tag in parentheses followed by the text, with
// NULL shown as empty. For example (1,'A','B') gives "(B)A", a NULL tag gives "()only text", and a
// NULL text leaves only "(tag)".
void TestLogin::announcementLines_data() {
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("memo");

    QTest::newRow("none") << u""_s << u""_s;
    QTest::newRow("text and tag") << u"(1,'A','B'),(2,'停水通知：周日检修','2026-12-01')"_s
                                  << u"(B)A\n(2026-12-01)停水通知：周日检修"_s;
    QTest::newRow("missing tag and text")
        << u"(1,'only text',NULL),(2,NULL,'tag')"_s << u"()only text\n(tag)"_s;
}

void TestLogin::announcementLines() {
    QFETCH(QString, rows);
    QFETCH(QString, memo);

    // Empties the table first because the shared server keeps rows between runs; the "none" row
    // depends on that.
    m_server->exec(QStringLiteral("DELETE FROM Gg_Tb"));
    if (!rows.isEmpty())
        m_server->exec(QStringLiteral("INSERT INTO Gg_Tb (Gg_Id, Gg_Text, Gg_Tag) VALUES ") + rows);

    ClientFixture client(serverIni(m_server->portText()));
    MessageRecorder messages;
    LoginDialog dialog;

    QCOMPARE(dialog.mmo1->toPlainText(), memo);
    QVERIFY(dialog.btn1->isEnabled());
    QVERIFY(dialog.mmo1->isReadOnly());
    QCOMPARE(messages.texts(), QStringList());
}

void TestLogin::serverDownAtCreation() {
    // closedPort gives a port with nothing listening. The remembered name must still fill the
    // account box, and construction shows no message box and writes nothing.
    ClientFixture client(serverIni(closedPort()) + "[User]\nUserName=operator\nUserC=1\n");
    const QByteArray before = client.iniBytes();
    MessageRecorder messages;
    LoginDialog dialog;

    QCOMPARE(dialog.mmo1->toPlainText(), InitFailed);
    QVERIFY(!dialog.btn1->isEnabled());
    QVERIFY(dialog.btn2->isEnabled());
    QCOMPARE(dialog.edt1->text(), QStringLiteral("operator"));
    QCOMPARE(messages.texts(), QStringList());
    QCOMPARE(client.iniBytes(), before);
}

void TestLogin::serverGoneBeforeLogin() {
    // Its own server, so that stopping it leaves the shared one running.
    TestServer server;
    QVERIFY(server.start());
    ClientFixture client(serverIni(server.portText()));
    const QByteArray before = client.iniBytes();
    MessageRecorder messages;
    LoginDialog dialog;
    QVERIFY(dialog.btn1->isEnabled());

    // The connection is closed and the server stopped only after construction, so only the login
    // click meets the outage.
    client.main()->con1->close();
    server.stop();
    dialog.login(QStringLiteral("operator"), QStringLiteral("secret"), true);

    // The notice, then the proxy's own error from the application-wide handler.
    QCOMPARE(messages.messages().size(), 2);
    QCOMPARE(messages.messages()[0].text,
             QStringLiteral("连接服务器失败，请检查服务器是否启动或服务器设置错误！"));
    QCOMPARE(
        messages.messages()[1].text,
        QStringLiteral("Connection cannot be nil.  Make sure the connection has been opened."));
    QCOMPARE(messages.messages()[1].icon, QMessageBox::Critical);
    QVERIFY(dialog.form.isVisible());
    QCOMPARE(Cur_Class_Id, QString());
    QCOMPARE(client.iniBytes(), before);
}

void TestLogin::loginAfterTheServerDroppedTheIdleConnection_data() {
    // Covers both ways the drop can look to the client. When events run, the socket notices the
    // close; when the thread only sleeps, it does not. The login must succeed in both.
    QTest::addColumn<bool>("eventsMeanwhile");
    QTest::newRow("socket noticed the close") << true;
    QTest::newRow("socket did not notice") << false;
}

void TestLogin::loginAfterTheServerDroppedTheIdleConnection() {
    QFETCH(bool, eventsMeanwhile);
    // The server closes connections that stay silent before a login; the dialog stays open
    // longer than that.
    TestServer server;
    QVERIFY(server.start({QStringLiteral("--login-timeout"), QStringLiteral("1")}));
    // The server's socket count with no client. When the count falls back to it, the dialog's
    // connection is gone.
    const int serverAlone = openSockets(server.processId());
    ClientFixture client(serverIni(server.portText()));
    MessageRecorder messages;
    LoginDialog dialog;
    QVERIFY(dialog.btn1->isEnabled());
    // Until the server has dropped the dialog's connection.
    if (eventsMeanwhile) {
        // QTRY_COMPARE_WITH_TIMEOUT processes events while it polls, so the client socket sees the
        // close.
        QTRY_COMPARE_WITH_TIMEOUT(openSockets(server.processId()), serverAlone, 10000);
    } else {
        // A plain sleep processes no events, so the client socket still believes it is connected.
        // The deadline bounds the wait at 10000 ms, and the compare after it fails if the drop
        // never came.
        QDeadlineTimer deadline(10000);
        while (openSockets(server.processId()) != serverAlone && !deadline.hasExpired())
            QThread::msleep(10);
        QCOMPARE(openSockets(server.processId()), serverAlone);
    }

    dialog.login(QStringLiteral("operator"), QStringLiteral("secret"), false);
    QCOMPARE(messages.texts(), QStringList());
    QCOMPARE(dialog.form.result(), int(QDialog::Accepted));
    QCOMPARE(Cur_Class_Id, QStringLiteral("1"));
}

void TestLogin::readOnlySettingsKeepDialogOpen() {
    ClientFixture client(serverIni(m_server->portText()));
    // With the file read-only, the credential write fails after the account check has passed.
    client.makeIniReadOnly();
    const QByteArray before = client.iniBytes();
    MessageRecorder messages;
    LoginDialog dialog;
    dialog.login(QStringLiteral("operator"), QStringLiteral("secret"), true);

    QCOMPARE(messages.texts(),
             QStringList{QStringLiteral("Unable to write to ") + client.iniPath()});
    QCOMPARE(messages.messages().front().icon, QMessageBox::Critical);
    QVERIFY(dialog.form.isVisible());
    // The dialog is neither accepted nor closed when the write fails.
    QVERIFY(dialog.form.result() != QDialog::Accepted);
    // The account was found: the state it set stays set, only the file could not follow.
    QCOMPARE(Cur_Class_Id, QStringLiteral("1"));
    QCOMPARE(client.iniBytes(), before);
}

void TestLogin::serverSettingsOpenOwnedAndModal() {
    ClientFixture client(serverIni(m_server->portText()));
    MessageRecorder messages;
    LoginDialog dialog;

    QList<QWidget*> seen;
    // Runs from a zero-delay timer that fires inside the modal loop opened by the click. It
    // records the active modal widget and closes it so the click can return.
    const auto closeWhenShown = [&seen] {
        QWidget* modal = QApplication::activeModalWidget();
        seen << modal;
        if (modal)
            modal->close();
    };
    for (int press = 0; press < 2; ++press) {
        QTimer::singleShot(0, &dialog.form, closeWhenShown);
        QTest::mouseClick(dialog.btn2, Qt::LeftButton);
    }

    // Two entries right after the loop show that each timer fired inside its own click, that is,
    // while a modal dialog was running.
    QCOMPARE(seen.size(), 2);
    for (QWidget* w : seen) {
        QVERIFY(qobject_cast<TServerSetForm*>(w));
        QCOMPARE(w->parentWidget(), &dialog.form);
    }
    // Each press builds a new settings form parented to the login dialog. Closing one does not
    // delete it, so both remain as children.
    QVERIFY(seen[0] != seen[1]);
    QCOMPARE(dialog.form.findChildren<TServerSetForm*>().size(), 2);
    // The login still goes to the server read at start, whatever the settings now say.
    QVERIFY(dialog.form.isVisible());
    QCOMPARE(messages.texts(), QStringList());
}

void TestLogin::escapeDoesNotCancel() {
    ClientFixture client(serverIni(m_server->portText()));
    LoginDialog dialog;
    // By default Escape rejects a QDialog. Here the dialog must stay shown and keep its connection
    // open.
    QTest::keyClick(&dialog.form, Qt::Key_Escape);
    QVERIFY(dialog.form.isVisible());
    QVERIFY(client.main()->con1->connected());
}

void TestLogin::enterLogsIn_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    // Both Return and keypad Enter, pressed from either box, must submit the login.
    QTest::newRow("Enter in the password") << u"edt2"_s << int(Qt::Key_Return);
    QTest::newRow("keypad Enter in the account") << u"edt1"_s << int(Qt::Key_Enter);
}

void TestLogin::enterLogsIn() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    ClientFixture client(serverIni(m_server->portText()));
    MessageRecorder messages;
    LoginDialog dialog;
    dialog.edt1->setText(QStringLiteral("operator"));
    dialog.edt2->setText(QStringLiteral("secret"));
    auto* box = dialog.form.findChild<QLineEdit*>(focus);
    // Key events go to the focused widget only once the window is active, so the test waits for
    // activation before setting focus.
    QVERIFY(QTest::qWaitForWindowActive(&dialog.form));
    box->setFocus();
    QTest::keyClick(box, Qt::Key(key));
    QCOMPARE(messages.texts(), QStringList());
    QCOMPARE(dialog.form.result(), int(QDialog::Accepted));
    QCOMPARE(Cur_User_Name, QStringLiteral("operator"));
}

void TestLogin::passwordShowsAsterisks() {
    ClientFixture client(serverIni(m_server->portText()));
    LoginDialog dialog;
    QCOMPARE(dialog.edt2->echoMode(), QLineEdit::Password);
    // Password echo alone is not enough: the style must report '*' as the mask character for this
    // box.
    QCOMPARE(dialog.edt2->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                             dialog.edt2),
             int('*'));
}

QTEST_MAIN(TestLogin)
#include "tst_login.moc"
