#pragma once

#include "meterserver/Storage.h"
#include "protocol/Statements.h"

#include <optional>

namespace quellit::meterserver {

// How the server runs one catalogue statement. This is the only place that says which answers
// are short (run on the connection's event loop) and which are long (stepped by a worker into
// the connection's queue), and how each back end takes the rows.
enum class Work {
    Query,          // one of the server's own queries, by `query`
    PasswordCheck,  // login check, account check: Argon2id off the loops
    PasswordUpdate, // the one change, sent with Data_Command
};
enum class AnswerLength { Short, Long };
// PostgreSQL: the whole result at once, or row by row (single-row mode) for answers that may
// not fit in memory. Single-row mode holds for one query only; every other one takes it whole.
enum class PgResultMode { Whole, RowByRow };

struct StatementKind {
    protocol::Statement statement;
    Work work;
    std::optional<Query> query;
    AnswerLength length;
    PgResultMode pgMode;
};

const StatementKind& kindOf(protocol::Statement statement);
// The kind of the statement a query serves.
const StatementKind& kindOf(Query query);

} // namespace quellit::meterserver
