#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace quellit {

// Every message box of the client goes through here, so tests can record and answer them.
struct ShownMessage {
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};

namespace MessageSeam {

using Handler = std::function<QMessageBox::StandardButton(const ShownMessage&)>;

QMessageBox::StandardButton show(QWidget* parent, const QString& text, const QString& caption,
                                 QMessageBox::Icon icon = QMessageBox::NoIcon,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// The caption of the client's own boxes: the system's name in the current language.
QString systemName();

// A plain information box with the system's name as caption and one OK button.
void inform(QWidget* parent, const QString& text);

// What the application-wide error handler shows for an error that escaped a handler.
void showError(const QString& text);

// Replaces the real message box; returns the previous handler. nullptr restores the real one.
Handler setHandler(Handler handler);

} // namespace MessageSeam

// Runs an event handler; an error escaping it is shown with its own text and goes no further.
template <typename F> void guarded(F&& handler);

void reportEscapedError(const std::exception& e);
void reportUnknownError();

template <typename F> void guarded(F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        reportEscapedError(e);
    } catch (...) {
        reportUnknownError();
    }
}

} // namespace quellit
