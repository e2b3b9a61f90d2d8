#include "enrichment/TGeoTable.h"

#include <maxminddb.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

#include "files/FileIo.h"

namespace tallowmere {

namespace {

std::string TextAt(MMDB_entry_s& entry, const char* const* path) {
    MMDB_entry_data_s data{};
    if (MMDB_aget_value(&entry, &data, path) != MMDB_SUCCESS || !data.has_data ||
        data.type != MMDB_DATA_TYPE_UTF8_STRING)
        return {};
    return std::string(data.utf8_string, data.data_size);
}

std::uint32_t NumberAt(MMDB_entry_s& entry, const char* const* path) {
    MMDB_entry_data_s data{};
    if (MMDB_aget_value(&entry, &data, path) != MMDB_SUCCESS || !data.has_data) return 0;
    switch (data.type) {
        case MMDB_DATA_TYPE_UINT32:
            return data.uint32;
        case MMDB_DATA_TYPE_UINT16:
            return data.uint16;
        case MMDB_DATA_TYPE_UINT64:
            return data.uint64 > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(data.uint64);
        default:
            return 0;
    }
}

TGeoRecord RecordOf(MMDB_entry_s entry) {
    static const char* const country[] = {"country", "iso_code", nullptr};
    static const char* const registered[] = {"registered_country", "iso_code", nullptr};
    static const char* const asn[] = {"autonomous_system_number", nullptr};
    static const char* const org[] = {"autonomous_system_organization", nullptr};
    TGeoRecord record;
    record.Country = TextAt(entry, country);
    if (record.Country.empty()) record.Country = TextAt(entry, registered);
    record.AS = NumberAt(entry, asn);
    record.ASOrg = TextAt(entry, org);
    return record;
}

// Walks the database's search tree and adds every network it holds data for.
class TFlattener {
  public:
    TFlattener(MMDB_s& db, TGeoTable& table) : FDb(db), FTable(table) {}

    bool Run(std::string& error) {
        const bool v6 = FDb.metadata.ip_version == 6;
        std::uint32_t v4Root = 0;
        if (v6) {
            // IPv4 addresses are looked up at ::/96; the aliases of that subtree (::ffff:0:0/96,
            // 2002::/16) are left to the IPv4 table.
            for (int depth = 0; depth < 96 && v4Root < FDb.metadata.node_count; ++depth) {
                MMDB_search_node_s node{};
                if (MMDB_read_node(&FDb, v4Root, &node) != MMDB_SUCCESS) break;
                v4Root = static_cast<std::uint32_t>(node.left_record);
            }
            FSkip = v4Root;
            Walk(0, 0, {}, true);
        }
        if (v4Root < FDb.metadata.node_count) Walk(v4Root, 0, {}, false);
        if (!FError.empty()) error = FError;
        return FError.empty();
    }

  private:
    void Walk(std::uint32_t number, int depth, std::array<std::uint8_t, 16> bits, bool v6) {
        if (!FError.empty()) return;
        MMDB_search_node_s node{};
        if (MMDB_read_node(&FDb, number, &node) != MMDB_SUCCESS) {
            FError = "search tree node " + std::to_string(number) + " cannot be read";
            return;
        }
        const int limit = v6 ? 128 : 32;
        for (int side = 0; side < 2; ++side) {
            std::array<std::uint8_t, 16> child = bits;
            if (side == 1) child[static_cast<std::size_t>(depth / 8)] |= 0x80 >> (depth % 8);
            const std::uint8_t type = side == 0 ? node.left_record_type : node.right_record_type;
            const std::uint64_t record = side == 0 ? node.left_record : node.right_record;
            if (type == MMDB_RECORD_TYPE_SEARCH_NODE) {
                if (v6 && record == FSkip) continue;
                if (depth + 1 < limit)
                    Walk(static_cast<std::uint32_t>(record), depth + 1, child, v6);
            } else if (type == MMDB_RECORD_TYPE_DATA) {
                Add(side == 0 ? node.left_record_entry : node.right_record_entry, child, depth + 1,
                    v6);
            }
        }
    }

    void Add(MMDB_entry_s entry, const std::array<std::uint8_t, 16>& bits, int length, bool v6) {
        auto [at, isNew] = FByOffset.try_emplace(entry.offset, 0);
        if (isNew) {
            TGeoRecord record = RecordOf(entry);
            auto [same, fresh] =
                FByRecord.try_emplace(std::make_tuple(record.Country, record.AS, record.ASOrg),
                                      static_cast<std::uint32_t>(FTable.Records.size()));
            if (fresh) FTable.Records.push_back(std::move(record));
            at->second = same->second;
        }
        TAddress prefix;
        prefix.IsV6 = v6;
        if (v6) {
            prefix.V6 = bits;
        } else {
            prefix.V4 =
                static_cast<std::uint32_t>(bits[0]) << 24 | bits[1] << 16 | bits[2] << 8 | bits[3];
        }
        FPrefixes.Add(prefix, length, at->second);
    }

    MMDB_s& FDb;
    TGeoTable& FTable;
    std::uint64_t FSkip = ~std::uint64_t{0};
    std::map<std::uint32_t, std::uint32_t> FByOffset;
    std::map<std::tuple<std::string, std::uint32_t, std::string>, std::uint32_t> FByRecord;
    std::string FError;

  public:
    TPrefixTable::TBuilder FPrefixes;
};

}  // namespace

TGeoRead ReadGeoDatabase(const std::string& path) {
    TGeoRead read;
    MMDB_s db{};
    const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db);
    if (status != MMDB_SUCCESS) {
        read.Error = MMDB_strerror(status);
        if (status == MMDB_IO_ERROR || status == MMDB_FILE_OPEN_ERROR)
            read.Error += std::string(": ") + ErrnoText(errno);
        return read;
    }
    auto table = std::make_shared<TGeoTable>();
    table->DatabaseType = db.metadata.database_type != nullptr ? db.metadata.database_type : "";
    TFlattener flattener(db, *table);
    const bool ok = flattener.Run(read.Error);
    MMDB_close(&db);
    if (!ok) return read;
    table->Prefixes = flattener.FPrefixes.Build();
    read.Table = std::move(table);
    return read;
}

}  // namespace tallowmere
