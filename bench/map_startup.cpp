// Start to the login dialog with and without the hidden map view that start-up creates, each
// run a fresh process. The run without the map view is the anchor; "eager" shows what a map view
// that starts its browser at creation would cost.
//   quellit-map-startup [--runs N]

#include "app/CMainUnit.h"
#include "bench/BenchSupport.h"
#include "dialogs/LoginUnit.h"
#include "views/BaiduUnit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using quellit::bench::median;

namespace {

// One start in this process: main window, [map view], login dialog on screen.
int child(const QString& mode, int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
    auto main = std::make_unique<TCMainForm>();
    std::unique_ptr<TBaiduForm> map;
    if (mode != QLatin1String("without")) {
        map = std::make_unique<TBaiduForm>();
        if (mode == QLatin1String("eager")) {
            map->setAttribute(Qt::WA_DontShowOnScreen);
            map->show();
        }
    }
    TLoginForm login;
    login.show();
    if (!QTest::qWaitForWindowExposed(&login))
        return 1;
    QCoreApplication::processEvents();
    std::printf("%lld\n", static_cast<long long>(clock.nsecsElapsed() / 1000));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && QByteArray(argv[1]) == "--child")
        return child(QString::fromLatin1(argv[2]), argc, argv);

    int runs = 9;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--runs")
            runs = std::max(1, QByteArray(argv[i + 1]).toInt());

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("Client.ini")));
    // A port nobody listens on: start-up does not wait for a server.
    if (!ini.open(QIODevice::WriteOnly) || ini.write("[Server]\nHostName=127.0.0.1\nPort=1\n") < 0)
        return 1;
    ini.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUELLIT_INI_DIR"), dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));

    const QStringList modes{QStringLiteral("without"), QStringLiteral("with"),
                            QStringLiteral("eager")};
    std::vector<std::vector<double>> wall(3), inside(3);
    for (int r = 0; r < runs + 1; ++r) {
        for (int m = 0; m < 3; ++m) {
            QProcess p;
            p.setProcessEnvironment(env);
            QElapsedTimer clock;
            clock.start();
            p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), modes[m]});
            // The dialog is up when the child prints; its teardown is not part of the start.
            if (!p.waitForReadyRead(60000)) {
                std::fprintf(stderr, "child %s failed\n", qPrintable(modes[m]));
                return 1;
            }
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            const double in = p.readAllStandardOutput().trimmed().toDouble() / 1000;
            p.waitForFinished(60000);
            if (r == 0)
                continue; // warms the file cache
            wall[std::size_t(m)].push_back(ms);
            inside[std::size_t(m)].push_back(in);
        }
    }
    const double anchor = median(wall[0]);
    std::printf("start to login dialog, median of %d fresh processes each\n", runs);
    for (int m = 0; m < 3; ++m) {
        const double w = median(wall[std::size_t(m)]);
        std::printf("  %-28s %8.1f ms (in process %7.1f ms)  %+7.1f ms  ratio %.3f\n",
                    qPrintable(modes[m] == QLatin1String("without")
                                   ? QStringLiteral("without map view (anchor)")
                               : modes[m] == QLatin1String("with")
                                   ? QStringLiteral("with hidden map view")
                                   : QStringLiteral("eager browser (not shipped)")),
                    w, median(inside[std::size_t(m)]), w - anchor, w / anchor);
    }
    return 0;
}
