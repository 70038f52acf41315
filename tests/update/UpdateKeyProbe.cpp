// A client's update check with nothing but its built-in key: prints "offered: <message>" when the
// descriptor at the given location was accepted and a newer version offered, then "done".
// usage: update_key_probe URL INSTALLDIR
#include "platform/update/AutoUpgrader.h"
#include "platform/widgets/MessageSeam.h"

#include <QApplication>
#include <QTextStream>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 3)
        return 2;
    QTextStream out(stdout);
    quellit::MessageSeam::setHandler([&out](const quellit::ShownMessage& m) {
        out << "offered: " << m.text << Qt::endl;
        return QMessageBox::No;
    });
    quellit::AutoUpgrader upgrader;
    upgrader.InfoFileURL = QUrl(args[1]);
    upgrader.InstallDirectory = args[2];
    upgrader.VersionNumber = 1;
    upgrader.Restart = [](const QString&) {};
    QObject::connect(&upgrader, &quellit::AutoUpgrader::finished, &app, [&out] {
        out << "done" << Qt::endl;
        QCoreApplication::quit();
    });
    QTimer::singleShot(0, &upgrader, &quellit::AutoUpgrader::CheckUpdate);
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(1); });
    return QApplication::exec();
}
