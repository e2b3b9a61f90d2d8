// When the templates a source's reader took from the state file belong to an exporter that has
// restarted since it sent them: V9 by its uptime, IPFIX by its export time going back, with room
// for datagrams that arrive out of order and for clocks that drift.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decoding/templates/TKeptFromBefore.h"

namespace tallowmere {
namespace {

constexpr std::int64_t Now = 1'800'000'000;

std::uint64_t Key(std::uint32_t domain, std::uint16_t id) {
    return std::uint64_t{domain} << 16 | id;
}

struct TV9Case {
    const char* Name;
    std::int64_t ReceivedAgo;  // seconds before Now that the template was received
    std::uint32_t UptimeMs;    // of the first datagram of this run
    bool Stale;
};

TEST(KeptFromBeforeTest, AV9TemplateIsStaleOnlyWhenTheExporterBootedAfterItWasReceived) {
    const TV9Case cases[] = {
        {"rebooted since", 600, 30'000, true},
        {"up long before", 600, 86'400'000, false},
        {"booted just before sending it", 600, 605'000, false},
        // Late datagrams make the uptime look older, clocks drift: within the slack is no boot.
        {"within the slack", 600, 591'000, false},
        {"just past the slack", 600, 585'000, true},
        {"drift of a long uptime", 20 * 86'400, 20 * 86'400'000 - 25'000, false},
        {"received a moment ago", 2, 1'000, false},
    };
    for (const TV9Case& c : cases) {
        TKeptFromBefore before;
        before.Loaded(Key(3, 256), Now - c.ReceivedAgo);
        before.Loaded(Key(7, 256), Now - c.ReceivedAgo);  // another source ID: not judged
        const auto stale = before.CheckV9(3, c.UptimeMs, Now);
        EXPECT_EQ(stale.Keys,
                  c.Stale ? std::vector<std::uint64_t>{Key(3, 256)} : std::vector<std::uint64_t>{})
            << c.Name;
        EXPECT_FALSE(before.Empty()) << c.Name;
    }
}

TEST(KeptFromBeforeTest, OnlyTemplatesNotReceivedAgainInThisRunAreJudged) {
    TKeptFromBefore before;
    before.Loaded(Key(3, 256), Now - 600);
    before.Loaded(Key(3, 257), Now - 600);
    before.Loaded(Key(3, 300), Now - 10);  // received after the exporter's boot
    before.Received(Key(3, 257));          // sent again by the exporter in this run
    const auto stale = before.CheckV9(3, 60'000, Now);
    EXPECT_EQ(stale.Keys, std::vector<std::uint64_t>{Key(3, 256)});
    // Judged once: what is stale is forgotten here, and the rest stays as it is.
    EXPECT_TRUE(before.CheckV9(3, 60'000, Now).Keys.empty());
    before.Received(Key(3, 300));
    EXPECT_TRUE(before.Empty());
}

struct TIpfixCase {
    const char* Name;
    std::vector<std::uint32_t> ExportTimes;  // of this run's messages, in arrival order
    bool Stale;                              // after the last
};

TEST(KeptFromBeforeTest, AnIpfixExporterWhoseExportTimeGoesBackHasRestarted) {
    constexpr std::uint32_t Kept = 1'700'000'000;  // the export time the state file kept
    const TIpfixCase cases[] = {
        {"goes on", {Kept + 300}, false},
        {"the same second", {Kept}, false},
        {"reordered within a minute", {Kept + 300, Kept + 250}, false},
        {"back before the kept one", {Kept - 3600}, true},
        {"back in this run", {Kept + 300, Kept + 200}, true},
        // A clock far from ours is no restart: it is compared with itself only.
        {"a clock years behind ours, going on", {Kept + 1, Kept + 2}, false},
    };
    for (const TIpfixCase& c : cases) {
        TKeptFromBefore before;
        before.Loaded(Key(4, 256), Now - 600);
        before.LoadedInitTime(4);
        before.LoadedExportTime(4, Kept);
        TKeptFromBefore::TStale stale;
        for (const std::uint32_t t : c.ExportTimes) {
            const auto found = before.CheckIpfix(4, t);
            if (found.Any()) stale = found;
        }
        EXPECT_EQ(stale.Keys.size(), c.Stale ? 1u : 0u) << c.Name;
        EXPECT_EQ(stale.InitTime, c.Stale) << c.Name;
    }
}

TEST(KeptFromBeforeTest, AnInitTimeReceivedAgainIsTheExportersPresentOne) {
    TKeptFromBefore before;
    before.Loaded(Key(4, 256), Now - 600);
    before.LoadedInitTime(4);
    before.LoadedExportTime(4, 1'700'000'000);
    before.ReceivedInitTime(4);
    const auto stale = before.CheckIpfix(4, 1'600'000'000);
    EXPECT_EQ(stale.Keys, std::vector<std::uint64_t>{Key(4, 256)});
    EXPECT_FALSE(stale.InitTime);
}

}  // namespace
}  // namespace tallowmere
