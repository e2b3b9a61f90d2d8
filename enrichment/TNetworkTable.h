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
