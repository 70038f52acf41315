#include "meterserver/Catalogue.h"

#include <array>
#include <vector>

namespace quellit::meterserver {

namespace {

struct Pattern {
    protocol::Statement statement;
    // The literal pieces between the markers; a value sits between each two.
    std::vector<QString> pieces;
};

std::vector<Pattern> makePatterns() {
    std::vector<Pattern> patterns;
    for (int n = 1; n <= protocol::StatementCount; ++n) {
        const auto statement = static_cast<protocol::Statement>(n);
        Pattern p{statement, {}};
        for (const QString& piece :
             protocol::statementTemplate(statement).split(QStringLiteral("%s")))
            p.pieces.push_back(piece);
        patterns.push_back(std::move(p));
    }
    return patterns;
}

const std::vector<Pattern>& patterns() {
    static const std::vector<Pattern> all = makePatterns();
    return all;
}

// Reads a value that starts at `from` and ends at the first " that is not doubled. Returns the
// position of that closing quote, or -1 when the text ends first.
qsizetype readValue(QStringView text, qsizetype from, QString& value) {
    value.clear();
    qsizetype i = from;
    while (i < text.size()) {
        const qsizetype quote = text.indexOf(u'"', i);
        if (quote < 0)
            return -1;
        value += text.mid(i, quote - i);
        if (quote + 1 < text.size() && text[quote + 1] == u'"') {
            value += u'"';
            i = quote + 2;
            continue;
        }
        return quote;
    }
    return -1;
}

std::optional<MatchedStatement> matchPattern(const Pattern& p, QStringView text) {
    const QString& head = p.pieces.front();
    if (!text.startsWith(head))
        return std::nullopt;
    MatchedStatement m{p.statement, {}};
    qsizetype at = head.size();
    QString value;
    for (size_t i = 1; i < p.pieces.size(); ++i) {
        // Every piece after a value opens with the value's closing quote.
        const qsizetype close = readValue(text, at, value);
        if (close < 0 || !text.mid(close).startsWith(p.pieces[i]))
            return std::nullopt;
        m.values << value;
        at = close + p.pieces[i].size();
    }
    if (at != text.size())
        return std::nullopt;
    return m;
}

} // namespace

std::optional<MatchedStatement> matchStatement(QStringView text) {
    for (const Pattern& p : patterns()) {
        if (auto m = matchPattern(p, text))
            return m;
    }
    return std::nullopt;
}

} // namespace quellit::meterserver
