// A query over the flow files of an output folder: which rows (a filter and a time range), and
// what of them (a plain listing, groups ordered by bytes, packets or flows, a time series), in
// which form (an aligned table, CSV or JSON lines). docs/query.md describes it for the operator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace tallowmere {

enum class TQueryOutput : std::uint8_t { qoTable, qoCsv, qoJson };
enum class TQueryOrder : std::uint8_t { qoBytes, qoPackets, qoFlows };

struct TQueryOptions {
    std::string Folder;
    std::string Filter;                 // the expression as typed
    std::optional<std::int64_t> From;   // seconds since 1970 (UTC), inclusive
    std::optional<std::int64_t> Until;  // exclusive
    std::vector<std::string> By;        // the columns to group by ("src/24", "dstport", ...)
    std::size_t Top = 0;                // groups shown; 0 for all
    TQueryOrder Order = TQueryOrder::qoBytes;
    std::int64_t Every = 0;            // seconds per step of a time series; 0 for none
    std::size_t Limit = 20;            // rows of a plain listing; 0 for all
    std::vector<std::string> Columns;  // of a plain listing; empty for the usual ones
    TQueryOutput Output = TQueryOutput::qoTable;
    bool Utc = false;       // times shown in UTC rather than local time
    unsigned Threads = 0;   // 0: one per core
    bool Progress = false;  // a progress line on err while a long scan runs
    bool Quiet = false;     // no totals line
};

// Runs the query: the answer on out, faults, the progress line and (but for a table, which
// ends with it) the totals line on err. The exit code: 0, or 1 for a query that cannot run (a
// wrong expression, an unknown column, a folder that cannot be read).
int RunQuery(const TQueryOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tallowmere
