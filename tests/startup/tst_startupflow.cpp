/*
 * Drives the client's whole startup, RunStartup(), once per data row against a TestServer, with a
 * zero-delay timer playing the operator at the login dialog. The timer fires in the first event
 * loop RunStartup enters; it finds the visible TLoginForm, types into it and clicks, or just
 * closes it. It also hooks the dialog's finished signal to record what was already torn down at
 * that moment. A second zero-delay timer, queued on CMainForm, notes whether the main window is
 * visible inside the message loop and closes it so RunStartup can return. The test then checks
 * these observations, the messages shown, the Client.ini written, and that every startup global is
 * gone.
 */
#include "app/CMainUnit.h"
#include "app/Startup.h"
#include "dialogs/LoginUnit.h"
#include "session/ClientState.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// An unreadable or missing file reads as empty, so the [User] and [Language] checks fail instead
// of crashing.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns null when no login dialog is showing; the operator lambda turns that into dialogFound
// being false.
TLoginForm* shownLoginDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* login = qobject_cast<TLoginForm*>(w); login && login->isVisible())
            return login;
    }
    return nullptr;
}

// Counts the showings of the window it watches.
class ShowCounter final : public QObject {
  public:
    using QObject::QObject;
    int shows = 0;

  protected:
    // Returns whatever the base filter returns, so the Show event still reaches the window after
    // it is counted.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            ++shows;
        return QObject::eventFilter(watched, event);
    }
};

// What the operator's side of one start saw.
struct Observed {
    bool dialogFound = false;
    bool qxGoneWhenDialogClosed = false;
    bool connectionClosedWhenDialogClosed = false;
    bool mainVisibleInLoop = false;
    int mainShows = 0;
    // A snapshot of the server log taken when the dialog appeared, before anything is typed into
    // it.
    QString serverLogBeforeLogin;
};

} // namespace

class TestStartupFlow final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void loginDecidesWhetherTheClientRuns_data();
    void loginDecidesWhetherTheClientRuns();

  private:
    TestServer m_server;
    QTemporaryDir m_iniDir;
    QTemporaryDir m_runtimeDir;
};

// Runs once for all rows: one server, and Client.ini and XDG_RUNTIME_DIR pointed at temporary
// folders that live as long as the test object.
void TestStartupFlow::initTestCase() {
    QVERIFY(m_server.start());
    SetClientIniDirectory(m_iniDir.path());
    qputenv("XDG_RUNTIME_DIR", m_runtimeDir.path().toLocal8Bit());
}

// Before each row the file is truncated to just the [Server] section, so a [User] section written
// by one row cannot carry into the next.
void TestStartupFlow::init() {
    QFile ini(ClientIniPath());
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Server]\nHostName=127.0.0.1\nPort=" + m_server.portText().toLatin1() + "\n");
}

// An empty account means the operator only closes the box. userSection is the exact tail of
// Client.ini from [User] on, or empty when no [User] section may exist at all. For example,
// remembering writes UserName=operator, UserPass=secret and UserC=1, while not remembering writes
// empty values and UserC=0.
void TestStartupFlow::loginDecidesWhetherTheClientRuns_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("remember");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QByteArray>("userSection");

    QTest::newRow("close box without logging in")
        << QString() << QString() << false << false << QStringList() << QByteArray();
    QTest::newRow("wrong password, then close box")
        << "operator"
        << "wrong" << true << false
        << QStringList{QStringLiteral("登录失败，请检查用户名或密码是否正确！")} << QByteArray();
    QTest::newRow("login remembering the password")
        << "operator"
        << "secret" << true << true << QStringList()
        << QByteArray("[User]\nUserName=operator\nUserPass=secret\nUserC=1\n");
    QTest::newRow("login without remembering")
        << "operator"
        << "secret" << false << true << QStringList()
        << QByteArray("[User]\nUserName=\nUserPass=\nUserC=0\n");
}

void TestStartupFlow::loginDecidesWhetherTheClientRuns() {
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(bool, remember);
    QFETCH(bool, runs);
    QFETCH(QStringList, messages);
    QFETCH(QByteArray, userSection);

    MessageRecorder recorder;
    Observed seen;
    // Parented to the test object so it outlives RunStartup; it is installed on CMainForm only
    // once the dialog has been found.
    auto* counter = new ShowCounter(this);
    // Acts as the operator once the modal login dialog is up.
    QObject scope; // no operator left behind should the run end early
    QTimer::singleShot(0, &scope, [&] {
        TLoginForm* login = shownLoginDialog();
        seen.dialogFound = login && CMainForm;
        seen.serverLogBeforeLogin = m_server.logText();
        if (!seen.dialogFound)
            return;
        CMainForm->installEventFilter(counter);
        // Watched through a QPointer so that deleting the last startup form shows up as null
        // inside the finished handler.
        QPointer<QWidget> qx = StartupForms().back().get();
        // finished is emitted on both acceptance and the close box, so every row is checked at the
        // same point of the flow.
        connect(login, &QDialog::finished, this, [&seen, qx] {
            seen.qxGoneWhenDialogClosed = qx.isNull();
            seen.connectionClosedWhenDialogClosed = !CMainForm->con1->connected();
            // Runs in the message loop, if one is started.
            QTimer::singleShot(0, CMainForm, [&seen] {
                seen.mainVisibleInLoop = CMainForm->isVisible();
                CMainForm->close();
            });
        });
        // Filled in by object name, so renaming a control in the dialog makes findChild return
        // null here.
        if (!account.isEmpty()) {
            login->findChild<QLineEdit*>(QStringLiteral("edt1"))->setText(account);
            login->findChild<QLineEdit*>(QStringLiteral("edt2"))->setText(password);
            login->findChild<QCheckBox*>(QStringLiteral("chk1"))->setChecked(remember);
            login->findChild<QPushButton*>(QStringLiteral("btn1"))->click();
        }
        // After a refused login the dialog is still up, as in the wrong-password row, so it is
        // closed the way the close box would close it.
        if (login->isVisible())
            login->close(); // the close box
    });

    // RunStartup returns 0 in every row, whether or not the client went on to run.
    QCOMPARE(RunStartup(), 0);
    seen.mainShows = counter->shows;

    QVERIFY(seen.dialogFound);
    // The hidden views made before the login asked the server nothing it had to refuse.
    QVERIFY2(!seen.serverLogBeforeLogin.contains(QLatin1String("refused")),
             qPrintable(seen.serverLogBeforeLogin));
    QVERIFY(seen.qxGoneWhenDialogClosed);
    QVERIFY(seen.connectionClosedWhenDialogClosed);
    QCOMPARE(seen.mainVisibleInLoop, runs);
    // Exactly one showing when the client runs, and none when the login stopped it.
    QCOMPARE(seen.mainShows, runs ? 1 : 0);
    QCOMPARE(recorder.texts(), messages);
    const QByteArray ini = readBytes(ClientIniPath());
    if (userSection.isEmpty())
        QVERIFY(!ini.contains("[User]"));
    else
        QCOMPARE(ini.mid(ini.indexOf("[User]")), userSection);
    // Expected in every row, including the ones where nobody logged in.
    QVERIFY(ini.contains("[Language]\nId=0\n"));
    // Everything the run made is gone again.
    QVERIFY(!CMainForm);
    QVERIFY(StartupForms().empty());
    QVERIFY(!Ini_File);
}

QTEST_MAIN(TestStartupFlow)
#include "tst_startupflow.moc"
