/*
 * Loads a named style sheet from the application's resources and applies it over the Fusion style;
 * a missing sheet shows an error box and returns false.
 */
#include "platform/Style.h"

#include "platform/MessageSeam.h"

#include <QApplication>
#include <QFile>

namespace quellit {

bool applyStyle(const QString& name)
{
    // "Dark" reads ":/styles/dark.qss".
    QFile file(QStringLiteral(":/styles/%1.qss").arg(name.toLower()));
    if (!file.open(QIODevice::ReadOnly)) {
        MessageSeam::show(nullptr, QStringLiteral("Style '%1' not found").arg(name),
                          QStringLiteral("Error"), QMessageBox::Critical, QMessageBox::Ok);
        return false;
    }
    qApp->setStyle(QStringLiteral("Fusion"));
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    return true;
}

} // namespace quellit
