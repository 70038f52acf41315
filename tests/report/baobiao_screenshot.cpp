// Renders the main window with the data report open on demo data, after "生成报表", to a PNG.
//   baobiao_screenshot <port> <account> <password> <out.png> [language] [width height]
// Run it against `QuellitServer demo` data, under xvfb-run or the offscreen platform.

#include "app/CMainUnit.h"
#include "platform/widgets/TabWorkArea.h"
#include "tests/support/LoggedInClient.h"
#include "views/BaobiaoUnit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTextStream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    QTextStream err(stderr);
    if (args.size() < 5) {
        err << "usage: baobiao_screenshot <port> <account> <password> <out.png> [language] "
               "[width height]\n";
        return 2;
    }
    const auto client = LoggedInClient::forScreenshot(args.at(1), args.at(2), args.at(3),
                                                      args.value(5, QStringLiteral("0")));
    if (!client)
        return 1;
    TCMainForm& form = *client->main();
    form.resize(args.value(6, QStringLiteral("1280")).toInt(),
                args.value(7, QStringLiteral("800")).toInt());
    if (!client->showMain())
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
