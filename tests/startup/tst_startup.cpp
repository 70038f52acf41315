/*
 * Tests client start-up in two ways. ClientRun launches the separate test-hooks binary named by
 * QUELLIT_APP_TESTHOOKS_BIN, offscreen, with its own settings file, message log and runtime
 * directory; from outside it then checks the single-instance lock, the refusal message and style
 * reporting. The remaining tests call CreateStartupForms in this process against a settings file
 * in the test's temporary directory. initTestCase points the settings directory there before any
 * test, and cleanup releases the forms, resets client state and deletes the file, so each test
 * function starts with no settings file.
 */
#include "app/CMainUnit.h"
#include "app/Startup.h"
#include "platform/widgets/Style.h"
#include "session/ClientState.h"
#include "tests/support/MessageRecorder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Name of the lock file inside the runtime directory; holdsLock reads its first line.
const QString LockName = QStringLiteral("防止运行多个客户端系统.lock");
// One log line as the test-hooks binary writes it, caption|icon|text, with the icon as the integer
// value of Critical.
const QString AlreadyRunning =
    QStringLiteral("错误|%1|汀岚无线抄表系统已经运行！").arg(int(QMessageBox::Critical));

// An unopenable file reads as empty, so a missing lock or log counts as nothing yet.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList readLines(const QString& path) {
    // SkipEmptyParts drops the empty piece left after the final newline.
    return QString::fromUtf8(readBytes(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// One run of the client binary (test seams on) with a settings directory and message log of its
// own. The runtime directory (where the single-instance lock lives) stands for the logged-on user.
class ClientRun final {
  public:
    ClientRun(const QString& runtimeDir, const QByteArray& style = QByteArray()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Runs sharing a runtime directory compete for one lock; runs with separate directories do
        // not.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("QUELLIT_INI_DIR"), m_iniDir.path());
        env.insert(QStringLiteral("QUELLIT_MESSAGE_LOG"), m_iniDir.filePath(QStringLiteral("log")));
        // A null style leaves QUELLIT_STYLE unset, so the binary takes its default style.
        if (!style.isNull())
            env.insert(QStringLiteral("QUELLIT_STYLE"), QString::fromUtf8(style));
        // A port nobody listens on: start-up must not depend on a server.
        QFile ini(iniPath());
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[Server]\nHostName=127.0.0.1\nPort=1\n");
        m_process.setProcessEnvironment(env);
        // The child's error output appears in the test's own output.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(qEnvironmentVariable("QUELLIT_APP_TESTHOOKS_BIN"), QStringList());
    }
    // A client still running when the test ends is killed and waited for up to 10 seconds.
    ~ClientRun() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QProcess& process() { return m_process; }
    QString iniPath() const { return m_iniDir.filePath(QStringLiteral("Client.ini")); }
    QStringList messages() const { return readLines(m_iniDir.filePath(QStringLiteral("log"))); }

    // True once this process holds the lock (QLockFile writes the holder's pid first).
    bool holdsLock(const QString& runtimeDir) const {
        const QList<QByteArray> lines = readBytes(QDir(runtimeDir).filePath(LockName)).split('\n');
        // False until the lock file's first line is this process's pid.
        return lines.first() == QByteArray::number(m_process.processId());
    }

  private:
    QTemporaryDir m_iniDir;
    QProcess m_process;
};

} // namespace

class TestStartup final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void secondStartIsRefused_data();
    void secondStartIsRefused();
    void missingStyleIsReportedAndStartGoesOn_data();
    void missingStyleIsReportedAndStartGoesOn();
    void formsAreCreatedInOrder();
    void firstStartWritesLanguageBack();
    void storedLanguageReachesEveryForm_data();
    void storedLanguageReachesEveryForm();

  private:
    QTemporaryDir m_iniDir;
};

void TestStartup::initTestCase() {
    QVERIFY2(QFile::exists(qEnvironmentVariable("QUELLIT_APP_TESTHOOKS_BIN")),
             "QUELLIT_APP_TESTHOOKS_BIN must name the client built with its test seams");
    SetClientIniDirectory(m_iniDir.path());
}

void TestStartup::cleanup() {
    ReleaseStartupForms();
    ResetClientState();
    QFile::remove(ClientIniPath());
}

void TestStartup::secondStartIsRefused_data() {
    QTest::addColumn<int>("endOfFirst");
    // SIGKILL gives the first client no chance to remove its lock file, so in that row the third
    // start must take over a stale lock.
    QTest::newRow("first one terminated") << int(SIGTERM);
    QTest::newRow("first one killed") << int(SIGKILL);
}

void TestStartup::secondStartIsRefused() {
    QFETCH(int, endOfFirst);
    QTemporaryDir runtime;
    ClientRun first(runtime.path());
    // The second client starts only after the first holds the lock; otherwise the second could win
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(first.holdsLock(runtime.path()), 30000);

    ClientRun second(runtime.path());
    // The refused client ends by itself, normally, with exit code 0 and exactly one message.
    QVERIFY(second.process().waitForFinished(30000));
    QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process().exitCode(), 0);
    QCOMPARE(second.messages(), QStringList{AlreadyRunning});
    QCOMPARE(readBytes(second.iniPath()), QByteArray("[Server]\nHostName=127.0.0.1\nPort=1\n"));
    QCOMPARE(first.process().state(), QProcess::Running);
    QVERIFY(first.holdsLock(runtime.path()));
    QVERIFY(!first.messages().contains(AlreadyRunning));

    ::kill(pid_t(first.process().processId()), endOfFirst);
    QVERIFY(first.process().waitForFinished(30000));

    ClientRun third(runtime.path());
    QTRY_VERIFY_WITH_TIMEOUT(third.holdsLock(runtime.path()), 30000);
    QCOMPARE(third.process().state(), QProcess::Running);
    QVERIFY(!third.messages().contains(AlreadyRunning));
}

void TestStartup::missingStyleIsReportedAndStartGoesOn_data() {
    QTest::addColumn<QByteArray>("style");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("Carbon") << QByteArray("Carbon") << QStringList();
    QTest::newRow("unknown name") << QByteArray("Nebula")
                                  << QStringList{QStringLiteral(
                                                     "汀岚无线抄表系统|%1|Style 'Nebula' not found")
                                                     .arg(int(QMessageBox::Critical))};
}

void TestStartup::missingStyleIsReportedAndStartGoesOn() {
    QFETCH(QByteArray, style);
    QFETCH(QStringList, messages);
    QTemporaryDir runtime;
    ClientRun run(runtime.path(), style);
    // Past the style and the lock, and still running: start-up went on.
    QTRY_VERIFY_WITH_TIMEOUT(run.holdsLock(runtime.path()), 30000);
    // The [Language] section appearing in the settings file is taken as the sign that start-up
    // reached form creation.
    QTRY_VERIFY_WITH_TIMEOUT(readBytes(run.iniPath()).contains("[Language]"), 30000);
    QCOMPARE(run.process().state(), QProcess::Running);
    // Only style messages are compared; any other logged lines are ignored.
    QCOMPARE(run.messages().filter(QStringLiteral("Style '")), messages);
}

void TestStartup::formsAreCreatedInOrder() {
    const QStringList expected{QStringLiteral("TCMainForm"),    QStringLiteral("TLoginForm"),
                               QStringLiteral("TBaiduForm"),    QStringLiteral("TServerSetForm"),
                               QStringLiteral("TSb_Data_Form"), QStringLiteral("TAll_Data_Form"),
                               QStringLiteral("TData_Lj_Form"), QStringLiteral("TAboutForm"),
                               QStringLiteral("TBaojForm"),     QStringLiteral("TEdit_Pass_Form"),
                               QStringLiteral("TBaobiaoForm"),  QStringLiteral("TAll_Baobiao_Form"),
                               QStringLiteral("TQx_Form")};
    MessageRecorder recorder;
    QFile ini(ClientIniPath());
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Server]\nPort=1\n"); // nobody listens there
    ini.close();
    // Forms come back in creation order, all hidden, with the first being the one CMainForm points
    // to.
    const auto& forms = CreateStartupForms();
    QStringList names;
    for (const auto& form : forms) {
        names << QString::fromLatin1(form->metaObject()->className());
        QVERIFY2(!form->isVisible(), form->metaObject()->className());
    }
    QCOMPARE(names, expected);
    QCOMPARE(CMainForm, forms.front().get());

    // The login dialog's closing destroys only the hidden trend form.
    DestroyStartupQxForm();
    // The list keeps its length: only the last slot, the trend form, becomes null.
    QCOMPARE(StartupForms().size(), expected.size());
    QVERIFY(!StartupForms().back());
    QVERIFY(StartupForms().front());
}

void TestStartup::firstStartWritesLanguageBack() {
    MessageRecorder recorder;
    // With cleanup having removed the file, this test starts with no settings file.
    QVERIFY(!QFile::exists(ClientIniPath()));
    // Creation writes the settings back: Tls=1 under [Server] and language Id 0.
    CreateStartupForms();
    // A settings file made now encrypts from the start.
    QCOMPARE(readBytes(ClientIniPath()), QByteArray("[Server]\nTls=1\n[Language]\nId=0\n"));
}

void TestStartup::storedLanguageReachesEveryForm_data() {
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<int>("index");
    // "$1" is read as hexadecimal; "7" and "abc" fall back to index 0.
    QTest::newRow("Chinese") << QByteArray("0") << 0;
    QTest::newRow("English") << QByteArray("1") << 1;
    QTest::newRow("English in hexadecimal") << QByteArray("$1") << 1;
    QTest::newRow("unknown language") << QByteArray("7") << 0;
    QTest::newRow("garbage") << QByteArray("abc") << 0;
}

// The language files beside the executable, found through [Language] Id at form creation.
void TestStartup::storedLanguageReachesEveryForm() {
    QFETCH(QByteArray, id);
    QFETCH(int, index);
    MessageRecorder recorder;
    QFile ini(ClientIniPath());
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Server]\nPort=1\n[Language]\nId=" + id + "\n");
    ini.close();

    const auto& forms = CreateStartupForms();
    // The language combo's index shows which language was applied.
    QCOMPARE(CMainForm->lm1->currentIndex(), index);
    const QString mainTitle = forms[0]->windowTitle();
    const QString loginTitle = forms[1]->windowTitle();
    // The main and login window titles show the chosen language's files reached the forms.
    if (index == 1) {
        QCOMPARE(mainTitle, QStringLiteral("Kro Automatic Meter Reading System"));
        QCOMPARE(loginTitle, QStringLiteral("System Login"));
    } else {
        QCOMPARE(mainTitle, QStringLiteral("Kro自动化抄表系统"));
        QCOMPARE(loginTitle, QStringLiteral("系统登录"));
    }
}

// Forms are widgets, so the test needs a full application object.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
