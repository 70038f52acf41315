#include "platform/widgets/FileDialogSeam.h"

#include <QFileDialog>

namespace quellit::FileDialogSeam {
namespace {

Handler& currentHandler() {
    static Handler handler;
    return handler;
}

} // namespace

QString withSuffix(const QString& path, const QString& suffix) {
    if (path.isEmpty() || suffix.isEmpty())
        return path;
    const QString dotted = QLatin1Char('.') + suffix;
    return path.endsWith(dotted, Qt::CaseInsensitive) ? path : path + dotted;
}

QString getSaveFileName(QWidget* parent, const SaveRequest& request) {
    QString chosen;
    if (const auto& handler = currentHandler()) {
        chosen = handler(request);
    } else {
        QFileDialog dialog(parent, request.caption, request.directory, request.filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setDefaultSuffix(request.suffix);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().constFirst();
    }
    return withSuffix(chosen, request.suffix);
}

Handler setHandler(Handler handler) {
    return std::exchange(currentHandler(), std::move(handler));
}

} // namespace quellit::FileDialogSeam
