/*
 * Walks the line once with a quoted flag: a quote opens a field only at its start, a doubled quote
 * inside yields one quote, and commas split only outside quotes.
 */
#include "meterserver/CsvLine.h"

namespace quellit::meterserver {

QStringList splitCsv(QStringView line, bool& ok) {
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"' && field.isEmpty()) {
            quoted = true;
        } else if (c == u',') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    ok = !quoted;
    // The last field is always added, so an empty line yields one empty field.
    fields << field;
    return fields;
}

} // namespace quellit::meterserver
