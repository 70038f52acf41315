// Renders the trend curves as an operator sees them after a login, into PNGs in <outdir>:
// all five curves, one curve, each whole and zoomed, and the screen with a point's tooltip.
//   curves_screenshot <port> <account> <password> <outdir> [language] [WIDTHxHEIGHT]
// Run it against `QuellitServer demo` data under xvfb-run (the tooltip shot needs a real screen).

#include "app/CMainUnit.h"
#include "platform/charts/TrendChart.h"
#include "tests/support/ClientFixture.h"
#include "views/QxUnit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineSeries>
#include <QScreen>
#include <QTest>
#include <QTextStream>

namespace {

bool save(QWidget* window, const QString& dir, const QString& name) {
    QTest::qWait(300);
    return window->grab().save(QDir(dir).filePath(name));
}

void draw(TQx_Form* form, const std::array<bool, 5>& wanted) {
    for (int i = 0; i < 5; ++i) {
        auto* box = form->findChild<QCheckBox*>(QStringLiteral("chk%1").arg(i + 1));
        if (box->isChecked() != wanted[static_cast<std::size_t>(i)])
            box->click();
    }
    form->findChild<QAbstractButton*>(QStringLiteral("btn1"))->click();
}

// A rectangle over the middle fifth of the plot, the height of the plot.
QRect middleFifth(quellit::TrendChart* chart) {
    const QRectF plot = chart->chart()->plotArea();
    return QRectF(plot.left() + plot.width() * 0.4, plot.top() + 1, plot.width() * 0.2,
                  plot.height() - 2)
        .toRect();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    QTextStream err(stderr);
    if (args.size() < 5) {
        err << "usage: curves_screenshot <port> <account> <password> <outdir> [language] "
               "[WIDTHxHEIGHT]\n";
        return 2;
    }
    const QString outDir = args.at(4);
    QDir().mkpath(outDir);
    const QStringList size = args.value(6, QStringLiteral("1280x800")).split(u'x');
    const auto client = ClientFixture::forScreenshot(args.at(1), args.at(2), args.at(3),
                                                     args.value(5, QStringLiteral("0")));
    if (!client)
        return 1;
    TCMainForm& form = *client->main();

    form.resize(size.value(0).toInt(), size.value(1).toInt());
    if (!client->showMain())
        return 1;
    form.findChild<QAbstractButton*>(QStringLiteral("btn3"))->click();
    auto* view = form.findChild<TQx_Form*>();
    if (!view) {
        err << "no trend view opened\n";
        return 1;
    }
    view->findChild<QComboBox*>(QStringLiteral("cbb1"))->setCurrentIndex(0);
    auto* chart = view->findChild<quellit::TrendChart*>(QStringLiteral("cht1"));

    bool ok = save(&form, outDir, QStringLiteral("empty.png"));
    draw(view, {true, true, true, true, true});
    ok = save(&form, outDir, QStringLiteral("all.png")) && ok;
    chart->zoomToRect(middleFifth(chart));
    ok = save(&form, outDir, QStringLiteral("all-zoomed.png")) && ok;
    draw(view, {true, false, false, false, false});
    ok = save(&form, outDir, QStringLiteral("one.png")) && ok;
    chart->zoomToRect(middleFifth(chart));
    chart->zoomToRect(middleFifth(chart));
    ok = save(&form, outDir, QStringLiteral("one-zoomed.png")) && ok;

    // The tooltip is a window of its own: only a grab of the screen shows it.
    if (QLineSeries* shown = chart->shownSeries().value(0);
        shown && !chart->points(shown).isEmpty()) {
        const QRectF plot = chart->chart()->plotArea();
        const QPoint target =
            chart->chart()
                ->mapToPosition(chart->points(shown).at(chart->points(shown).size() / 2), shown)
                .toPoint();
        if (plot.contains(target)) {
            QTest::mouseMove(chart->viewport(), target);
            QTest::qWait(600);
            QScreen* screen = QGuiApplication::primaryScreen();
            ok = screen->grabWindow(0).save(QDir(outDir).filePath(QStringLiteral("tooltip.png"))) &&
                 ok;
        }
    }
    if (!ok)
        err << "cannot write the pictures to " << outDir << '\n';
    return ok ? 0 : 1;
}
