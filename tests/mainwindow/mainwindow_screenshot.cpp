// Renders the main window as an operator sees it after a login, with two views open, and the
// About dialog, into PNGs.
//   mainwindow_screenshot <port> <account> <password> <out.png> [language]
// Run it against `QuellitServer demo` data, under xvfb-run or the offscreen platform.

#include "app/CMainUnit.h"
#include "dialogs/AboutUnit.h"
#include "platform/Style.h"
#include "protocol/Statements.h"
#include "server/CommandUnit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTreeWidget>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    QTextStream err(stderr);
    if (args.size() < 5) {
        err << "usage: mainwindow_screenshot <port> <account> <password> <out.png> [language]\n";
        return 2;
    }
    quellit::applyStyle(QStringLiteral("Carbon"));

    QTemporaryDir iniDir;
    SetClientIniDirectory(iniDir.path());
    QFile ini(QDir(iniDir.path()).filePath(QStringLiteral("Client.ini")));
    if (!ini.open(QIODevice::WriteOnly)) {
        err << "cannot write " << ini.fileName() << '\n';
        return 1;
    }
    ini.write(QStringLiteral("[Server]\nHostName=127.0.0.1\nPort=%1\n[Language]\nId=%2\n")
                  .arg(args.at(1), args.value(5, QStringLiteral("0")))
                  .toUtf8());
    ini.close();

    TCMainForm form;
    try {
        quellit::MemTable row;
        quellit::selectInto(form.con1,
                            buildStatement(Statement::LoginCheck, {args.at(2), args.at(3)}), row);
        if (row.isEmpty()) {
            err << "login refused\n";
            return 1;
        }
        Cur_Class_Id = row.field(1);
        Cur_User_Name = row.field(2);
        form.con1->close();
    } catch (const std::exception& e) {
        err << "login failed: " << e.what() << '\n';
        return 1;
    }

    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    form.findChild<QAbstractButton*>(QStringLiteral("btn21"))->click();
    auto* tree = form.findChild<QTreeWidget*>(QStringLiteral("tv1"));
    if (QTreeWidgetItem* root = tree->topLevelItem(0); root && root->childCount() > 0) {
        root->setExpanded(true); // as the operator opens the class
        tree->setCurrentItem(root->child(0));
        emit tree->itemClicked(root->child(0), 0);
    }
    QTest::qWait(1500);
    if (!form.grab().save(args.at(4))) {
        err << "cannot write " << args.at(4) << '\n';
        return 1;
    }

    // The About dialog beside it: <out>-about.png.
    TAboutForm about(&form);
    about.show();
    QTest::qWait(200);
    QString aboutPath = args.at(4);
    aboutPath.insert(aboutPath.lastIndexOf(u'.'), QStringLiteral("-about"));
    return about.grab().save(aboutPath) ? 0 : 1;
}
