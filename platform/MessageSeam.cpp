/*
 * Sends every message box of the client through show, which hands the message to the installed
 * handler when one is set and otherwise runs a modal QMessageBox, returning the button pressed.
 * inform and showError fix the caption to the translated system name, and the two report functions
 * turn an escaped exception into an error box, preferring an Error's own text. In builds with test
 * hooks, installFromEnvironment can install a handler that appends each message to a log file
 * instead of showing it.
 */
#include "platform/MessageSeam.h"

#include "platform/Error.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace quellit {
namespace {

// A function-local static: it exists on first use and stays empty until setHandler fills it.
MessageSeam::Handler& currentHandler() {
    static MessageSeam::Handler handler;
    return handler;
}

[[maybe_unused]] QMessageBox::StandardButton firstButton(QMessageBox::StandardButtons buttons) {
    // Walks the button flags from the lowest bit up, so Ok|Cancel gives Ok; with no flag set the
    // answer is Ok.
    for (int b = QMessageBox::FirstButton; b <= QMessageBox::LastButton; b <<= 1) {
        if (buttons.testFlag(QMessageBox::StandardButton(b)))
            return QMessageBox::StandardButton(b);
    }
    return QMessageBox::Ok;
}

} // namespace

QMessageBox::StandardButton MessageSeam::show(QWidget* parent, const QString& text,
                                              const QString& caption, QMessageBox::Icon icon,
                                              QMessageBox::StandardButtons buttons) {
    const ShownMessage message{text, caption, icon, buttons};
    if (const auto& handler = currentHandler())
        return handler(message);
    QMessageBox box(icon, caption, text, buttons, parent);
    return QMessageBox::StandardButton(box.exec());
}

QString MessageSeam::systemName() {
    return QCoreApplication::translate("MessageSeam", "汀岚无线抄表系统");
}

void MessageSeam::inform(QWidget* parent, const QString& text) {
    show(parent, text, systemName(), QMessageBox::NoIcon, QMessageBox::Ok);
}

void MessageSeam::showError(const QString& text) {
    show(QApplication::activeWindow(), text, systemName(), QMessageBox::Critical, QMessageBox::Ok);
}

MessageSeam::Handler MessageSeam::setHandler(Handler handler) {
    // Returns the previous handler, so a caller can put it back.
    return std::exchange(currentHandler(), std::move(handler));
}

void MessageSeam::installFromEnvironment() {
#ifdef QUELLIT_TEST_HOOKS
    const QString path = qEnvironmentVariable("QUELLIT_MESSAGE_LOG");
    if (path.isEmpty())
        return;
    setHandler([path](const ShownMessage& m) {
        QFile file(path);
        if (file.open(QIODevice::Append | QIODevice::Text)) {
            QTextStream out(&file);
            // One line per message, whatever the text holds.
            QString text = m.text;
            text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            out << m.caption << '|' << int(m.icon) << '|' << text << '\n';
        }
        return firstButton(m.buttons);
    });
#endif
}

void reportEscapedError(const std::exception& e) {
    if (const auto* err = dynamic_cast<const Error*>(&e))
        MessageSeam::showError(err->text());
    else
        MessageSeam::showError(QString::fromUtf8(e.what()));
}

void reportUnknownError() {
    MessageSeam::showError(QCoreApplication::translate("MessageSeam", "Unknown error"));
}

} // namespace quellit
