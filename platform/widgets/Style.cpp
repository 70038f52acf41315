#include "platform/widgets/Style.h"

#include "platform/widgets/MessageSeam.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>

namespace quellit {

bool applyStyle(const QString& name) {
    QFile file(QStringLiteral(":/styles/%1.qss").arg(name.toLower()));
    if (!file.open(QIODevice::ReadOnly)) {
        // The toolkit's own error dialog for an unknown style; start-up goes on without it.
        MessageSeam::showError(
            QCoreApplication::translate("Style", "Style '%1' not found").arg(name));
        return false;
    }
    qApp->setStyle(QStringLiteral("Fusion"));
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    return true;
}

} // namespace quellit
