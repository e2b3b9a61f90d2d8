// The typed columns of a stream's ClickHouse table, chosen from the form of each field's text
// (THeaderField::Kind), and the rows in ClickHouse's insert forms. docs/clickhouse.md tells the
// types and how a value reads back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/FlowRow.h"
#include "text/TLineBuffer.h"

namespace tallowmere {

// What a server's version offers beyond 18.16.
struct TClickHouseFeatures {
    bool AddressTypes = false;    // IPv4 and IPv6 (19.3)
    bool LowCardinality = false;  // LowCardinality(String) without an experimental setting (19.3)
};
// From the text of SELECT version() ("18.16.1", "21.8.15.7"); none for a text it cannot read.
TClickHouseFeatures ClickHouseFeaturesOf(std::string_view version);

// How one column's value is written in RowBinary.
enum class TClickHouseEncoding : std::uint8_t {
    ceString,
    ceUInt8,
    ceUInt16,
    ceUInt32,
    ceUInt64,
    ceIPv4,              // dotted text as a UInt32
    ceIPv6,              // eight groups as 16 bytes
    ceMac,               // six pairs as a UInt64
    ceDateTime,          // "yyyymmddhhnnss" as seconds since 1970 (UTC)
    ceNullableDateTime,  // the same, NULL for an empty text
    ceMilliseconds,      // "0" to "999" as a UInt16, empty as 0
    ceReceivedTime,      // not a field: the time the batch was made
    ceUInt32Array,       // numbers joined by blanks as an Array(UInt32)
};

struct TClickHouseTableColumn {
    std::string Name;
    std::string Type;     // as DESCRIBE shows it
    std::string Defined;  // "MATERIALIZED expression" for a computed column, else empty
    TClickHouseEncoding Encoding = TClickHouseEncoding::ceString;
    // The row's value it holds: a header field's index, or past the header's fields the
    // milliseconds of a time; -1 for the time received and computed columns.
    int Field = -1;
};

struct TClickHouseLayout {
    // The inserted columns first (the fields in header order, then the time received where the
    // stream has no start time), then the computed ones.
    std::vector<TClickHouseTableColumn> Columns;
    std::size_t Inserted = 0;
    std::string TimeColumn;  // partitions by its day, orders by it
};

// The column added to a stream without a start time of its own.
inline constexpr const char* ReceivedTimeColumn = "TimeReceived";
// Beside each time with milliseconds (THeaderField::Milliseconds), after it, a UInt16 column of
// them named after it with this suffix: the time to the millisecond is
// toUInt64(time) * 1000 + time_MS. 0 where the time is NULL.
inline constexpr const char* MillisecondsSuffix = "_MS";

// The five-minute sums of a stream's traffic by addresses, ports and protocol: each column of
// the rollup table with the expression over the stream's columns that fills it; no columns for
// a stream without source and destination addresses or without byte or packet counters.
struct TClickHouseRollup {
    std::vector<TClickHouseTableColumn> Columns;  // Defined: the expression over the stream
    std::vector<std::string> Keys;                // the columns summed by, in order
    std::vector<std::string> Sums;                // the columns summed
};
inline constexpr const char* RollupSuffix = "_5m";

// columns: the table's column names, one per header field (ColumnNames).
TClickHouseLayout ClickHouseLayoutFor(const THeaderList& headers,
                                      const std::vector<std::string>& columns,
                                      TClickHouseFeatures features);

TClickHouseRollup ClickHouseRollupFor(const THeaderList& headers, const TClickHouseLayout& layout);

// Appends the row's inserted columns in RowBinary; receivedTime fills the time received. A
// value that does not have its kind's form (never made by the decoders) is written as 0 and
// makes the result false. A row shorter than the header gets empty values.
bool AppendRowBinary(TLineBuffer& out, const TRow& row, const TClickHouseLayout& layout,
                     std::uint32_t receivedTime);

// True when the layout's rows can go in ClickHouse's Native form as written here: every column
// but LowCardinality ones (servers from 19.3), whose Native form is a dictionary; those go in
// RowBinary.
bool ClickHouseNativeInsertable(const TClickHouseLayout& layout);

// A block of rows in ClickHouse's Native (column-wise) form, as its HTTP interface takes it:
// the column and row counts, then each inserted column's name, type and values (a Nullable
// column's null flags before them). The server reads this form with about half the work of
// RowBinary. Rows are added one at a time into a buffer per column; blocks may follow each
// other in one insert. Values are written as AppendRowBinary writes them.
class TClickHouseNativeBlock {
  public:
    // Empties the block for the layout's columns; the buffers keep their memory.
    void Start(const TClickHouseLayout& layout);
    // False when a value is not of its kind's form (it is written as 0).
    bool AppendRow(const TRow& row, const TClickHouseLayout& layout, std::uint32_t receivedTime);
    std::size_t Rows() const { return FRows; }
    // Appends the block (nothing when it holds no rows).
    void AppendTo(TLineBuffer& out, const TClickHouseLayout& layout) const;

  private:
    std::vector<TLineBuffer> FValues;
    std::vector<TLineBuffer> FNulls;
    std::size_t FRows = 0;
};

// The readers behind AppendRowBinary, for the texts the decoders write; false for any other.
bool ParseDecimalText(std::string_view text, std::uint64_t& value);
bool ParseIPv4Text(std::string_view text, std::uint32_t& address);
bool ParseIPv6Text(std::string_view text, std::uint8_t (&address)[16]);
bool ParseMacText(std::string_view text, std::uint64_t& address);
bool ParseTimestampText(std::string_view text, std::uint32_t& unixSeconds);

}  // namespace tallowmere
