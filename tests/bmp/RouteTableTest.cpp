// The route table: longest prefix match over IPv4 and IPv6 prefixes that nest, and which peer's
// route wins a prefix that several peers have; built from the route store as the listener does.
#include <gtest/gtest.h>

#include <thread>

#include "enrichment/bmp/TPublishedTable.h"
#include "enrichment/bmp/TRouteStore.h"
#include "tests/bmp/BmpBuilder.h"

namespace tallowmere::bmp {
namespace {

TBmpPeer Peer(const char* address, TRibKind rib = TRibKind::PrePolicy) {
    TBmpPeer peer;
    peer.Address = TIpAddress::Parse(address);
    peer.Type = rib == TRibKind::LocRib ? 3 : 0;
    peer.Flags = rib == TRibKind::PostPolicy ? 0x40 : 0;
    return peer;
}

TBgpUpdate Announce(std::initializer_list<const char*> prefixes, std::vector<std::uint32_t> path,
                    const char* nextHop) {
    TBgpUpdate update;
    for (const char* text : prefixes) {
        build::TBytes nlri = build::Prefix(text);
        TPrefix prefix;
        prefix.Length = nlri[0];
        prefix.Address =
            TIpAddress::Parse(std::string_view(text).substr(0, std::string_view(text).find('/')));
        update.Announced.push_back(prefix);
    }
    update.Attributes.AsPath = path;
    update.Attributes.OriginAs = path.empty() ? 0 : path.back();
    const TIpAddress hop = TIpAddress::Parse(nextHop);
    (hop.Family == 4 ? update.Attributes.NextHop : update.MpNextHop) = hop;
    return update;
}

std::string Lookup(const TRouteTable& table, const char* address) {
    const TRoute* route = table.Find(TIpAddress::Parse(address));
    return route ? route->ToString() : "none";
}

TEST(RouteTable, FindsTheLongestPrefixThatHoldsAnAddress) {
    TRouteStore store;
    const TBmpPeer peer = Peer("192.0.2.2");
    store.Apply(1, peer, Announce({"0.0.0.0/0"}, {64999}, "192.0.2.1"));
    store.Apply(1, peer,
                Announce({"10.0.0.0/8", "10.1.0.0/16", "10.1.2.0/24", "10.1.2.3/32"},
                         {65001, 65002}, "192.0.2.9"));
    store.Apply(1, peer, Announce({"10.1.128.0/17"}, {65003}, "192.0.2.10"));
    store.Apply(1, peer, Announce({"255.255.255.255/32"}, {65004}, "192.0.2.9"));
    store.Apply(1, peer,
                Announce({"2001:db8::/32", "2001:db8:1::/48", "2001:db8:1::1/128"}, {65001, 65005},
                         "2001:db8::9"));
    store.Apply(1, peer, Announce({"2001:db8:ffff::/48"}, {65006}, "2001:db8::10"));
    const auto table = store.Build(1);
    const std::pair<const char*, std::string> cases[] = {
        {"10.1.2.3", "10.1.2.3/32 AS 65002 path 65001 65002 next-hop 192.0.2.9"},
        {"10.1.2.4", "10.1.2.0/24 AS 65002 path 65001 65002 next-hop 192.0.2.9"},
        {"10.1.3.1", "10.1.0.0/16 AS 65002 path 65001 65002 next-hop 192.0.2.9"},
        {"10.1.200.1", "10.1.128.0/17 AS 65003 path 65003 next-hop 192.0.2.10"},
        {"10.2.0.1", "10.0.0.0/8 AS 65002 path 65001 65002 next-hop 192.0.2.9"},
        {"11.0.0.0", "0.0.0.0/0 AS 64999 path 64999 next-hop 192.0.2.1"},
        {"255.255.255.255", "255.255.255.255/32 AS 65004 path 65004 next-hop 192.0.2.9"},
        {"255.255.255.254", "0.0.0.0/0 AS 64999 path 64999 next-hop 192.0.2.1"},
        {"2001:db8:1::1", "2001:db8:1::1/128 AS 65005 path 65001 65005 next-hop 2001:db8::9"},
        {"2001:db8:1::2", "2001:db8:1::/48 AS 65005 path 65001 65005 next-hop 2001:db8::9"},
        {"2001:db8:2::1", "2001:db8::/32 AS 65005 path 65001 65005 next-hop 2001:db8::9"},
        {"2001:db8:ffff:1::1", "2001:db8:ffff::/48 AS 65006 path 65006 next-hop 2001:db8::10"},
        {"2001:db9::1", "none"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "none"},
        {"::", "none"},
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(Lookup(*table, address), expected) << address;
    EXPECT_EQ(table->Prefixes(), 11u);
    // One path and next hop, many prefixes: one set of attributes.
    EXPECT_EQ(table->PathSets(), 6u);
    EXPECT_EQ(table->V4Routes()[1].Attributes, table->V4Routes()[2].Attributes);
}

TEST(RouteTable, AnEmptyTableFindsNothing) {
    const TRouteTable table;
    EXPECT_EQ(table.Find(TIpAddress::Parse("10.0.0.1")), nullptr);
    EXPECT_EQ(table.Find(TIpAddress::Parse("2001:db8::1")), nullptr);
    EXPECT_EQ(table.Find(TIpAddress{}), nullptr);
}

TEST(RouteTable, TheMostPreferredTableThenTheShortestPathThenTheLowestPeerWins) {
    struct TCase {
        const char* Name;
        TBmpPeer First, Second;
        std::vector<std::uint32_t> FirstPath, SecondPath;
        const char* Winner;  // the next hop of the winner
    };
    const TCase cases[] = {
        {"shorter path", Peer("192.0.2.2"), Peer("192.0.2.3"), {1, 2, 3}, {4, 5}, "192.0.2.103"},
        {"equal paths: lower peer",
         Peer("192.0.2.3"),
         Peer("192.0.2.2"),
         {1, 2},
         {4, 5},
         "192.0.2.102"},
        {"post-policy over pre-policy",
         Peer("192.0.2.2"),
         Peer("192.0.2.3", TRibKind::PostPolicy),
         {1},
         {4, 5},
         "192.0.2.103"},
        {"Loc-RIB over all",
         Peer("192.0.2.2", TRibKind::PostPolicy),
         Peer("0.0.0.0", TRibKind::LocRib),
         {1},
         {4, 5},
         "192.0.2.100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRouteStore store;
        auto hop = [](const TBmpPeer& peer) {
            return "192.0.2." +
                   std::to_string(100 + (peer.Address.Family ? peer.Address.Bytes[3] : 0));
        };
        const std::string firstHop = hop(c.First), secondHop = hop(c.Second);
        store.Apply(1, c.First, Announce({"10.0.0.0/24"}, c.FirstPath, firstHop.c_str()));
        store.Apply(2, c.Second, Announce({"10.0.0.0/24"}, c.SecondPath, secondHop.c_str()));
        EXPECT_EQ(store.Build(1)->Find(TIpAddress::Parse("10.0.0.1"))->NextHop().ToString(),
                  c.Winner);
    }
}

TEST(RouteStore, WithdrawsByPrefixByPeerAndBySession) {
    TRouteStore store;
    const TBmpPeer a = Peer("192.0.2.2"), b = Peer("192.0.2.3"),
                   aPost = Peer("192.0.2.2", TRibKind::PostPolicy);
    store.Apply(1, a, Announce({"10.0.0.0/24", "10.0.1.0/24"}, {65001}, "192.0.2.9"));
    store.Apply(1, aPost, Announce({"10.0.2.0/24"}, {65001}, "192.0.2.9"));
    store.Apply(1, b, Announce({"10.0.3.0/24"}, {65002}, "192.0.2.9"));
    store.Apply(2, a, Announce({"10.0.4.0/24"}, {65003}, "192.0.2.9"));
    EXPECT_EQ(store.Prefixes(), 5u);
    TBgpUpdate withdraw;
    withdraw.Withdrawn.push_back({TIpAddress::Parse("10.0.0.0"), 24});
    withdraw.Withdrawn.push_back({TIpAddress::Parse("10.9.0.0"), 24});  // never announced
    EXPECT_EQ(store.Apply(1, a, withdraw).Withdrawn, 1u);
    EXPECT_EQ(store.RemovePeer(1, a), 2u);  // its pre- and post-policy tables
    EXPECT_EQ(store.Prefixes(), 2u);
    EXPECT_EQ(store.RemoveSession(2), 1u);
    const auto table = store.Build(7);
    EXPECT_EQ(table->Generation(), 7u);
    EXPECT_EQ(Lookup(*table, "10.0.3.1"), "10.0.3.0/24 AS 65002 path 65002 next-hop 192.0.2.9");
    EXPECT_EQ(Lookup(*table, "10.0.4.1"), "none");
    EXPECT_EQ(store.PathSets(), 1u);  // the attributes of routes gone are let go
}

TEST(RouteStore, KeepsNoNewPrefixPastItsLimit) {
    TRouteStore store(2);
    const auto change =
        store.Apply(1, Peer("192.0.2.2"),
                    Announce({"10.0.0.0/24", "10.0.1.0/24", "10.0.2.0/24"}, {65001}, "192.0.2.9"));
    EXPECT_EQ(change.Announced, 2u);
    EXPECT_EQ(change.Refused, 1u);
    // A prefix already held may still change.
    EXPECT_EQ(store.Apply(1, Peer("192.0.2.2"), Announce({"10.0.0.0/24"}, {65009}, "192.0.2.9"))
                  .Announced,
              1u);
    EXPECT_EQ(store.Build(1)->Find(TIpAddress::Parse("10.0.0.1"))->OriginAs(), 65009u);
}

// A reader thread sees each table whole while the tables are published one after the other:
// table N holds the prefixes 10.0.0.0/24 to 10.0.N-1.0/24, never a part of them.
TEST(PublishedTable, AReaderSeesEveryTableWholeAndTheLatestAtLast) {
    TPublishedTable published;
    TRouteTableReader reader(published);
    EXPECT_EQ(reader.Current().Generation(), 0u);
    constexpr std::uint64_t Tables = 200;
    std::thread readerThread([&] {
        TRouteTableReader mine(published);
        for (std::uint64_t seen = 0; seen < Tables;) {
            const TRouteTable& table = mine.Current();
            seen = table.Generation();
            if (table.Prefixes() != seen)
                ADD_FAILURE() << "table " << seen << " holds " << table.Prefixes();
        }
    });
    TRouteStore store;
    for (std::uint64_t n = 1; n <= Tables; ++n) {
        const std::string prefix = "10.0." + std::to_string(n - 1) + ".0/24";
        store.Apply(1, Peer("192.0.2.2"), Announce({prefix.c_str()}, {65001}, "192.0.2.9"));
        published.Publish(store.Build(n));
    }
    readerThread.join();
    EXPECT_EQ(reader.Current().Generation(), Tables);
    EXPECT_EQ(reader.Current().Find(TIpAddress::Parse("10.0.199.1"))->PrefixLength, 24);
}

}  // namespace
}  // namespace tallowmere::bmp
