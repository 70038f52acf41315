// Renders the three dialogs in Chinese and in English to PNG files for a person to look at:
//   dialogs_screenshots <output dir> [server port]
// With a port, the login dialog shows that server's announcements.
#include "dialogs/Edit_Pass_Unit.h"
#include "dialogs/LoginUnit.h"
#include "dialogs/ServerSetUnit.h"
#include "platform/widgets/Style.h"
#include "tests/dialogs/ClientFixture.h"
#include "tests/support/MessageRecorder.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>

// Takes the output directory and an optional port. Without a port, a port with no listener is
// used, so the login dialog shows its state when no server answers. Each language gets its own
// ClientFixture with Language Id 0 for "zh" or 1 for "en", plus the user lines. That fixture is
// destroyed at the end of its loop pass, before the next language starts.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        qWarning("usage: dialogs_screenshots <output dir> [server port]");
        return 2;
    }
    quellit::applyStyle(QStringLiteral("Carbon"));
    MessageRecorder messages;
    const QDir out(args.at(1));
    const QString port = args.size() > 2 ? args.at(2) : closedPort();
    for (const char* language : {"zh", "en"}) {
        const QByteArray id = qstrcmp(language, "en") == 0 ? "1" : "0";
        ClientFixture client(serverIni(port) + "[Language]\nId=" + id +
                             "\n[User]\nUserName=operator\nUserPass=secret\nUserC=1\n");
        Cur_User_Name = QStringLiteral("operator");
        // Shows the form and processes events so it is laid out before grab. Each image is saved
        // as name_language.png, such as login_en.png; a failed write only warns, and the run goes
        // on.
        const auto save = [&](QWidget& form, const char* name) {
            form.show();
            QApplication::processEvents();
            const QString file =
                out.filePath(QStringLiteral("%1_%2.png")
                                 .arg(QLatin1StringView(name), QLatin1StringView(language)));
            if (!form.grab().save(file))
                qWarning("cannot write %s", qPrintable(file));
        };
        TLoginForm login;
        save(login, "login");
        TServerSetForm settings;
        save(settings, "serverset");
        TEdit_Pass_Form password;
        save(password, "editpass");
    }
    return 0;
}
