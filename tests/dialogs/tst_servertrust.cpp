// Encryption as the operator meets it: the first-use question, a changed certificate, the offer
// to switch an old plain settings file, and the pin in the server settings dialog.
#include "dialogs/LoginUnit.h"
#include "dialogs/ServerSetUnit.h"
#include "platform/core/DsConnection.h"
#include "tests/support/ClientFixture.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestServer.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Builds the settings-file text for a server at the given port with encryption switched on. A
// Fingerprint line is added only when a pin is passed, so a call with only a port yields a client
// that remembers no certificate, which is what makes the first-use question appear.
QByteArray tlsIni(const QString& port, const QString& pin = {}) {
    QByteArray ini = serverIni(port) + "Tls=1\n";
    if (!pin.isEmpty())
        ini += "Fingerprint=" + pin.toLatin1() + '\n';
    return ini;
}

// Scans the client's settings file line by line and returns whatever follows "key=". A missing key
// gives "(absent)", so tests can tell a key never written apart from one written empty, which
// settingsShowAndForgetThePin relies on after forgetting.
QString iniValue(const ClientFixture& client, const QString& key) {
    for (const QString& line : client.iniLines())
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    return u"(absent)"_s;
}

} // namespace

// Each slot builds its own ClientFixture and MessageRecorder, so settings and recorded messages do
// not carry from one test to the next. The two servers and the two certificates are shared for the
// whole run.
class TestServerTrust final : public QObject {
    Q_OBJECT

    std::unique_ptr<TestCertificate> m_cert;
    // The server never presents this certificate; pinning its fingerprint stands for a server
    // whose certificate changed after it was remembered.
    std::unique_ptr<TestCertificate> m_other;
    std::unique_ptr<TestServer> m_server;
    // Started without certificate arguments, so it faces an encrypting client with a plain
    // connection.
    std::unique_ptr<TestServer> m_plainServer;

  private slots:
    // The certificates are made before the encrypting server starts, because its start arguments
    // come from m_cert.
    void initTestCase() {
        m_cert = std::make_unique<TestCertificate>();
        m_other = std::make_unique<TestCertificate>();
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->start(m_cert->serverArgs()));
        m_plainServer = std::make_unique<TestServer>();
        QVERIFY(m_plainServer->start());
    }

    // The pin makes no difference against a plain server: exactly one critical message naming the
    // unencrypted connection, and no connection.
    void plainServerIsNamedAtStart() {
        MessageRecorder recorder;
        ClientFixture client(tlsIni(m_plainServer->portText(), m_cert->fingerprint()));
        QCOMPARE(recorder.messages().size(), 1);
        QVERIFY2(recorder.messages().first().text.contains(u"不加密连接"_s),
                 qPrintable(recorder.messages().first().text));
        QCOMPARE(recorder.messages().first().icon, QMessageBox::Critical);
        QVERIFY(!client.main()->con1->connected());
    }

    // Each row is the operator's answer to the trust question, queued in the recorder before the
    // client starts.
    void firstUseAsks_data() {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("accepted") << QMessageBox::Yes;
        QTest::newRow("refused") << QMessageBox::No;
    }
    void firstUseAsks() {
        QFETCH(QMessageBox::StandardButton, answer);
        MessageRecorder recorder;
        recorder.queueAnswer(answer);
        // With no pin in the file, starting the client asks exactly once. The question must name
        // host, port and fingerprint so the operator can check them, and it offers only Yes and
        // No.
        ClientFixture client(tlsIni(m_server->portText()));
        QCOMPARE(recorder.messages().size(), 1);
        const quellit::ShownMessage& asked = recorder.messages().first();
        for (const QString& part : {u"127.0.0.1"_s, m_server->portText(), m_cert->fingerprint()})
            QVERIFY2(asked.text.contains(part), qPrintable(asked.text));
        QCOMPARE(asked.buttons, QMessageBox::Yes | QMessageBox::No);
        const bool yes = answer == QMessageBox::Yes;
        // Only Yes writes the fingerprint and connects; No leaves the file without a Fingerprint
        // line and the client unconnected.
        QCOMPARE(iniValue(client, u"Fingerprint"_s), yes ? m_cert->fingerprint() : u"(absent)"_s);
        QCOMPARE(client.main()->con1->connected(), yes);
    }

    void changedCertificateIsRefused() {
        MessageRecorder recorder;
        // The file pins m_other while the server presents m_cert; the refusal must show both
        // fingerprints so the two can be compared.
        ClientFixture client(tlsIni(m_server->portText(), m_other->fingerprint()));
        const QString shown = recorder.texts().join(u'\n');
        QVERIFY2(shown.contains(m_other->fingerprint()) && shown.contains(m_cert->fingerprint()),
                 qPrintable(shown));
        // Nothing is sent at login either: the same refusal, and no login check.
        recorder.clear();
        // The refusal at start has been checked; the recorder is cleared before this form is
        // built, so the count below covers only the login attempt.
        TLoginForm form;
        form.findChild<QLineEdit*>(u"edt1"_s)->setText(u"operator"_s);
        form.findChild<QLineEdit*>(u"edt2"_s)->setText(u"secret"_s);
        // Enabled directly so the click is not swallowed by a disabled button.
        form.findChild<QPushButton*>(u"btn1"_s)->setEnabled(true);
        QTest::mouseClick(form.findChild<QPushButton*>(u"btn1"_s), Qt::LeftButton);
        // One message naming the pinned fingerprint means login repeated the refusal instead of
        // reaching the server, and the stale pin stays in the file untouched.
        QCOMPARE(recorder.messages().size(), 1);
        QVERIFY(recorder.messages().first().text.contains(m_other->fingerprint()));
        QCOMPARE(iniValue(client, u"Fingerprint"_s), m_other->fingerprint());
        QVERIFY(!client.main()->con1->connected());
    }

    // A file from before encryption, facing a server that now encrypts.
    void oldFileIsOfferedTheSwitch_data() {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("agreed") << QMessageBox::Yes;
        QTest::newRow("declined") << QMessageBox::No;
    }
    // Answers are used in queue order. The first goes to the switch offer; the second goes to the
    // trust question, which only follows agreement. After No, the second answer is never used and
    // one message is counted.
    void oldFileIsOfferedTheSwitch() {
        QFETCH(QMessageBox::StandardButton, answer);
        MessageRecorder recorder;
        recorder.queueAnswer(answer);           // switch?
        recorder.queueAnswer(QMessageBox::Yes); // trust the certificate?
        // serverIni alone carries no Tls line: the old plain file.
        ClientFixture client(serverIni(m_server->portText()));
        TLoginForm form;
        const bool yes = answer == QMessageBox::Yes;
        QCOMPARE(recorder.messages().size(), yes ? 2 : 1);
        QVERIFY(recorder.messages()[0].text.contains(u"只接受加密连接"_s));
        QCOMPARE(iniValue(client, u"Tls"_s), yes ? u"1"_s : u"(absent)"_s);
        QCOMPARE(iniValue(client, u"Fingerprint"_s), yes ? m_cert->fingerprint() : u"(absent)"_s);
        // The server's notice reaches the login form's board only when the connection went
        // through, that is, after agreeing.
        const QString board = form.findChild<QPlainTextEdit*>(u"mmo1"_s)->toPlainText();
        QCOMPARE(board.contains(u"系统将于周日凌晨维护"_s), yes);
    }

    void newSettingsFileEncrypts_data() {
        QTest::addColumn<bool>("fileExists");
        QTest::newRow("no file yet") << false;
        QTest::newRow("file without the setting") << true;
    }
    void newSettingsFileEncrypts() {
        QFETCH(bool, fileExists);
        MessageRecorder recorder;
        // The false row starts with no settings file. Only a file the client creates itself gets
        // Tls=1; an existing file lacking the key is left without it.
        ClientFixture client(fileExists ? serverIni(closedPort()) : QByteArray());
        QCOMPARE(iniValue(client, u"Tls"_s), fileExists ? u"(absent)"_s : u"1"_s);
    }

    void settingsShowAndForgetThePin() {
        MessageRecorder recorder;
        // Yes is queued for the trust question, so the client pins m_cert at start and the
        // connection's parameter holds it before the dialog is built.
        recorder.queueAnswer(QMessageBox::Yes);
        ClientFixture client(tlsIni(m_server->portText()));
        QCOMPARE(client.main()->con1->param(u"Fingerprint"_s), m_cert->fingerprint());
        TServerSetForm form;
        auto* pin = form.findChild<QLineEdit*>(u"edtPin"_s);
        auto* forget = form.findChild<QPushButton*>(u"btnForget"_s);
        // The pin is shown read-only, with an accessible name for assistive tools, and the forget
        // button is live while a pin exists.
        QVERIFY(pin->isReadOnly());
        QCOMPARE(pin->text(), m_cert->fingerprint());
        QVERIFY(form.findChild<QCheckBox*>(u"chkTls"_s)->isChecked());
        QVERIFY(!pin->accessibleName().isEmpty());
        QVERIFY(forget->isEnabled());
        // Forgetting clears the pin in the file (written empty, not removed) and in the live
        // connection's parameters. It also disables the button and shows the placeholder text.
        QTest::mouseClick(forget, Qt::LeftButton);
        QCOMPARE(iniValue(client, u"Fingerprint"_s), QString());
        QCOMPARE(client.main()->con1->param(u"Fingerprint"_s), QString());
        QVERIFY(!forget->isEnabled());
        QCOMPARE(pin->text(), u"（未记住）"_s);
    }

    void settingsWriteTlsOnlyWhenChanged_data() {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<QString>("after");
        // Columns: extra lines appended to the file, whether the box is toggled, and the Tls value
        // expected after saving. An untouched box on an old file must write nothing; switching off
        // writes 0 rather than removing the line.
        QTest::newRow("old file left alone") << QByteArray() << false << u"(absent)"_s;
        QTest::newRow("old file switched on") << QByteArray() << true << u"1"_s;
        QTest::newRow("switched off") << QByteArray("Tls=1\n") << true << u"0"_s;
    }
    void settingsWriteTlsOnlyWhenChanged() {
        QFETCH(QByteArray, extra);
        QFETCH(bool, toggle);
        QFETCH(QString, after);
        MessageRecorder recorder;
        ClientFixture client(serverIni(closedPort()) + extra);
        TServerSetForm form;
        auto* tls = form.findChild<QCheckBox*>(u"chkTls"_s);
        if (toggle)
            tls->toggle();
        // Confirms the dialog; the Tls line is read back from the file afterwards.
        QTest::mouseClick(form.findChild<QPushButton*>(u"btn1"_s), Qt::LeftButton);
        QCOMPARE(iniValue(client, u"Tls"_s), after);
    }
};

QTEST_MAIN(TestServerTrust)
#include "tst_servertrust.moc"
