// Renders the main window as an operator sees it after a login, with two views open, and the
// About dialog, into PNGs.
//   mainwindow_screenshot <port> <account> <password> <out.png> [language]
// Run it against `QuellitServer demo` data, under xvfb-run or the offscreen platform.

#include "app/CMainUnit.h"
#include "dialogs/AboutUnit.h"
#include "tests/support/ClientFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTextStream>
#include <QTreeWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    QTextStream err(stderr);
    if (args.size() < 5) {
        err << "usage: mainwindow_screenshot <port> <account> <password> <out.png> [language]\n";
        return 2;
    }
    const auto client = ClientFixture::forScreenshot(args.at(1), args.at(2), args.at(3),
                                                     args.value(5, QStringLiteral("0")));
    if (!client)
        return 1;
    TCMainForm& form = *client->main();

    if (!client->showMain())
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
