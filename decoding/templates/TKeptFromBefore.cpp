#include "decoding/templates/TKeptFromBefore.h"

#include <algorithm>

namespace tallowmere {

namespace {

std::uint32_t DomainOf(std::uint64_t key) {
    return static_cast<std::uint32_t>(key >> 16);
}

}  // namespace

void TKeptFromBefore::Loaded(std::uint64_t key, std::int64_t received) {
    FTemplates[key] = received;
    const auto [oldest, added] = FOldest.try_emplace(DomainOf(key), received);
    if (!added) oldest->second = std::min(oldest->second, received);
}

void TKeptFromBefore::LoadedInitTime(std::uint32_t domain) {
    FInitTimes.insert(domain);
}

void TKeptFromBefore::LoadedExportTime(std::uint32_t domain, std::uint32_t exportTime) {
    FLatestExport[domain] = exportTime;
}

void TKeptFromBefore::Received(std::uint64_t key) {
    FTemplates.erase(key);
}

void TKeptFromBefore::ReceivedInitTime(std::uint32_t domain) {
    FInitTimes.erase(domain);
}

template <typename TPick>
TKeptFromBefore::TStale TKeptFromBefore::Take(std::uint32_t domain, TPick stale) {
    TStale found;
    for (auto it = FTemplates.begin(); it != FTemplates.end();) {
        if (DomainOf(it->first) != domain || !stale(it->second)) {
            ++it;
            continue;
        }
        found.Keys.push_back(it->first);
        it = FTemplates.erase(it);
    }
    std::sort(found.Keys.begin(), found.Keys.end());
    // The walk tells the oldest of those that stay (those received again since count no more).
    FOldest.erase(domain);
    for (const auto& [key, received] : FTemplates) {
        if (DomainOf(key) != domain) continue;
        const auto [oldest, added] = FOldest.try_emplace(domain, received);
        if (!added) oldest->second = std::min(oldest->second, received);
    }
    // The init time of a restarted exporter is from its life before as well.
    if (!found.Keys.empty()) found.InitTime = FInitTimes.erase(domain) > 0;
    return found;
}

TKeptFromBefore::TStale TKeptFromBefore::CheckV9(std::uint32_t domain, std::uint32_t uptimeMs,
                                                 std::int64_t now) {
    if (Empty()) return {};
    const std::int64_t uptime = uptimeMs / 1000;
    // Received before the boot, by more than the two clocks can disagree by.
    const std::int64_t before = now - uptime - UptimeSlack - uptime / 1000;
    const auto oldest = FOldest.find(domain);
    if (oldest == FOldest.end() || oldest->second >= before) return {};
    return Take(domain, [before](std::int64_t received) { return received < before; });
}

TKeptFromBefore::TStale TKeptFromBefore::CheckIpfix(std::uint32_t domain,
                                                    std::uint32_t exportTime) {
    if (Empty()) return {};
    const auto [latest, first] = FLatestExport.try_emplace(domain, exportTime);
    const bool wentBack =
        !first && std::int64_t{exportTime} + ReorderSlack < std::int64_t{latest->second};
    // After a restart the export times count from the new clock.
    if (wentBack || exportTime > latest->second) latest->second = exportTime;
    if (!wentBack) return {};
    TStale found = Take(domain, [](std::int64_t) { return true; });
    found.InitTime = FInitTimes.erase(domain) > 0 || found.InitTime;
    return found;
}

}  // namespace tallowmere
