// The operator's networks: prefixes with a name, role, site, region, tenant and AS number,
// read from a file of one network a line. docs/enrichment.md shows the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "enrichment/TPrefixTable.h"

namespace tallowmere {

struct TNetwork {
    std::string Name, Role, Site, Region, Tenant;
    std::uint32_t AS = 0;
};

struct TNetworkTable {
    TPrefixTable Prefixes;
    std::vector<TNetwork> Networks;  // by the prefix table's values
    // Each network's six columns as a CSV line has them, each value followed by its comma, made
    // once when the table is read: an enriched line copies them as they are.
    std::string CsvText;                 // and 16 blanks past the last
    std::vector<std::size_t> CsvStarts;  // one per network, then the texts' end

    std::string_view Csv(const TNetwork& network) const {
        const auto idx = static_cast<std::size_t>(&network - Networks.data());
        return std::string_view(CsvText).substr(CsvStarts[idx],
                                                CsvStarts[idx + 1] - CsvStarts[idx]);
    }

    const TNetwork* Find(const TAddress& address) const {
        const TPrefixTable::TEntry e = Prefixes.Lookup(address);
        return TPrefixTable::Found(e) ? &Networks[TPrefixTable::ValueOf(e)] : nullptr;
    }
};

struct TNetworksRead {
    std::shared_ptr<const TNetworkTable> Table;
    std::vector<std::string> Refused;  // "line N: why", one per line left out
};

// Lines "PREFIX,NAME,ROLE,SITE,REGION,TENANT,AS" (the fields after the prefix may be left
// empty or out); blank lines and those starting with "#" say nothing. A line that is not of
// this form is refused and the others are taken.
TNetworksRead ReadNetworks(std::string_view text);

}  // namespace tallowmere
