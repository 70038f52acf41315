// Renders the main window with each data view in front, for a human to look at.
//   views_screenshot <port> <account> <password> <out-prefix> <width> <height> [language]
// Writes <out-prefix>-panel.png, -latest.png, -all.png, -daily.png, -alarms.png. Run it against
// `QuellitServer demo` data, under xvfb-run or the offscreen platform.

#include "app/CMainUnit.h"
#include "tests/support/ClientFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QTest>
#include <QTextStream>
#include <QTreeWidget>

// Four fixed arguments plus width and height are required; the language at index 7 is optional and
// falls back to "0".
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    QTextStream err(stderr);
    if (args.size() < 7) {
        err << "usage: views_screenshot <port> <account> <password> <out-prefix> <width> <height> "
               "[language]\n";
        return 2;
    }
    const auto client = ClientFixture::forScreenshot(args.at(1), args.at(2), args.at(3),
                                                     args.value(7, QStringLiteral("0")));
    if (!client)
        return 1;
    TCMainForm& form = *client->main();
    if (!client->showMain())
        return 1;
    // The size from the command line is applied after showMain, so it is the size the window ends
    // up with; a width or height that is not a number becomes 0 through toInt.
    form.setGeometry(0, 0, args.at(5).toInt(), args.at(6).toInt());
    QTest::qWait(200);

    // Each grab first waits 400 ms so the view just brought to the front can load and paint; a
    // failed save is reported, but the run goes on and still returns 0.
    const auto save = [&](const QString& name) {
        QTest::qWait(400);
        const QString path = args.at(4) + QLatin1Char('-') + name + QStringLiteral(".png");
        if (!form.grab().save(path))
            err << "cannot write " << path << '\n';
    };
    auto* tree = form.findChild<QTreeWidget*>(QStringLiteral("tv1"));
    // Selecting the first device of the first class and emitting itemClicked, as a real click
    // would, fills the panel view; with an empty tree nothing is selected.
    if (QTreeWidgetItem* root = tree->topLevelItem(0); root && root->childCount() > 0) {
        root->setExpanded(true);
        tree->setCurrentItem(root->child(0));
        emit tree->itemClicked(root->child(0), 0);
    }
    save(QStringLiteral("panel"));
    form.findChild<QAbstractButton*>(QStringLiteral("btn21"))->click();
    save(QStringLiteral("latest"));
    form.findChild<QAbstractButton*>(QStringLiteral("btn22"))->click();
    save(QStringLiteral("all"));
    form.findChild<QAbstractButton*>(QStringLiteral("btn23"))->click();
    // The daily view is only filled when its class combo is found: first class, dates from nine
    // days ago to today (ten days inclusive), then its query button.
    if (auto* cbb1 = form.findChild<QComboBox*>(QStringLiteral("cbb1"))) {
        cbb1->setCurrentIndex(0);
        form.findChild<QDateEdit*>(QStringLiteral("dtp1"))
            ->setDate(QDate::currentDate().addDays(-9));
        form.findChild<QDateEdit*>(QStringLiteral("dtp2"))->setDate(QDate::currentDate());
        form.findChild<QPushButton*>(QStringLiteral("btn1"))->click();
    }
    save(QStringLiteral("daily"));
    form.findChild<QAbstractButton*>(QStringLiteral("btn7"))->click();
    save(QStringLiteral("alarms"));
    return 0;
}
