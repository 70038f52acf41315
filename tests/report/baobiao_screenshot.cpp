// Renders the main window with the data report open on demo data, after "生成报表", to a PNG.
//   baobiao_screenshot <port> <account> <password> <out.png> [language] [width height]
// Run it against `QuellitServer demo` data, under xvfb-run or the offscreen platform.

#include "app/CMainUnit.h"
#include "platform/Style.h"
#include "platform/TabWorkArea.h"
#include "protocol/Statements.h"
#include "server/CommandUnit.h"
#include "views/BaobiaoUnit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    QTextStream err(stderr);
    if (args.size() < 5) {
        err << "usage: baobiao_screenshot <port> <account> <password> <out.png> [language] "
               "[width height]\n";
        return 2;
    }
    quellit::applyStyle(QStringLiteral("Carbon"));
    QTemporaryDir iniDir;
    SetClientIniDirectory(iniDir.path());
    QFile ini(QDir(iniDir.path()).filePath(QStringLiteral("Client.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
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
    form.resize(args.value(6, QStringLiteral("1280")).toInt(),
                args.value(7, QStringLiteral("800")).toInt());
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    form.findChild<QAbstractButton*>(QStringLiteral("btn2"))->click();
    auto* view = form.findChild<TBaobiaoForm*>();
    if (!view) {
        err << "the report did not open\n";
        return 1;
    }
    view->findChild<QComboBox*>(QStringLiteral("cbb1"))->setCurrentIndex(0);
    view->findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    QTest::qWait(800);
    return form.grab().save(args.at(4)) ? 0 : 1;
}
