// A MaxMind-format database (a country database, an ASN database, or one with both) flattened on
// load into the collector's own prefix table: a lookup is then a few memory reads instead of
// libmaxminddb's walk of the search tree and decoding of the record for every address.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "enrichment/TPrefixTable.h"

namespace tallowmere {

struct TGeoRecord {
    std::string Country;  // ISO 3166 code: "country", else "registered_country"
    std::uint32_t AS = 0;
    std::string ASOrg;
};

struct TGeoTable {
    TPrefixTable Prefixes;
    std::vector<TGeoRecord> Records;  // by the prefix table's values, each distinct once
    std::string DatabaseType;         // the database's metadata, e.g. "GeoLite2-Country"

    const TGeoRecord* Find(const TAddress& address) const {
        const TPrefixTable::TEntry e = Prefixes.Lookup(address);
        return TPrefixTable::Found(e) ? &Records[TPrefixTable::ValueOf(e)] : nullptr;
    }
};

struct TGeoRead {
    std::shared_ptr<const TGeoTable> Table;  // null when the file could not be read
    std::string Error;
};

TGeoRead ReadGeoDatabase(const std::string& path);

}  // namespace tallowmere
