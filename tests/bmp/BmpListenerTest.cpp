// The BMP listener over real TCP sessions on loopback: routes announced and withdrawn reach the
// published table; a Peer Down, a Termination and a dropped session withdraw what they held;
// malformed messages are counted and logged and the session goes on, while a header that
// leaves no way to the next message ends it; routers not on the list are refused.
#include <gtest/gtest.h>

#include <mutex>

#include "enrichment/bmp/TBmpListener.h"
#include "tests/bmp/BmpBuilder.h"
#include "tests/bmp/BmpSession.h"

namespace tallowmere::bmp {
namespace {

using namespace build;
using namespace std::chrono_literals;

class BmpListener : public ::testing::Test {
  protected:
    void SetUp() override { Start({}); }

    void Start(std::vector<TIpAddress> routers) {
        TBmpListenerOptions options;
        options.Address = "127.0.0.1";
        options.Port = 0;
        options.Routers = std::move(routers);
        options.PublishInterval = 20ms;
        FListener =
            std::make_unique<TBmpListener>(options, [this](int severity, const std::string& text) {
                std::lock_guard lock(FMutex);
                FLog += std::to_string(severity) + " " + text + "\n";
            });
        ASSERT_TRUE(FListener->Start()) << FListener->ErrorMsg();
    }
    std::string Route(const char* address) const {
        const auto table = FListener->Table();  // held while its route is read
        const TRoute* route = table->Find(TIpAddress::Parse(address));
        return route ? route->ToString() : "none";
    }
    bool RouteBecomes(const char* address, const std::string& expected) {
        return WaitFor([&] { return Route(address) == expected; });
    }
    std::string Log() {
        std::lock_guard lock(FMutex);
        return FLog;
    }

    // The log outlives the listener, whose thread writes to it until it is destroyed.
    std::mutex FMutex;
    std::string FLog;
    std::unique_ptr<TBmpListener> FListener;
};

const TBytes Peer = PeerHeader("192.0.2.2", 65001);

TEST_F(BmpListener, PublishesAnnouncedRoutesAndWithdrawsThemAgain) {
    TBmpSession router(FListener->Port());
    router.Send(Join({Initiation("edge-1"), PeerUp(Peer, 65001),
                      AnnounceV4(Peer, {"10.0.0.0/24"}, {65001, 65002}, "192.0.2.9"),
                      AnnounceV6(Peer, {"2001:db8::/32"}, {65001, 65003}, "2001:db8::9")}));
    ASSERT_TRUE(
        RouteBecomes("10.0.0.7", "10.0.0.0/24 AS 65002 path 65001 65002 next-hop 192.0.2.9"));
    ASSERT_TRUE(RouteBecomes("2001:db8::1",
                             "2001:db8::/32 AS 65003 path 65001 65003 next-hop 2001:db8::9"));
    auto counts = FListener->Counts();
    EXPECT_EQ(counts.SessionsOpen, 1u);
    EXPECT_EQ(counts.PeersUp, 1u);
    EXPECT_EQ(counts.Updates, 2u);
    EXPECT_EQ(counts.Prefixes, 2u);
    EXPECT_EQ(counts.Malformed, 0u);

    router.Send(Join({WithdrawV4(Peer, {"10.0.0.0/24"}), WithdrawV6(Peer, {"2001:db8::/32"})}));
    EXPECT_TRUE(RouteBecomes("10.0.0.7", "none"));
    EXPECT_TRUE(RouteBecomes("2001:db8::1", "none"));
    EXPECT_EQ(FListener->Counts().PrefixesWithdrawn, 2u);
    EXPECT_NE(Log().find("session from 127.0.0.1 is router edge-1"), std::string::npos) << Log();
}

TEST_F(BmpListener, APeerDownWithdrawsThatPeersRoutesOnly) {
    const TBytes other = PeerHeader("192.0.2.3", 65009);
    TBmpSession router(FListener->Port());
    router.Send(Join({PeerUp(Peer, 65001), PeerUp(other, 65009),
                      AnnounceV4(Peer, {"10.0.0.0/24"}, {65001}, "192.0.2.9"),
                      AnnounceV4(other, {"10.0.1.0/24"}, {65009}, "192.0.2.10")}));
    ASSERT_TRUE(RouteBecomes("10.0.1.1", "10.0.1.0/24 AS 65009 path 65009 next-hop 192.0.2.10"));
    router.Send(PeerDown(Peer));
    EXPECT_TRUE(RouteBecomes("10.0.0.1", "none"));
    EXPECT_EQ(Route("10.0.1.1"), "10.0.1.0/24 AS 65009 path 65009 next-hop 192.0.2.10");
    EXPECT_EQ(FListener->Counts().PeersUp, 1u);
    EXPECT_NE(Log().find("peer 192.0.2.2 AS 65001 (pre-policy) is down"), std::string::npos)
        << Log();
}

TEST_F(BmpListener, ASessionThatEndsWithdrawsItsRoutesAndAnotherTakesOver) {
    for (const bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "Termination" : "dropped");
        auto router = std::make_unique<TBmpSession>(FListener->Port());
        router->Send(AnnounceV4(Peer, {"10.0.0.0/24"}, {65001}, "192.0.2.9"));
        ASSERT_TRUE(RouteBecomes("10.0.0.1", "10.0.0.0/24 AS 65001 path 65001 next-hop 192.0.2.9"));
        if (terminate) {
            router->Send(Termination());
            EXPECT_TRUE(router->ClosedByListener(5s));
        } else {
            router->Close();
        }
        EXPECT_TRUE(RouteBecomes("10.0.0.1", "none"));
        EXPECT_TRUE(WaitFor([&] { return FListener->Counts().SessionsOpen == 0; }));
    }
    TBmpSession again(FListener->Port());
    again.Send(AnnounceV4(Peer, {"10.0.0.0/24"}, {65001, 65005}, "192.0.2.9"));
    EXPECT_TRUE(
        RouteBecomes("10.0.0.1", "10.0.0.0/24 AS 65005 path 65001 65005 next-hop 192.0.2.9"));
    EXPECT_EQ(FListener->Counts().SessionsAccepted, 3u);
}

TEST_F(BmpListener, CountsMalformedMessagesAndGoesOn) {
    TBmpSession router(FListener->Port());
    router.Send(AnnounceV4(Peer, {"10.0.0.0/24"}, {65001}, "192.0.2.9"));
    ASSERT_TRUE(RouteBecomes("10.0.0.1", "10.0.0.0/24 AS 65001 path 65001 next-hop 192.0.2.9"));
    const TBytes bad[] = {
        Bmp(0, TBytes(10, 0)),                    // no per-peer header
        RouteMonitoring(Peer, TBytes(19, 0xff)),  // a BGP length of 0xffff
        RouteMonitoring(Peer, Update({}, TBytes{0x40, 2, 200},
                                     Prefixes({"10.0.1.0/24"}))),  // attribute past the end
        Bmp(3, Peer),                                              // Peer Up without OPENs
        Bmp(7, {}),                                                // unknown type
        // The announcement of 10.0.0.0/24 again, with a broken AS_PATH: treat-as-withdraw.
        RouteMonitoring(Peer,
                        Update({}, Join({Attribute(2, TBytes{2, 9, 1}), NextHop("192.0.2.9")}),
                               Prefixes({"10.0.0.0/24"}))),
    };
    for (const TBytes& message : bad) router.Send(message);
    router.Send(AnnounceV4(Peer, {"10.0.2.0/24"}, {65001}, "192.0.2.9"));
    ASSERT_TRUE(RouteBecomes("10.0.2.1", "10.0.2.0/24 AS 65001 path 65001 next-hop 192.0.2.9"));
    EXPECT_EQ(Route("10.0.0.1"), "none");
    EXPECT_EQ(Route("10.0.1.1"), "none");
    EXPECT_EQ(FListener->Counts().Malformed, std::size(bad));
    EXPECT_NE(
        Log().find(
            "a malformed message from 127.0.0.1: the message is shorter than its per-peer header"),
        std::string::npos)
        << Log();

    // A header of another version leaves no way to the next message: the session ends.
    router.Send(TBytes{1, 0, 0, 0, 6, 0});
    EXPECT_TRUE(router.ClosedByListener(5s));
    EXPECT_TRUE(RouteBecomes("10.0.2.1", "none"));
    EXPECT_NE(Log().find("sent a header of version 1 and length 6; it is closed"),
              std::string::npos);
}

// Path identifiers come in front of each prefix only where the router receives them and the
// peer sends them (the Peer Up's two OPENs); the routes are read with them where they do, and
// without where they do not.
TEST_F(BmpListener, ReadsPathIdentifiersWhereThePeerUpNegotiatedThem) {
    struct TCase {
        std::uint8_t Sent, Received;
        bool PathIds;
    };
    const TCase cases[] = {{1, 2, true}, {3, 3, true}, {2, 2, false}, {1, 1, false}, {0, 0, false}};
    std::uint64_t withIds = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Sent) + "/" + std::to_string(c.Received));
        TBmpSession router(FListener->Port());
        const TBytes attributes = Join({Origin(), AsPath({65001}), NextHop("192.0.2.9")});
        const TBytes nlri = c.PathIds ? Paths({{17, "10.0.0.0/24"}}) : Prefixes({"10.0.0.0/24"});
        router.Send(Join(
            {PeerUp(Peer, 65001, c.Sent, c.Received),
             RouteMonitoring(Peer, Update({}, attributes, nlri)),
             AnnounceV4(PeerHeader("192.0.2.3", 65002), {"10.0.1.0/24"}, {65002}, "192.0.2.9")}));
        ASSERT_TRUE(RouteBecomes("10.0.1.1", "10.0.1.0/24 AS 65002 path 65002 next-hop 192.0.2.9"));
        EXPECT_EQ(Route("10.0.0.1"), "10.0.0.0/24 AS 65001 path 65001 next-hop 192.0.2.9");
        withIds += c.PathIds;
        EXPECT_EQ(FListener->Counts().UpdatesWithPathIds, withIds);
        router.Close();
        ASSERT_TRUE(RouteBecomes("10.0.1.1", "none"));
        EXPECT_EQ(Route("10.0.0.1"), "none");
    }
    EXPECT_EQ(FListener->Counts().Malformed, 0u);
    EXPECT_NE(Log().find("peer 192.0.2.2 AS 65001 (pre-policy) sends several paths a prefix "
                         "(ADD-PATH) for IPv4 unicast; the table keeps one route a prefix"),
              std::string::npos)
        << Log();
}

// A peer with several paths of a prefix: the table keeps the route of the shortest AS path, of
// equal ones the lowest path identifier; a path withdrawn by its identifier leaves the others.
TEST_F(BmpListener, KeepsOneRouteAPrefixOfAPeerThatSendsSeveralPaths) {
    TBmpSession router(FListener->Port());
    const auto announce = [](std::uint32_t id, const char* prefix,
                             const std::vector<std::uint32_t>& path, const char* hop) {
        const bool v6 = std::string_view(prefix).find(':') != std::string_view::npos;
        if (v6)
            return RouteMonitoring(
                Peer,
                Update({}, Join({Origin(), AsPath(path), MpReach(hop, Paths({{id, prefix}}))}),
                       {}));
        return RouteMonitoring(
            Peer, Update({}, Join({Origin(), AsPath(path), NextHop(hop)}), Paths({{id, prefix}})));
    };
    const auto withdraw = [](std::uint32_t id, const char* prefix) {
        if (std::string_view(prefix).find(':') != std::string_view::npos)
            return RouteMonitoring(Peer, Update({}, MpUnreach(Paths({{id, prefix}})), {}));
        return RouteMonitoring(Peer, Update(Paths({{id, prefix}}), {}, {}));
    };
    router.Send(PeerUp(Peer, 65001, 3, 3, 3, 3));
    struct TFamily {
        const char *Prefix, *Address, *HopA, *HopB;
    };
    for (const TFamily& f :
         {TFamily{"10.0.0.0/24", "10.0.0.1", "192.0.2.7", "192.0.2.3"},
          TFamily{"2001:db8::/32", "2001:db8::1", "2001:db8::7", "2001:db8::3"}}) {
        SCOPED_TRACE(f.Prefix);
        const std::string prefix = f.Prefix;
        router.Send(Join({announce(7, f.Prefix, {65001, 65010, 65011}, f.HopA),
                          announce(3, f.Prefix, {65001, 65020}, f.HopB),
                          announce(9, f.Prefix, {65001, 65030}, f.HopA)}));
        EXPECT_TRUE(
            RouteBecomes(f.Address, prefix + " AS 65020 path 65001 65020 next-hop " + f.HopB))
            << Route(f.Address);
        router.Send(withdraw(3, f.Prefix));
        EXPECT_TRUE(
            RouteBecomes(f.Address, prefix + " AS 65030 path 65001 65030 next-hop " + f.HopA))
            << Route(f.Address);
        // A path announced again replaces what it had.
        router.Send(announce(7, f.Prefix, {65001}, f.HopB));
        EXPECT_TRUE(RouteBecomes(f.Address, prefix + " AS 65001 path 65001 next-hop " + f.HopB))
            << Route(f.Address);
        router.Send(Join({withdraw(7, f.Prefix), withdraw(9, f.Prefix)}));
        EXPECT_TRUE(RouteBecomes(f.Address, "none")) << Route(f.Address);
    }
    // A Peer Down takes every path.
    router.Send(Join({announce(1, "10.9.0.0/16", {65001}, "192.0.2.7"),
                      announce(2, "10.9.0.0/16", {65001}, "192.0.2.3")}));
    EXPECT_TRUE(RouteBecomes("10.9.0.1", "10.9.0.0/16 AS 65001 path 65001 next-hop 192.0.2.7"));
    EXPECT_EQ(FListener->Counts().Prefixes, 2u);
    router.Send(PeerDown(Peer));
    EXPECT_TRUE(RouteBecomes("10.9.0.1", "none"));

    // A Peer Up with other ADD-PATH families, without a Peer Down before it: the paths held
    // could not be withdrawn in the new encoding, so they go, and the routes sent after it stay.
    router.Send(
        Join({PeerUp(Peer, 65001, 3, 3), announce(4, "10.8.0.0/16", {65001}, "192.0.2.7"),
              PeerUp(Peer, 65001), AnnounceV4(Peer, {"10.7.0.0/16"}, {65001}, "192.0.2.3")}));
    EXPECT_TRUE(RouteBecomes("10.7.0.1", "10.7.0.0/16 AS 65001 path 65001 next-hop 192.0.2.3"));
    EXPECT_EQ(Route("10.8.0.1"), "none");
    EXPECT_EQ(FListener->Counts().Prefixes, 1u);
    EXPECT_EQ(FListener->Counts().Malformed, 0u) << Log();
}

// The passive BGP side over loopback with a peer of the test's own: the collector's OPEN comes
// first; an OPEN and an UPDATE give routes; each error of a session is told by its NOTIFICATION
// (RFC 4271 6) and ends it; an address that is not a neighbour is refused.
TEST(BgpListener, TakesRoutesOfANeighbourAndEndsAFaultySessionWithItsNotification) {
    TBmpListenerOptions options;
    options.ListenBmp = false;
    options.Bgp = true;
    options.BgpAddress = "127.0.0.1";
    options.BgpPort = 0;
    options.BgpAs = 4200000001u;
    options.BgpId = 0xc0000264;
    options.BgpNeighbors = {TIpAddress::Parse("127.0.0.1")};
    options.PublishInterval = 20ms;
    std::mutex mutex;
    std::string log;
    TBmpListener listener(options, [&](int, const std::string& text) {
        std::lock_guard lock(mutex);
        log += text + "\n";
    });
    ASSERT_TRUE(listener.Start()) << listener.ErrorMsg();
    const auto route = [&](const char* address) {
        const auto table = listener.Table();
        const TRoute* found = table->Find(TIpAddress::Parse(address));
        return found ? found->ToString() : std::string("none");
    };
    // The type of each BGP message in bytes, in order.
    const auto types = [](const TBytes& bytes) {
        std::vector<int> out;
        for (std::size_t at = 0; at + 19 <= bytes.size();) {
            out.push_back(bytes[at + 18]);
            at += (std::size_t{bytes[at + 16]} << 8) | bytes[at + 17];
        }
        return out;
    };
    {
        TBmpSession peer(listener.BgpPort());
        peer.Send(Join(
            {Open(65001), Update({}, Join({Origin(), AsPath({65001, 65002}), NextHop("192.0.2.9")}),
                                 Prefixes({"10.0.0.0/24"}))}));
        EXPECT_TRUE(WaitFor([&] {
            return route("10.0.0.1") == "10.0.0.0/24 AS 65002 path 65001 65002 next-hop 192.0.2.9";
        }));
        peer.Send(Update(Prefixes({"10.0.0.0/24"}), {}, {}));
        EXPECT_TRUE(WaitFor([&] { return route("10.0.0.1") == "none"; }));
        peer.Send(Update({}, Join({Origin(), AsPath({65001}), NextHop("192.0.2.9")}),
                         Prefixes({"10.1.0.0/16"})));
        EXPECT_TRUE(WaitFor([&] { return route("10.1.0.1") != "none"; }));
    }
    // The session closed: its routes go.
    EXPECT_TRUE(WaitFor([&] { return route("10.1.0.1") == "none"; }));

    struct TCase {
        const char* Name;
        TBytes Bytes;
        int Code, Subcode;
    };
    TBytes noMarker = Open(65001);
    noMarker[0] = 0;
    TBytes version3 = Open(65001);
    version3[19] = 3;
    TBytes shortHold = Open(65001);  // hold time 2 s
    shortHold[22] = 0;
    shortHold[23] = 2;
    TBytes longMessage = Open(65001);  // a header of 4,097 bytes
    longMessage[16] = 0x10;
    longMessage[17] = 0x01;
    const TCase cases[] = {
        {"no marker", noMarker, 1, 1},
        {"an OPEN of version 3", version3, 2, 1},
        {"a hold time of 2 s", shortHold, 2, 6},
        {"a message longer than 4,096 bytes", longMessage, 1, 2},
        {"an UPDATE before the OPEN", Update({}, {}, {}), 5, 0},
        {"a second OPEN", Join({Open(65001), Open(65001)}), 5, 0},
        {"a message of type 9", Join({Open(65001), BgpMessage(9, {})}), 1, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBmpSession peer(listener.BgpPort());
        peer.Send(c.Bytes);
        const TBytes got = peer.ReadUntilClosed(5s);
        const std::vector<int> sent = types(got);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), 1);  // the collector's OPEN
        ASSERT_EQ(sent.back(), 3);   // the NOTIFICATION, then the end
        EXPECT_EQ(got[got.size() - 2], c.Code);
        EXPECT_EQ(got[got.size() - 1], c.Subcode);
    }
    // The collector's OPEN: version 4, AS_TRANS for its 4-byte AS, hold time 90, its identifier.
    {
        TBmpSession peer(listener.BgpPort());
        peer.Send(noMarker);
        const TBytes got = peer.ReadUntilClosed(5s);
        ASSERT_GE(got.size(), 29u);
        EXPECT_EQ(got[19], 4);
        EXPECT_EQ((got[20] << 8) | got[21], 23456);
        EXPECT_EQ((got[22] << 8) | got[23], 90);
        EXPECT_EQ(TIpAddress::V4((std::uint32_t{got[24]} << 24) | (got[25] << 16) | (got[26] << 8) |
                                 got[27])
                      .ToString(),
                  "192.0.2.100");
    }
    // A NOTIFICATION before the OPEN ends the session without one in return.
    {
        TBmpSession peer(listener.BgpPort());
        peer.Send(BgpMessage(3, TBytes{6, 2}));
        EXPECT_EQ(types(peer.ReadUntilClosed(5s)), std::vector<int>{1});
    }
    std::lock_guard lock(mutex);
    EXPECT_NE(log.find("BGP: 127.0.0.1 ends its session (notification 6/2)"), std::string::npos)
        << log;
    EXPECT_NE(log.find("BGP: 127.0.0.1: the OPEN is of BGP version 3, not 4; the session is closed "
                       "(notification 2/1)"),
              std::string::npos)
        << log;
}

TEST(BgpListener, RefusesAnAddressThatIsNoNeighbour) {
    TBmpListenerOptions options;
    options.ListenBmp = false;
    options.Bgp = true;
    options.BgpAddress = "127.0.0.1";
    options.BgpPort = 0;
    options.BgpAs = 64999;
    options.BgpNeighbors = {TIpAddress::Parse("192.0.2.1")};
    TBmpListener listener(options, {});
    ASSERT_TRUE(listener.Start()) << listener.ErrorMsg();
    TBmpSession peer(listener.BgpPort());
    EXPECT_TRUE(peer.ReadUntilClosed(5s).empty());
    EXPECT_TRUE(WaitFor([&] { return listener.Counts().SessionsRefused == 1; }));
}

TEST_F(BmpListener, MessagesCutAcrossReadsAreWhole) {
    TBmpSession router(FListener->Port());
    const TBytes bytes =
        Join({Initiation("edge-1"), AnnounceV4(Peer, {"10.0.0.0/24"}, {65001}, "192.0.2.9")});
    for (std::uint8_t byte : bytes) {
        router.Send({byte});
        std::this_thread::sleep_for(200us);
    }
    EXPECT_TRUE(RouteBecomes("10.0.0.1", "10.0.0.0/24 AS 65001 path 65001 next-hop 192.0.2.9"));
    EXPECT_EQ(FListener->Counts().Messages, 2u);
}

TEST_F(BmpListener, RefusesRoutersNotOnItsList) {
    FListener.reset();
    Start({TIpAddress::Parse("192.0.2.200")});
    TBmpSession stranger(FListener->Port());
    EXPECT_TRUE(stranger.ClosedByListener(5s));
    EXPECT_EQ(FListener->Counts().SessionsRefused, 1u);
    EXPECT_NE(Log().find("refused a session from 127.0.0.1: not one of the routers"),
              std::string::npos);
}

TEST(BmpListenerStart, SaysWhyItCannotListen) {
    TBmpListenerOptions options;
    options.Address = "not-an-address";
    TBmpListener bad(options, {});
    EXPECT_FALSE(bad.Start());
    EXPECT_EQ(bad.ErrorMsg(), "BMP: \"not-an-address\" is not an IPv4 or IPv6 address");

    options.Address = "127.0.0.1";
    options.Port = 0;
    TBmpListener first(options, {});
    ASSERT_TRUE(first.Start());
    options.Port = first.Port();
    TBmpListener second(options, {});
    EXPECT_FALSE(second.Start());
    EXPECT_NE(second.ErrorMsg().find("cannot listen on 127.0.0.1 port"), std::string::npos);
}

}  // namespace
}  // namespace tallowmere::bmp
