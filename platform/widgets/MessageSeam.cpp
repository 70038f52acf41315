/*
 * Sends every message box through one replaceable handler. show packs the texts, icon and buttons
 * into a ShownMessage and hands it to the installed handler, or runs a real QMessageBox modally
 * when none is set. inform and showError fix the caption and buttons, and the two error reporters
 * turn an escaped exception into a showError call.
 */
#include "platform/widgets/MessageSeam.h"

#include "platform/core/Error.h"

#include <QApplication>
#include <QCoreApplication>

namespace quellit {
namespace {

// A function-local static, so the handler exists on first use; while it is empty, show runs the
// real box.
MessageSeam::Handler& currentHandler() {
    static MessageSeam::Handler handler;
    return handler;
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
    // std::exchange hands back the previous handler, so a test can put it back when it is done.
    return std::exchange(currentHandler(), std::move(handler));
}

void reportEscapedError(const std::exception& e) {
    // An Error shows its own text; any other exception shows its what() read as UTF-8.
    if (const auto* err = dynamic_cast<const Error*>(&e))
        MessageSeam::showError(err->text());
    else
        MessageSeam::showError(QString::fromUtf8(e.what()));
}

void reportUnknownError() {
    MessageSeam::showError(QCoreApplication::translate("MessageSeam", "Unknown error"));
}

} // namespace quellit
