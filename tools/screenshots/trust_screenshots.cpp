// Renders what the operator sees about encryption, in Chinese and in English, to PNG files:
//   trust_screenshots <output dir>
// The first-use question, a changed certificate refused, the offer to switch an old plain
// settings file to encryption, and the server settings dialog with the pinned fingerprint. Starts
// its own encrypting QuellitServer (QUELLIT_SERVER_BIN, else the one beside this program).
#include "dialogs/LoginUnit.h"
#include "dialogs/ServerSetUnit.h"
#include "platform/widgets/MessageSeam.h"
#include "platform/widgets/Style.h"
#include "tests/support/ClientFixture.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestServer.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        qWarning("usage: trust_screenshots <output dir>");
        return 2;
    }
    quellit::applyStyle(QStringLiteral("Carbon"));
    const QDir out(args.at(1));
    TestCertificate cert;
    TestCertificate other;
    TestServer server;
    if (!server.start(cert.serverArgs()))
        return 1;
    const QByteArray tls = serverIni(server.portText()) + "Tls=1\n";

    QString language;
    QString shot;
    const auto save = [&](QWidget& widget, const QString& name) {
        widget.show();
        QApplication::processEvents();
        const QString file = out.filePath(QStringLiteral("%1_%2.png").arg(name, language));
        if (!widget.grab().save(file))
            qWarning("cannot write %s", qPrintable(file));
    };
    // Each box is drawn as the real one would be, then answered "no".
    quellit::MessageSeam::setHandler([&](const quellit::ShownMessage& m) {
        QMessageBox box(m.icon, m.caption, m.text, m.buttons);
        save(box, shot);
        return m.buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok;
    });
    for (const char* id : {"0", "1"}) {
        language = QLatin1String(qstrcmp(id, "1") == 0 ? "en" : "zh");
        const QByteArray lang = QByteArray("[Language]\nId=") + id + '\n';
        shot = QStringLiteral("trust_firstuse");
        { ClientFixture firstUse(tls + lang); }
        shot = QStringLiteral("trust_changed");
        {
            ClientFixture changed(tls + "Fingerprint=" + other.fingerprint().toLatin1() + '\n' +
                                  lang);
        }
        shot = QStringLiteral("trust_switch");
        {
            ClientFixture plain(serverIni(server.portText()) + lang);
            TLoginForm login;
        }
        ClientFixture pinned(tls + "Fingerprint=" + cert.fingerprint().toLatin1() + '\n' + lang);
        TServerSetForm settings;
        save(settings, QStringLiteral("serverset_pinned"));
    }
    return 0;
}
