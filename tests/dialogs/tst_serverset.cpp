#include "dialogs/ServerSetUnit.h"
#include "platform/core/DsConnection.h"
#include "tests/support/ClientFixture.h"
#include "tests/support/MessageRecorder.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Save shows BadHost or BadPort instead of writing, and Saved or SaveFailed after a write attempt;
// each text is compared exactly.
const QString Saved = QStringLiteral("保存设置成功，请重新启动客户端！");
const QString SaveFailed = QStringLiteral("保存设置失败！");
const QString BadHost = QStringLiteral("服务器地址无效，请填写主机名或 IP 地址。");
const QString BadPort = QStringLiteral("服务器端口无效，请填写 1 到 65535 之间的数字。");

// The Chinese button is looked up by the object name rb_Chines as it stands.
struct SettingsDialog {
    TServerSetForm form;
    QLineEdit* edt1 = form.findChild<QLineEdit*>(QStringLiteral("edt1"));
    QLineEdit* edt2 = form.findChild<QLineEdit*>(QStringLiteral("edt2"));
    QPushButton* btn1 = form.findChild<QPushButton*>(QStringLiteral("btn1"));
    QRadioButton* rbChinese = form.findChild<QRadioButton*>(QStringLiteral("rb_Chines"));
    QRadioButton* rbEnglish = form.findChild<QRadioButton*>(QStringLiteral("rb_English"));

    SettingsDialog() { form.show(); }
};

// Splits ini text into non-empty lines, the form that ClientFixture::iniLines is compared against.
QStringList lines(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The write-failure text the application-wide handler reports, which names the file's path.
QString unableToWrite(const ClientFixture& client) {
    return QStringLiteral("Unable to write to ") + client.iniPath();
}

} // namespace

class TestServerSet final : public QObject {
    Q_OBJECT
  private slots:
    void creationFillsAndWritesLanguageBack_data();
    void creationFillsAndWritesLanguageBack();
    void languageStoredWhenButtonBecomesChecked_data();
    void languageStoredWhenButtonBecomesChecked();
    void saveChecksThenWrites_data();
    void saveChecksThenWrites();
    void readOnlySettingsFile();
};

// Id 0 checks the Chinese button and Id 1 the English one. A missing Id reads as 0 and is written,
// so the file gains a [Language] section with Id=0. An unknown Id checks neither button and is
// written back unchanged.
void TestServerSet::creationFillsAndWritesLanguageBack_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("no file") << QByteArray() << u"127.0.0.1"_s << u"1000"_s << true << false
                             << lines("[Language]\nId=0");
    QTest::newRow("no Id") << QByteArray("[Server]\nHostName=meters.example\nPort=211\n")
                           << u"meters.example"_s << u"211"_s << true << false
                           << lines("[Server]\nHostName=meters.example\nPort=211\n"
                                    "[Language]\nId=0");
    QTest::newRow("English, empty host")
        << QByteArray("[Server]\nHostName=\n[Language]\nId=1\n") << u""_s << u"1000"_s << false
        << true << lines("[Server]\nHostName=\n[Language]\nId=1");
    QTest::newRow("unknown language checks neither")
        << QByteArray("[Language]\nId=2\n") << u"127.0.0.1"_s << u"1000"_s << false << false
        << lines("[Language]\nId=2");
}

void TestServerSet::creationFillsAndWritesLanguageBack() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(bool, chinese);
    QFETCH(bool, english);
    QFETCH(QStringList, after);

    ClientFixture client(ini);
    MessageRecorder messages;
    SettingsDialog dialog;

    QCOMPARE(dialog.edt1->text(), host);
    QCOMPARE(dialog.edt2->text(), port);
    QCOMPARE(dialog.rbChinese->isChecked(), chinese);
    QCOMPARE(dialog.rbEnglish->isChecked(), english);
    QCOMPARE(client.iniLines(), after);
    QCOMPARE(messages.texts(), QStringList());
}

// A click stores that button's Id (English 1, Chinese 0) whatever the file held before, an unknown
// 5 included.
void TestServerSet::languageStoredWhenButtonBecomesChecked_data() {
    QTest::addColumn<int>("startId");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<int>("storedId");

    QTest::newRow("English") << 0 << u"rb_English"_s << 1;
    QTest::newRow("Chinese") << 1 << u"rb_Chines"_s << 0;
    QTest::newRow("from an unknown language") << 5 << u"rb_Chines"_s << 0;
}

void TestServerSet::languageStoredWhenButtonBecomesChecked() {
    QFETCH(int, startId);
    QFETCH(QString, clicked);
    QFETCH(int, storedId);

    ClientFixture client("[Language]\nId=" + QByteArray::number(startId) + '\n');
    MessageRecorder messages;
    SettingsDialog dialog;
    auto* button = dialog.form.findChild<QRadioButton*>(clicked);
    QTest::mouseClick(button, Qt::LeftButton);

    // Stored at once, without the save button and without a message.
    QCOMPARE(Ini_File->readInteger(QStringLiteral("Language"), QStringLiteral("Id"), -1), storedId);
    QCOMPARE(messages.texts(), QStringList());

    // A click on the button that is already checked writes nothing: on a file that can no longer
    // be written, any write would be reported.
    client.makeIniReadOnly();
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(button->isChecked());
    QCOMPARE(messages.texts(), QStringList());
}

// The host must be a host name or an IP address without blanks or a scheme. The port must be a
// number from 1 to 65535 with nothing else. Both are trimmed before checking and writing, so " 1 "
// stores "1". On any refusal the file keeps old and 1000.
void TestServerSet::saveChecksThenWrites_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message"); // Saved: written (trimmed); otherwise nothing is
    QTest::addColumn<QString>("storedHost");
    QTest::addColumn<QString>("storedPort");

    QTest::newRow("address and port")
        << u"192.168.10.20"_s << u"8080"_s << Saved << u"192.168.10.20"_s << u"8080"_s;
    QTest::newRow("host name, blanks around")
        << u" meters.example.com "_s << u" 1 "_s << Saved << u"meters.example.com"_s << u"1"_s;
    QTest::newRow("IPv6, highest port")
        << u"::1"_s << u"65535"_s << Saved << u"::1"_s << u"65535"_s;
    // Empty edits report only BadHost, one message per click, so a bad host stops the save before
    // the port is checked.
    QTest::newRow("empty edits") << u""_s << u""_s << BadHost << u"old"_s << u"1000"_s;
    QTest::newRow("blank inside the host")
        << u"host name"_s << u"1000"_s << BadHost << u"old"_s << u"1000"_s;
    QTest::newRow("URL for a host")
        << u"http://meters"_s << u"1000"_s << BadHost << u"old"_s << u"1000"_s;
    QTest::newRow("letters in the port")
        << u"meters.local"_s << u"abc99999"_s << BadPort << u"old"_s << u"1000"_s;
    QTest::newRow("port zero") << u"meters.local"_s << u"0"_s << BadPort << u"old"_s << u"1000"_s;
    QTest::newRow("port too large")
        << u"meters.local"_s << u"65536"_s << BadPort << u"old"_s << u"1000"_s;
    QTest::newRow("port in quotes")
        << u"meters.local"_s << u"\"1000\""_s << BadPort << u"old"_s << u"1000"_s;
}

void TestServerSet::saveChecksThenWrites() {
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, message);
    QFETCH(QString, storedHost);
    QFETCH(QString, storedPort);

    ClientFixture client("[Server]\nHostName=old\nPort=1000\n");
    // The host and port the running client loaded at start; Save must leave them as they are.
    const QString startHost = Server_Host;
    const QString startPort = Server_Port;
    MessageRecorder messages;
    SettingsDialog dialog;
    dialog.edt1->setText(host);
    dialog.edt2->setText(port);
    // Two presses: each press repeats the check or the write and shows its message again, and the
    // dialog stays open after both.
    for (int press = 0; press < 2; ++press)
        QTest::mouseClick(dialog.btn1, Qt::LeftButton);

    QCOMPARE(messages.texts(), (QStringList{message, message}));
    QVERIFY(dialog.form.isVisible());
    QCOMPARE(Ini_File->readString(QStringLiteral("Server"), QStringLiteral("HostName"), {}),
             storedHost);
    QCOMPARE(Ini_File->readString(QStringLiteral("Server"), QStringLiteral("Port"), {}),
             storedPort);
    // The running client keeps the server it started with.
    QCOMPARE(Server_Host, startHost);
    QCOMPARE(Server_Port, startPort);
    // The open connection still uses the starting port, so a save takes effect only after a
    // restart.
    QCOMPARE(client.main()->con1->param(QStringLiteral("Port")), startPort);
}

void TestServerSet::readOnlySettingsFile() {
    ClientFixture client("[Server]\nHostName=old\nPort=1\n[Language]\nId=0\n");
    // Read-only before construction, so the language write during construction already fails, and
    // the file bytes never change.
    client.makeIniReadOnly();
    const QByteArray before = client.iniBytes();
    MessageRecorder messages;
    SettingsDialog dialog;

    // Creation writes the language back: the failure reaches the application-wide handler.
    QCOMPARE(messages.texts(), QStringList{unableToWrite(client)});
    QCOMPARE(messages.messages().front().icon, QMessageBox::Critical);
    // The Chinese button stays checked from Id=0 even though writing it back failed.
    QVERIFY(dialog.rbChinese->isChecked());

    messages.clear();
    dialog.edt1->setText(QStringLiteral("new"));
    // Save reports its own SaveFailed rather than the handler's write-failure text.
    QTest::mouseClick(dialog.btn1, Qt::LeftButton);
    QCOMPARE(messages.texts(), QStringList{SaveFailed});
    QVERIFY(dialog.form.isVisible());

    messages.clear();
    // A language click goes through the same write path as construction, so the handler reports
    // the failure again.
    QTest::mouseClick(dialog.rbEnglish, Qt::LeftButton);
    QCOMPARE(messages.texts(), QStringList{unableToWrite(client)});
    QCOMPARE(client.iniBytes(), before);
}

QTEST_MAIN(TestServerSet)
#include "tst_serverset.moc"
