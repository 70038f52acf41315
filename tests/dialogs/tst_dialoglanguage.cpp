/*
 * Checks that the language chosen in the server settings dialog carries over to the login,
 * settings and password dialogs created after it, in both directions, and that every message those
 * dialogs raise comes out in English. Each test builds its own ClientFixture around Client.ini
 * text, and one TestServer started in initTestCase serves them all. clickLanguage makes the choice
 * through a short-lived settings form. visibleTexts and chineseAmong then collect any text on a
 * form that is still in Chinese script.
 */
#include "dialogs/Edit_Pass_Unit.h"
#include "dialogs/LoginUnit.h"
#include "dialogs/ServerSetUnit.h"
#include "tests/support/ClientFixture.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestServer.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// True at the first character in CJK Unified Ideographs (U+4E00–9FFF), CJK Symbols and Punctuation
// (U+3000–303F) or Halfwidth and Fullwidth Forms (U+FF00–FFEF). A full-width colon therefore
// counts, while plain ASCII never does.
bool hasChinese(const QString& text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3000 && u <= 0x303F) ||
            (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

// Every text the operator reads on the form: caption, labels, buttons, group titles.
QStringList visibleTexts(const QWidget& form) {
    QStringList texts{form.windowTitle()};
    for (const auto* label : form.findChildren<QLabel*>())
        texts << label->text();
    for (const auto* button : form.findChildren<QAbstractButton*>())
        texts << button->text();
    for (const auto* group : form.findChildren<QGroupBox*>())
        texts << group->title();
    // Drops empty texts, such as blank labels or buttons without text, so they do not count toward
    // the size check in englishChosenShowsInNextForms.
    texts.removeAll(QString());
    return texts;
}

QStringList chineseAmong(const QStringList& texts) {
    QStringList out;
    for (const QString& t : texts) {
        if (hasChinese(t))
            out << t;
    }
    return out;
}

// The form lives only for the click, so the choice has to reach Client.ini through the click
// itself; the caller reads the file afterwards to check this.
void clickLanguage(const char* button) {
    TServerSetForm settings;
    QTest::mouseClick(settings.findChild<QRadioButton*>(QLatin1StringView(button)), Qt::LeftButton);
}

} // namespace

class TestDialogLanguage final : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void englishChosenShowsInNextForms();
    void englishMessages();
    void backToChinese();

  private:
    std::unique_ptr<TestServer> m_server;
};

void TestDialogLanguage::initTestCase() {
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->start());
}

// The ini holds only server lines, so the click alone sets Language Id to 1. Each form created
// afterwards must show more than three texts and none of them in Chinese, and no message may
// appear.
void TestDialogLanguage::englishChosenShowsInNextForms() {
    ClientFixture client(serverIni(m_server->portText()));
    MessageRecorder messages;
    clickLanguage("rb_English");
    QCOMPARE(Ini_File->readInteger(QStringLiteral("Language"), QStringLiteral("Id"), -1), 1);

    TLoginForm login;
    TServerSetForm settings;
    TEdit_Pass_Form password;
    for (const QWidget* form : {static_cast<QWidget*>(&login), static_cast<QWidget*>(&settings),
                                static_cast<QWidget*>(&password)}) {
        const QStringList texts = visibleTexts(*form);
        QVERIFY2(texts.size() > 3, qPrintable(form->objectName()));
        QCOMPARE(chineseAmong(texts), QStringList());
    }
    QCOMPARE(login.windowTitle(), QStringLiteral("System Login"));
    QCOMPARE(settings.findChild<QRadioButton*>(QStringLiteral("rb_English"))->text(),
             QStringLiteral("English"));
    QCOMPARE(messages.texts(), QStringList());
}

// The first block raises messages in a fixed order. First comes a wrong password, then a login
// with the connection closed and the port changed to one with no listener. Next come two saves of
// the settings, the second after the file is made read-only. Last come three password changes: new
// passwords that differ, a wrong old password, and a change that succeeds. The second block's
// fixture points at a closed port, so the new login form shows its failure notice in mmo1.
void TestDialogLanguage::englishMessages() {
    // Every message of the three dialogs, each produced as the operator would meet it.
    MessageRecorder messages;
    QString notice;
    {
        ClientFixture client(serverIni(m_server->portText()) + "[Language]\nId=1\n");
        TLoginForm login;
        login.findChild<QLineEdit*>(QStringLiteral("edt1"))->setText(QStringLiteral("operator"));
        login.findChild<QLineEdit*>(QStringLiteral("edt2"))->setText(QStringLiteral("wrong"));
        auto* loginButton = login.findChild<QPushButton*>(QStringLiteral("btn1"));
        QTest::mouseClick(loginButton, Qt::LeftButton);
        // The server went away since start-up.
        client.main()->con1->close();
        Server_Port = closedPort();
        QTest::mouseClick(loginButton, Qt::LeftButton);

        TServerSetForm settings;
        auto* save = settings.findChild<QPushButton*>(QStringLiteral("btn1"));
        QTest::mouseClick(save, Qt::LeftButton);
        client.makeIniReadOnly();
        QTest::mouseClick(save, Qt::LeftButton);

        // The password form needs a session on the real server; the class and user globals are set
        // by hand as a login would set them.
        QVERIFY(openSession(m_server->portText(), QStringLiteral("operator"),
                            QStringLiteral("secret")));
        Cur_Class_Id = QStringLiteral("1");
        Cur_User_Name = QStringLiteral("operator");
        TEdit_Pass_Form password;
        const auto change = [&password](const char* oldPass, const char* newPass,
                                        const char* repeated) {
            password.findChild<QLineEdit*>(QStringLiteral("edt2"))->setText(QLatin1String(oldPass));
            password.findChild<QLineEdit*>(QStringLiteral("edt3"))->setText(QLatin1String(newPass));
            password.findChild<QLineEdit*>(QStringLiteral("edt4"))
                ->setText(QLatin1String(repeated));
            QTest::mouseClick(password.findChild<QPushButton*>(QStringLiteral("btn1")),
                              Qt::LeftButton);
        };
        change("secret", "a", "b");
        change("wrong", "a", "a");
        change("secret", "secret", "secret");
    }
    {
        ClientFixture down(serverIni(closedPort()) + "[Language]\nId=1\n");
        TLoginForm unreachable;
        notice = unreachable.findChild<QPlainTextEdit*>(QStringLiteral("mmo1"))->toPlainText();
    }

    QStringList shown = messages.texts();
    // The connection's own error text is the platform's, not the dialogs'.
    shown.removeAll(
        QStringLiteral("Connection cannot be nil.  Make sure the connection has been opened."));
    // Listed in the order in which the clicks above raise them; QCOMPARE checks both the order and
    // the count.
    const QStringList expected{
        QStringLiteral(
            "Login failed. Please check whether the user name and password are correct!"),
        QStringLiteral("Connecting to the server failed. Check whether the server is running or "
                       "the server settings are wrong!"),
        QStringLiteral("Settings saved. Please restart the client!"),
        QStringLiteral("Saving the settings failed!"),
        QStringLiteral("The two new passwords differ. Please enter them again!"),
        QStringLiteral("The old password is wrong!"),
        QStringLiteral("The password was changed. Please log in again with the new password!"),
    };
    QCOMPARE(shown, expected);
    QCOMPARE(notice, QStringLiteral(
                         "System notice: initialisation failed, please check the server settings"));
}

// Starts in English from the ini and clicks the Chinese button; a settings form created afterwards
// must show its caption, save button and radio text in Chinese.
void TestDialogLanguage::backToChinese() {
    ClientFixture client(QByteArray("[Language]\nId=1\n"));
    clickLanguage("rb_Chines");

    TServerSetForm settings;
    QCOMPARE(settings.windowTitle(), QStringLiteral("服务器设置"));
    QCOMPARE(settings.findChild<QPushButton*>(QStringLiteral("btn1"))->text(),
             QStringLiteral("保存设置"));
    QCOMPARE(settings.findChild<QRadioButton*>(QStringLiteral("rb_Chines"))->text(),
             QStringLiteral("中文"));
}

// QTEST_MAIN creates the application and runs each private slot in declaration order; the moc
// include supplies the Q_OBJECT code for a class declared in a .cpp file.
QTEST_MAIN(TestDialogLanguage)
#include "tst_dialoglanguage.moc"
