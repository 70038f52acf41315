/*
 * Provides the client's save-file prompt. getSaveFileName first swaps the requested folder for a
 * usable one from startDirectory, then asks either the installed handler or a real QFileDialog,
 * and finally passes the answer through withSuffix. The handler is one function-local static
 * shared by every call, so a setHandler call affects all later prompts until the previous handler
 * is put back.
 */
#include "platform/widgets/FileDialogSeam.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace quellit::FileDialogSeam {
namespace {

Handler& currentHandler() {
    // Built on the first call, so it exists before any caller can use it.
    static Handler handler;
    return handler;
}

} // namespace

QString withSuffix(const QString& path, const QString& suffix) {
    if (path.isEmpty() || suffix.isEmpty())
        return path;
    // Example with suffix "pdf": "report" becomes "report.pdf", "REPORT.PDF" stays as it is, and
    // an empty path (a cancel) stays empty instead of becoming ".pdf".
    const QString dotted = QLatin1Char('.') + suffix;
    return path.endsWith(dotted, Qt::CaseInsensitive) ? path : path + dotted;
}

QString startDirectory(const QString& wanted) {
    // A folder that cannot take a file (gone, read-only, a kernel file system) is no place to
    // start: listing /proc or /sys can keep the dialog busy for a long time.
    const QFileInfo dir(wanted);
    // Resolving links means a link into /proc or /sys is caught as well; a path that does not
    // exist gives an empty result and then fails isDir below.
    const QString canonical = dir.canonicalFilePath();
    const bool virtualFs = canonical == QLatin1String("/proc") ||
                           canonical == QLatin1String("/sys") ||
                           canonical.startsWith(QLatin1String("/proc/")) ||
                           canonical.startsWith(QLatin1String("/sys/"));
    if (!wanted.isEmpty() && dir.isDir() && dir.isWritable() && !virtualFs)
        return wanted;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

QString getSaveFileName(QWidget* parent, const SaveRequest& asked) {
    SaveRequest request = asked;
    request.directory = startDirectory(asked.directory);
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
    // The handler's answer goes through the same suffix rule as the dialog's, so a name typed
    // without the extension still gets it.
    return withSuffix(chosen, request.suffix);
}

Handler setHandler(Handler handler) {
    return std::exchange(currentHandler(), std::move(handler));
}

} // namespace quellit::FileDialogSeam
