// Renders the application icon (SVG) as PNG files of the usual sizes, for the desktop entry.
// usage: render_icon ICON.svg OUTDIR SIZE...   writes OUTDIR/<size>x<size>/apps/<name>.png
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

int main(int argc, char** argv) {
    // The GUI application is made first; it also supplies the argument list read below.
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    QTextStream err(stderr);
    // Needs the SVG, the output directory and at least one size; a usage error exits with 2, a
    // read or write failure with 1.
    if (args.size() < 4) {
        err << "usage: render_icon ICON.svg OUTDIR SIZE...\n";
        return 2;
    }
    QSvgRenderer svg(args[1]);
    if (!svg.isValid()) {
        err << "render_icon: cannot read " << args[1] << '\n';
        return 1;
    }
    // Only the last suffix is replaced: "app.icon.svg" becomes "app.icon.png".
    const QString name = QFileInfo(args[1]).completeBaseName() + QStringLiteral(".png");
    for (const QString& sizeText : args.mid(3)) {
        const int size = sizeText.toInt();
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The whole SVG is scaled to fill the square image.
        svg.render(&painter);
        painter.end();
        // For OUTDIR "out" and size 48 this gives "out/48x48/apps".
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(args[2]).arg(size);
        if (!QDir().mkpath(dir) || !image.save(dir + u'/' + name)) {
            err << "render_icon: cannot write " << dir << '/' << name << '\n';
            return 1;
        }
    }
    return 0;
}
