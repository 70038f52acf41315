#pragma once

#include "platform/report/PreparedReport.h"

#include <QList>
#include <QString>
#include <QStringList>

// Reading prepared reports and exported files back in tests.
namespace reporttest {

// Every line of the report's cross-tabs, row values then cells, in order.
QList<QStringList> lines(const quellit::report::PreparedReport& report);
// The texts placed on one page (title, footer, ...).
QStringList pageTexts(const quellit::report::PreparedReport& report, int page);

// Runs a tool and returns its standard output; an empty text and a warning when it fails.
QString run(const QString& program, const QStringList& args, int timeoutMs = 60000);
bool have(const QString& program);
// One file of a zip package (unzip -p).
QByteArray zipEntry(const QString& zip, const QString& entry);

} // namespace reporttest
