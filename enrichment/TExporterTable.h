// Exporters by address: a name, and per interface index a name, description and speed, from the
// configuration's static table and from SNMP polls.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "enrichment/TAddress.h"

namespace tallowmere {

struct TInterfaceInfo {
    std::uint32_t Index = 0;
    std::string Name;         // ifName
    std::string Descr;        // ifAlias, else ifDescr
    std::uint32_t Speed = 0;  // Mbit/s (ifHighSpeed)
};

// Raised by a lookup that met an interface index the exporter's table lacks, so that the poller
// asks the exporter again; lives across snapshots.
struct TUnknownIndexFlag {
    std::atomic<bool> Raised{false};
    void Raise() {
        if (!Raised.load(std::memory_order_relaxed)) Raised.store(true, std::memory_order_relaxed);
    }
};

struct TExporterInfo {
    std::string Name;
    std::vector<TInterfaceInfo> Interfaces;      // by Index, ascending
    std::shared_ptr<TUnknownIndexFlag> Unknown;  // null for an exporter that is not polled

    const TInterfaceInfo* Find(std::uint32_t index) const {
        const auto at =
            std::lower_bound(Interfaces.begin(), Interfaces.end(), index,
                             [](const TInterfaceInfo& i, std::uint32_t v) { return i.Index < v; });
        return at != Interfaces.end() && at->Index == index ? &*at : nullptr;
    }
};

struct TAddressHash {
    std::size_t operator()(const TAddress& a) const noexcept {
        if (!a.IsV6) return std::hash<std::uint32_t>()(a.V4);
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint8_t b : a.V6) h = (h ^ b) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

struct TExporterTable {
    std::unordered_map<TAddress, TExporterInfo, TAddressHash> Exporters;

    const TExporterInfo* Find(const TAddress& address) const {
        const auto at = Exporters.find(address);
        return at != Exporters.end() ? &at->second : nullptr;
    }
};

// Sorts the interfaces by index, a later duplicate replacing an earlier one.
void SortInterfaces(std::vector<TInterfaceInfo>& interfaces);

}  // namespace tallowmere
