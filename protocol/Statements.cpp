/*
 * Looks up the fixed template of a Statement, counts its %s holes, and fills them in with
 * quote-doubled values.
 */
#include "protocol/Statements.h"

#include <stdexcept>

namespace quellit::protocol {

QString statementTemplate(Statement statement) {
    // The enum starts at 1, so at() throws std::out_of_range for any value outside 1 to 14.
    return QString::fromUtf8(StatementTemplates.at(size_t(int(statement) - 1)));
}

int parameterCount(Statement statement) {
    return int(statementTemplate(statement).count(QStringLiteral("%s")));
}

QString buildStatement(Statement statement, const QStringList& values) {
    const QString tpl = statementTemplate(statement);
    // Splitting gives one more piece than there are holes: two %s give three pieces, so two values
    // are expected.
    const QStringList pieces = tpl.split(QStringLiteral("%s"));
    if (pieces.size() - 1 != values.size())
        throw std::invalid_argument("wrong number of statement values");
    QString text = pieces.front();
    for (qsizetype i = 0; i < values.size(); ++i) {
        QString v = values[i];
        // a"b becomes a""b, which stays inside the template's double quotes.
        v.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        text += v + pieces[i + 1];
    }
    return text;
}

} // namespace quellit::protocol
