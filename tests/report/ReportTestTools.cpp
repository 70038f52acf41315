/*
 * Helpers for report tests. They flatten a prepared report's cross-tab data into lines of strings
 * and collect a page's texts. They also run external tools and read one entry of a zip through
 * unzip.
 */
#include "tests/report/ReportTestTools.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <set>

namespace reporttest {

QList<QStringList> lines(const quellit::report::PreparedReport& report) {
    QList<QStringList> out;
    // Parts on several pages can point to the same CrossTabData. The set keeps each table once, in
    // order of first appearance.
    std::set<const quellit::report::CrossTabData*> seen;
    for (const auto& page : report.pages)
        for (const auto& part : page.parts) {
            const auto& data = *part.data;
            if (!seen.insert(&data).second)
                continue;
            for (qsizetype line = 0; line < data.lineCount(); ++line) {
                QStringList values;
                for (int level = 0; level < data.rowLevels(); ++level)
                    values << data.rowValue(line, level).toString();
                for (int c = 0; c < data.columnCount(); ++c)
                    values << data.cell(line, c).toString();
                out << values;
            }
        }
    return out;
}

QStringList pageTexts(const quellit::report::PreparedReport& report, int page) {
    QStringList out;
    for (const auto& t : report.pages.at(static_cast<std::size_t>(page)).texts)
        out << t.text;
    return out;
}

QString run(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess p;
    p.start(program, args);
    // A timeout, a crash or a non-zero exit gives a warning with stderr and an empty text. An
    // empty return therefore cannot tell failure from empty output.
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        qWarning() << program << args << "failed:" << p.readAllStandardError();
        p.kill();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool have(const QString& program) {
    return !QStandardPaths::findExecutable(program).isEmpty();
}

QByteArray zipEntry(const QString& zip, const QString& entry) {
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, entry});
    // The wait's result is not checked, so a missing tool or entry yields an empty array.
    p.waitForFinished(30000);
    return p.readAllStandardOutput();
}

} // namespace reporttest
