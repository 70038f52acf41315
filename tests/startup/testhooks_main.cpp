// The client with its test seams switched on from the environment, for tests that must run it as
// a separate process. The shipped QuellitApp reads none of these variables.
//   QUELLIT_INI_DIR      directory of Client.ini instead of beside the executable
//   QUELLIT_MESSAGE_LOG  every message box is appended there as "caption|icon|text" (a line break
//                        in the text written as \n) and answered with its first button
//   QUELLIT_STYLE        style name instead of Carbon
#include "app/Startup.h"
#include "platform/widgets/MessageSeam.h"
#include "session/ClientState.h"

#include <QApplication>
#include <QFile>
#include <QTextStream>

namespace {

QMessageBox::StandardButton firstButton(QMessageBox::StandardButtons buttons) {
    for (int b = QMessageBox::FirstButton; b <= QMessageBox::LastButton; b <<= 1) {
        if (buttons.testFlag(QMessageBox::StandardButton(b)))
            return QMessageBox::StandardButton(b);
    }
    return QMessageBox::Ok;
}

void logMessagesTo(const QString& path) {
    quellit::MessageSeam::setHandler([path](const quellit::ShownMessage& m) {
        QFile file(path);
        if (file.open(QIODevice::Append | QIODevice::Text)) {
            QTextStream out(&file);
            QString text = m.text;
            text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            out << m.caption << '|' << int(m.icon) << '|' << text << '\n';
        }
        return firstButton(m.buttons);
    });
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (const QString dir = qEnvironmentVariable("QUELLIT_INI_DIR"); !dir.isEmpty())
        SetClientIniDirectory(dir);
    if (const QString log = qEnvironmentVariable("QUELLIT_MESSAGE_LOG"); !log.isEmpty())
        logMessagesTo(log);
    if (qEnvironmentVariableIsSet("QUELLIT_STYLE"))
        return RunStartup(qEnvironmentVariable("QUELLIT_STYLE"));
    return RunStartup();
}
