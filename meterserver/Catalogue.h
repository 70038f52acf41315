#pragma once

#include "protocol/Statements.h"

#include <QStringList>
#include <QStringView>

#include <optional>

namespace quellit::meterserver {

struct MatchedStatement {
    protocol::Statement statement;
    QStringList values;
};

// Matches a statement text against the catalogue templates exactly (blanks and letter case
// included) and takes out the values; a "" inside a value stands for one ". Anything else is
// not a statement of the catalogue.
std::optional<MatchedStatement> matchStatement(QStringView text);

} // namespace quellit::meterserver
