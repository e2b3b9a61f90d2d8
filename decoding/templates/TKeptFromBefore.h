// The templates of one source's version that came from the state file and have not been received
// again in this run, and the rule that tells they belong to an exporter that has restarted since
// it sent them (docs/template-state.md): such templates may no longer be what the exporter's
// template IDs mean, so they are not used. Templates learned in this run are not judged here: an
// exporter sends its templates again after a restart, and those replace them.
//
// Restarted means, per V9 source ID or IPFIX observation domain:
//   V9     its uptime (sysUptime) is shorter than the time since a template was received, by more
//          than UptimeSlack plus a thousandth of the uptime (clocks drift, datagrams wait): the
//          exporter booted after it sent the template. A datagram that arrives late only makes
//          the uptime look older, never younger, so reordering cannot make an exporter restart.
//   IPFIX  its export time went back: earlier than the latest of this run, or than the one kept
//          in the state file, by more than ReorderSlack. The exporter's clock is only compared
//          with itself: many exporters' clocks are set far from ours.
// A V9 uptime wraps after 49.7 days: an exporter up longer may be judged restarted within the
// first hours after a wrap, which costs its kept templates, never a wrong row.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tallowmere {

class TKeptFromBefore {
  public:
    static constexpr std::int64_t UptimeSlack = 10;   // seconds
    static constexpr std::int64_t ReorderSlack = 60;  // seconds

    // A template loaded from the state file under key (domain << 16 | ID), received at
    // `received` (Unix seconds); an IPFIX system init time loaded for domain.
    void Loaded(std::uint64_t key, std::int64_t received);
    void LoadedInitTime(std::uint32_t domain);
    // IPFIX: the export time kept for domain, the clock its next messages must not go back from.
    void LoadedExportTime(std::uint32_t domain, std::uint32_t exportTime);
    // The template or init time came again in this run: it is the exporter's present one.
    void Received(std::uint64_t key);
    void ReceivedInitTime(std::uint32_t domain);
    bool Empty() const { return FTemplates.empty() && FInitTimes.empty(); }

    // What an exporter found restarted leaves unusable: the keys of its templates from before,
    // and whether its init time is from before too. Both are forgotten here.
    struct TStale {
        std::vector<std::uint64_t> Keys;
        bool InitTime = false;
        bool Any() const { return !Keys.empty() || InitTime; }
    };
    // A message of domain, with the uptime of its header, arrived now (Unix seconds, by the
    // collector's clock).
    TStale CheckV9(std::uint32_t domain, std::uint32_t uptimeMs, std::int64_t now);
    // A message of domain with the export time of its header (Unix seconds, the exporter's).
    TStale CheckIpfix(std::uint32_t domain, std::uint32_t exportTime);

  private:
    // Forgets and returns the templates of domain whose receive time stale picks.
    template <typename TPick>
    TStale Take(std::uint32_t domain, TPick stale);

    std::unordered_map<std::uint64_t, std::int64_t> FTemplates;  // key: when received
    // Per domain, no later than its oldest template's receive time: a datagram whose exporter
    // booted before it finds nothing without a walk over the templates.
    std::unordered_map<std::uint32_t, std::int64_t> FOldest;
    std::unordered_set<std::uint32_t> FInitTimes;
    std::unordered_map<std::uint32_t, std::uint32_t> FLatestExport;  // IPFIX, of this run
};

}  // namespace tallowmere
