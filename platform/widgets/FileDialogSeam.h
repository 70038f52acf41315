#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace quellit::FileDialogSeam {

// The save dialog of the client: no overwrite question (the caller writes safely), the suffix
// of the filter added when the name has none. Empty when the operator cancels.
struct SaveRequest {
    QString caption;
    QString directory;
    QString filter; // e.g. "PDF 文件 (*.pdf)"
    QString suffix; // without the dot
};

QString getSaveFileName(QWidget* parent, const SaveRequest& request);

// The folder the dialog opens in: the wanted one when it can take a file, else the operator's
// documents (or home) folder.
QString startDirectory(const QString& wanted);

// Tests answer the dialog without showing it; returns the previous handler, nullptr restores
// the real dialog. The handler's answer gets the suffix added like the dialog's.
using Handler = std::function<QString(const SaveRequest&)>;
Handler setHandler(Handler handler);

// The name with ".suffix" added unless it already ends in it (any letter case).
QString withSuffix(const QString& path, const QString& suffix);

} // namespace quellit::FileDialogSeam
