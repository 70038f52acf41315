/*
 * Holds one fixed table of statement kinds and looks entries up either by statement, through its
 * position, or by query, through a linear search.
 */
#include "meterserver/StatementKinds.h"

#include <array>
#include <stdexcept>

namespace quellit::meterserver {

namespace {

using protocol::Statement;
constexpr auto S = AnswerLength::Short;
constexpr auto L = AnswerLength::Long;
constexpr auto Whole = PgResultMode::Whole;
constexpr auto Rows = PgResultMode::RowByRow;

// Statement 7 is long too: a class may hold thousands of devices.
const std::array<StatementKind, protocol::StatementCount> Kinds = {{
    {Statement::ClassRecord, Work::Query, Query::ClassRecord, S, Whole},
    {Statement::ClassDevices, Work::Query, Query::ClassDevices, S, Whole},
    {Statement::ClassDevicesLj, Work::Query, Query::ClassDevices, S, Whole},
    {Statement::LatestDeviceReading, Work::Query, Query::LatestReading, S, Whole},
    {Statement::DeviceByName, Work::Query, Query::DevicesByName, S, Whole},
    {Statement::ClassReadings, Work::Query, Query::ClassReadings, L, Rows},
    {Statement::LatestClassReadings, Work::Query, Query::LatestClassReadings, L, Rows},
    {Statement::DeviceNameLookup, Work::Query, Query::DeviceName, S, Whole},
    {Statement::DeviceReadings, Work::Query, Query::DeviceReadings, L, Rows},
    {Statement::PeriodSums, Work::Query, Query::PeriodSums, S, Whole},
    {Statement::LoginCheck, Work::PasswordCheck, std::nullopt, S, Whole},
    {Statement::Announcements, Work::Query, Query::Announcements, S, Whole},
    {Statement::AccountCheck, Work::PasswordCheck, std::nullopt, S, Whole},
    {Statement::PasswordUpdate, Work::PasswordUpdate, std::nullopt, S, Whole},
}};

} // namespace

const StatementKind& kindOf(Statement statement) {
    // Statement values are taken to start at 1, so the table must list them in numeric order; a
    // value outside 1..StatementCount makes at() throw std::out_of_range.
    return Kinds.at(std::size_t(int(statement) - 1));
}

const StatementKind& kindOf(Query query) {
    // The first matching entry wins, so ClassDevices, served by two statements, yields the
    // ClassDevices row, not ClassDevicesLj; entries without a query never match.
    for (const StatementKind& k : Kinds) {
        if (k.query == query)
            return k;
    }
    // Reached only when the table has no row for a Query value.
    throw std::logic_error("a query that no statement serves");
}

} // namespace quellit::meterserver
