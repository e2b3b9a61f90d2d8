// A query bound to the columns of one file: the filter's tests, the group's key parts, the
// counts and the time, each found among the file's own columns by the query's vocabulary
// (decoding/QueryVocabulary) or by the column's name. Applied to each of its rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/QueryVocabulary.h"
#include "query/TFilter.h"
#include "query/TStoredFiles.h"

namespace tallowmere {

struct TBoundColumn {
    std::uint32_t Index;
    TQueryFormat Format;
};

// The columns of a layout that a name stands for: a query name's every column of the file, or
// the column of that name (exactly, else in any letter case). Empty where the file has none.
std::vector<TBoundColumn> BindName(std::string_view name, const TFileLayout& layout);
// True when a name is a query name (or "exporter").
bool IsQueryName(std::string_view name);

// A key part of a group: a column, perhaps cut to a network ("src/24", "srcnet/24").
struct TKeySpec {
    std::string Name;  // as given
    std::string Column;
    int Bits = -1;  // the prefix length of a network, -1 for the whole value
};
// The part's spec, or null with a message.
std::optional<TKeySpec> ParseKeySpec(std::string_view text, std::string& error);

// Sums of 128 bits: a few rows of 64-bit counters near their top must not wrap.
__extension__ typedef unsigned __int128 TSum;
std::string SumText(TSum sum);

struct TSums {
    TSum Flows = 0;
    TSum Packets = 0;
    TSum Bytes = 0;
    void Add(const TSums& other) {
        Flows += other.Flows;
        Packets += other.Packets;
        Bytes += other.Bytes;
    }
};

class TFileQuery {
  public:
    TFileQuery(const TStoredFile& file, TFileLayout layout, const TFilterNode& filter,
               const std::vector<TKeySpec>& keys, const std::vector<std::string>& columns);

    const TFileLayout& Layout() const { return FLayout; }
    // Values a row must be cut into.
    std::size_t ValuesNeeded() const { return FNeeded; }
    // False when no row of the file can match (a test of the exporter that fails).
    bool MayMatch() const { return FMayMatch; }

    bool Matches(const std::vector<std::string_view>& values) const;
    TSums Counts(const std::vector<std::string_view>& values) const;
    // The row's time, seconds since 1970 (UTC): its flow's end, else its start, else the time
    // in the file's name.
    std::int64_t Time(const std::vector<std::string_view>& values) const;
    // The row's group key (see KeyPartText) appended to key; false when the row lacks a value
    // of a key's column (a counter sample has no addresses), which leaves it out of the groups.
    bool Key(const std::vector<std::string_view>& values, std::string& key) const;
    // The row's values of the listing's columns.
    void Listed(const std::vector<std::string_view>& values, std::vector<std::string>& out) const;

  private:
    struct TNode {
        TFilterNode::TKind Kind;
        std::vector<TNode> Children;
        const TFilterTest* Test = nullptr;
        std::vector<TBoundColumn> Columns;
        int Constant = -1;  // a test decided by the file alone: 0 or 1
    };
    TNode Bind(const TFilterNode& node);
    bool Eval(const TNode& node, const std::vector<std::string_view>& values) const;
    void Need(const std::vector<TBoundColumn>& columns);

    const TStoredFile& FFile;
    TFileLayout FLayout;
    TNode FRoot;
    std::vector<std::vector<TBoundColumn>> FKeys;
    std::vector<int> FKeyBits;
    std::vector<bool> FKeyExporter;
    std::vector<std::vector<TBoundColumn>> FColumns;
    std::vector<bool> FColumnExporter;
    std::optional<std::uint32_t> FBytes, FPackets, FFlows;
    std::vector<TBoundColumn> FTime;
    std::size_t FNeeded = 0;
    bool FMayMatch = true;
};

// The text of one part of a key made by TFileQuery::Key, from at (moved past it).
std::string KeyPartText(std::string_view key, std::size_t& at);

}  // namespace tallowmere
