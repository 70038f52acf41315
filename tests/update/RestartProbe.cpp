// Stands in for the client at the moment of its restart: hands over to the program given as its
// argument through the update component's restart, which must not start it before this process
// has ended (the single-instance lock is held until then).
#include "platform/update/AutoUpgrader.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qputenv("QUELLIT_PROBE_PID", QByteArray::number(QCoreApplication::applicationPid()));
    const QString program = QCoreApplication::arguments().value(1);
    QTimer::singleShot(0, &app, [program] { quellit::restartClient(program); });
    const int code = app.exec();
    // Linger a little, as a client tearing down its windows would.
    QThread::msleep(300);
    return code;
}
