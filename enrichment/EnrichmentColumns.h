// The columns that enrichment adds to rows, one vocabulary for every family: their names, the
// form of their values, and the fields of each family's records that the lookups start from.
// docs/enrichment.md lists them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decoding/FlowRow.h"

namespace tallowmere {

enum TEnrichmentColumn : std::uint8_t {
    ecExporterName,
    ecInIfName,
    ecInIfDescr,
    ecInIfSpeed,
    ecOutIfName,
    ecOutIfDescr,
    ecOutIfSpeed,
    ecSrcNetName,
    ecSrcNetRole,
    ecSrcNetSite,
    ecSrcNetRegion,
    ecSrcNetTenant,
    ecSrcNetAS,
    ecDstNetName,
    ecDstNetRole,
    ecDstNetSite,
    ecDstNetRegion,
    ecDstNetTenant,
    ecDstNetAS,
    ecSrcCountry,
    ecDstCountry,
    ecSrcAS,
    ecDstAS,
    ecSrcASOrg,
    ecDstASOrg,
    ecSrcASPath,
    ecDstASPath,
    ecNextHop,
    ecSrcPrefixLen,
    ecDstPrefixLen,
    ecColumnCount
};

struct TEnrichmentColumnInfo {
    std::string_view Name;
    int Width;
    TFieldKind Kind;
    std::uint8_t Bytes;  // fkDecimal
};

extern const std::array<TEnrichmentColumnInfo, ecColumnCount> EnrichmentColumns;

// The fields a lookup starts from.
enum TEnrichmentInput : std::uint8_t {
    eiSrcAddress,
    eiDstAddress,
    eiInInterface,
    eiOutInterface,
    eiExporter,  // the agent an sFlow datagram names; otherwise the sender's address is used
    eiInputCount
};

// Where each input is in rows of a header: the first field of a name the input table gives that
// the header has. A family without such fields (syslog) has none and gets no columns.
struct TEnrichmentInputs {
    static constexpr int None = -1;
    // Up to two fields an input may come from: V9 has an IPv4 and an IPv6 address field, the
    // one of a record's version is not empty.
    using TFields = std::array<std::array<int, 2>, eiInputCount>;
    TFields Fields{};
    bool Any() const;
};
TEnrichmentInputs EnrichmentInputsOf(const THeaderList& headers);

// The header fields enrichment appends after a record's own: every column, its name prefixed
// with "Enriched" where the record already has a field of that name (V5's SrcAS, DstAS and
// NextHop), so that a stream's names stay unique.
THeaderList EnrichmentFieldsFor(const THeaderList& headers);

}  // namespace tallowmere
