// Where "记住密码" keeps the password. Run twice by CTest: beside a Secret Service on a private
// D-Bus (QUELLIT_TEST_KEYRING=1, see tests/support/with-secret-service) and without any bus,
// where Client.ini keeps it readable by its owner only.
#include "platform/core/IniFile.h"
#include "session/RememberedPassword.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The section and key under which Client.ini holds the password when no keyring is used.
const QString User = QStringLiteral("User");
const QString Pass = QStringLiteral("UserPass");

// Returns only the permission bits, for example 0644, or -1 when stat fails.
int modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// Creates or truncates the file; an open failure is recorded against the running test.
void writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

} // namespace

// The same slots run in both modes. m_keyring chooses which result each check expects.
class TestRememberedPassword final : public QObject {
    Q_OBJECT

    bool m_keyring = false;
    // One directory serves the whole run. m_files numbers the files Client1.ini, Client2.ini and
    // so on, so each test starts from its own file.
    QTemporaryDir m_dir;
    int m_files = 0;

    QString freshIni(const QByteArray& text) {
        const QString path = m_dir.filePath(QStringLiteral("Client%1.ini").arg(++m_files));
        writeFile(path, text);
        return path;
    }

  private slots:
    void initTestCase() {
        ::umask(022);
        m_keyring = qEnvironmentVariable("QUELLIT_TEST_KEYRING") == QLatin1String("1");
    }

    void storedAndLoadedBack_data() {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QStringLiteral("pw-1");
        QTest::newRow("quotes, blanks, CJK") << QStringLiteral(" \"密码\" = x ");
    }
    void storedAndLoadedBack() {
        QFETCH(QString, password);
        const QString path = freshIni("[Server]\nHostName=127.0.0.1\nPort=4711\n");
        quellit::IniFile ini(path);
        RememberedPassword::store(ini, QStringLiteral("operator"), password);
        // keyringUsed() must agree with the mode CTest chose for this run.
        QCOMPARE(RememberedPassword::keyringUsed(), m_keyring);
        // With a keyring the ini entry stays empty. Without one the password is in the file.
        QCOMPARE(ini.readString(User, Pass, QString()).isEmpty(), m_keyring);
        // A file holding the password is narrowed to owner read and write.
        if (!m_keyring)
            QCOMPARE(modeOf(path), 0600);
        quellit::IniFile again(path);
        if (m_keyring)
            QCOMPARE(RememberedPassword::load(again, QStringLiteral("operator")), password);

        // Storing empty text forgets the password. The first object still sees UserPass as present
        // but empty, because each read goes to the file.
        RememberedPassword::store(again, QStringLiteral("operator"), QString());
        QCOMPARE(RememberedPassword::load(again, QStringLiteral("operator")), QString());
        QCOMPARE(ini.readString(User, Pass, QStringLiteral("absent")), QString());
    }

    // An older client wrote the password into a world-readable Client.ini.
    void oldFileIsMovedOnce() {
        const QString path =
            freshIni("[Server]\nHostName=10.0.0.9\nPort=1000\n[User]\nUserName=operator\n"
                     "UserPass=legacy\nUserC=1\n");
        QCOMPARE(modeOf(path), 0644);
        quellit::IniFile ini(path);
        QCOMPARE(RememberedPassword::load(ini, QStringLiteral("operator")),
                 QStringLiteral("legacy"));
        QCOMPARE(RememberedPassword::keyringUsed(), m_keyring);
        QCOMPARE(ini.readString(User, Pass, QString()),
                 m_keyring ? QString() : QStringLiteral("legacy"));
        QCOMPARE(modeOf(path), m_keyring ? 0644 : 0600);
        // The rest of the file is as it was.
        QCOMPARE(ini.readString(User, QStringLiteral("UserName"), QString()),
                 QStringLiteral("operator"));
        // A second load must find the password at its new place.
        QCOMPARE(RememberedPassword::load(ini, QStringLiteral("operator")),
                 QStringLiteral("legacy"));
    }

    // Two installations with the same account name keep their own passwords.
    void serversDoNotShareAnEntry() {
        if (!m_keyring)
            QSKIP("only the keyring is shared between settings files");
        quellit::IniFile a(freshIni("[Server]\nHostName=10.0.0.1\nPort=1000\n"));
        quellit::IniFile b(freshIni("[Server]\nHostName=10.0.0.2\nPort=1000\n"));
        RememberedPassword::store(a, QStringLiteral("operator"), QStringLiteral("for-a"));
        RememberedPassword::store(b, QStringLiteral("operator"), QStringLiteral("for-b"));
        QCOMPARE(RememberedPassword::load(a, QStringLiteral("operator")), QStringLiteral("for-a"));
        QCOMPARE(RememberedPassword::load(b, QStringLiteral("operator")), QStringLiteral("for-b"));
    }
};

QTEST_GUILESS_MAIN(TestRememberedPassword)
#include "tst_rememberedpassword.moc"
