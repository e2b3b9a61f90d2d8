// The BMP listener with a real BGP speaker: Debian's gobgpd, started by the test, opens its BMP
// session to the listener and reports its routes; routes are added and withdrawn with the gobgp
// command, IPv4 and IPv6, and gobgpd is killed and started again. gobgpd 3.10 (Debian 12)
// reports its Loc-RIB (route-monitoring-policy "local-rib", a peer of type 3 with 4-byte AS
// paths and no Peer Up); "pre-policy" and "post-policy" report what its BGP neighbours sent,
// which the second test checks with a second gobgpd as the neighbour.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <mutex>

#include "enrichment/bmp/TBmpListener.h"
#include "tests/bmp/BmpSession.h"
#include "tests/support/CollectorProcess.h"
#include "tests/support/PortClaims.h"
#include "tests/support/TTempFolder.h"

namespace tallowmere::bmp {
namespace {

using namespace std::chrono_literals;
using build::WaitFor;

std::uint16_t FreePort() {
    return tallowmere::test::ClaimedFreePort(SOCK_STREAM);
}

// One gobgpd of the test, with its configuration and its gRPC port of its own.
class TGobgpd {
  public:
    TGobgpd(const test::TTempFolder& folder, std::string name, std::string config)
        : FFolder(folder), FName(std::move(name)), FApiPort(FreePort()) {
        std::ofstream(FFolder / (FName + ".toml")) << config;
    }
    ~TGobgpd() { Kill(); }

    void Start() {
        ASSERT_EQ(test::SpawnProgram(
                      {"/usr/bin/gobgpd", "-f", FFolder / (FName + ".toml"), "-p",
                       "--pprof-disable", "--api-hosts", "127.0.0.1:" + std::to_string(FApiPort)},
                      {.Out = FFolder / (FName + ".log"), .Err = {}, .Append = true}, FPid),
                  0)
            << "gobgpd (package gobgpd) cannot be started";
        // Ready once its API answers.
        ASSERT_TRUE(WaitFor([&] { return Gobgp({"global"}) == 0; }, 20s)) << Log();
    }
    void Kill() {
        if (FPid <= 0) return;
        kill(FPid, SIGKILL);
        test::ExitStatus(FPid);
        FPid = -1;
    }
    int Gobgp(std::vector<std::string> words) {
        std::vector<std::string> argv{"/usr/bin/gobgp", "-u", "127.0.0.1", "-p",
                                      std::to_string(FApiPort)};
        argv.insert(argv.end(), words.begin(), words.end());
        pid_t pid;
        if (test::SpawnProgram(
                argv, {.Out = FFolder / (FName + "-cli.log"), .Err = {}, .Append = true}, pid) != 0)
            return -1;
        return test::ExitStatus(pid);
    }
    std::string Log() const {
        std::ifstream in(FFolder / (FName + ".log"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    const test::TTempFolder& FFolder;
    std::string FName;
    std::uint16_t FApiPort;
    pid_t FPid = -1;
};

std::string BmpServer(std::uint16_t port, const char* policy) {
    return "[[bmp-servers]]\n  [bmp-servers.config]\n    address = \"127.0.0.1\"\n    port = " +
           std::to_string(port) + "\n    route-monitoring-policy = \"" + policy + "\"\n";
}

class GobgpBmp : public ::testing::Test {
  protected:
    void SetUp() override {
        TBmpListenerOptions options;
        options.Address = "127.0.0.1";
        options.Port = 0;
        options.PublishInterval = 50ms;
        FListener = std::make_unique<TBmpListener>(options, [this](int, const std::string& text) {
            std::lock_guard lock(FMutex);
            FLog += text + "\n";
        });
        ASSERT_TRUE(FListener->Start()) << FListener->ErrorMsg();
    }
    std::string Route(const char* address) const {
        const auto table = FListener->Table();  // held while its route is read
        const TRoute* route = table->Find(TIpAddress::Parse(address));
        return route ? route->ToString() : "none";
    }
    bool RouteBecomes(const char* address, const std::string& expected) {
        return WaitFor([&] { return Route(address) == expected; }, 20s);
    }
    std::string Log() {
        std::lock_guard lock(FMutex);
        return FLog;
    }

    test::TTempFolder FFolder{"tallowmere-gobgp-"};
    // The log outlives the listener, whose thread writes to it until it is destroyed.
    std::mutex FMutex;
    std::string FLog;
    std::unique_ptr<TBmpListener> FListener;
};

TEST_F(GobgpBmp, ReportsItsLocRibAddedWithdrawnAndAfterARestart) {
    TGobgpd router(FFolder, "router",
                   "[global.config]\n  as = 65000\n  router-id = \"192.0.2.1\"\n  port = -1\n" +
                       BmpServer(FListener->Port(), "local-rib"));
    router.Start();
    ASSERT_TRUE(WaitFor([&] { return FListener->Counts().SessionsOpen == 1; }, 20s))
        << router.Log();

    const std::string v4 = "10.0.0.0/24 AS 65002 path 65001 65002 next-hop 192.0.2.9";
    const std::string v6 = "2001:db8:1::/48 AS 65003 path 65001 65003 next-hop 2001:db8::9";
    auto announce = [&] {
        ASSERT_EQ(router.Gobgp({"global", "rib", "add", "10.0.0.0/24", "aspath", "65001,65002",
                                "nexthop", "192.0.2.9"}),
                  0);
        ASSERT_EQ(router.Gobgp({"global", "rib", "add", "-a", "ipv6", "2001:db8:1::/48", "aspath",
                                "65001,65003", "nexthop", "2001:db8::9"}),
                  0);
        ASSERT_TRUE(RouteBecomes("10.0.0.200", v4)) << Log();
        ASSERT_TRUE(RouteBecomes("2001:db8:1::5", v6)) << Log();
    };
    announce();
    ASSERT_EQ(router.Gobgp({"global", "rib", "del", "10.0.0.0/24"}), 0);
    EXPECT_TRUE(RouteBecomes("10.0.0.200", "none"));
    EXPECT_EQ(Route("2001:db8:1::5"), v6);
    ASSERT_EQ(router.Gobgp({"global", "rib", "del", "-a", "ipv6", "2001:db8:1::/48"}), 0);
    EXPECT_TRUE(RouteBecomes("2001:db8:1::5", "none"));

    announce();
    router.Kill();  // the session drops without a word: its routes go
    EXPECT_TRUE(RouteBecomes("10.0.0.200", "none"));
    EXPECT_TRUE(RouteBecomes("2001:db8:1::5", "none"));
    EXPECT_TRUE(WaitFor([&] { return FListener->Counts().SessionsOpen == 0; }));
    router.Start();
    announce();
    const auto counts = FListener->Counts();
    EXPECT_EQ(counts.SessionsAccepted, 2u);
    EXPECT_EQ(counts.Malformed, 0u) << Log();
    EXPECT_EQ(counts.Prefixes, 2u);
}

TEST_F(GobgpBmp, ReportsWhatItsNeighbourSentAndThePeerDown) {
    const std::uint16_t routerPort = FreePort(), neighbourPort = FreePort();
    auto neighbourOf = [](std::uint32_t as, std::uint16_t port) {
        return "[[neighbors]]\n  [neighbors.config]\n    neighbor-address = \"127.0.0.1\"\n"
               "    peer-as = " +
               std::to_string(as) +
               "\n  [neighbors.transport.config]\n"
               "    remote-port = " +
               std::to_string(port) + "\n";
    };
    TGobgpd router(FFolder, "router",
                   "[global.config]\n  as = 65000\n  router-id = \"192.0.2.1\"\n  port = " +
                       std::to_string(routerPort) + "\n  local-address-list = [\"127.0.0.1\"]\n" +
                       neighbourOf(65001, neighbourPort) +
                       BmpServer(FListener->Port(), "pre-policy"));
    TGobgpd neighbour(FFolder, "neighbour",
                      "[global.config]\n  as = 65001\n  router-id = \"192.0.2.2\"\n  port = " +
                          std::to_string(neighbourPort) +
                          "\n  local-address-list = [\"127.0.0.1\"]\n" +
                          neighbourOf(65000, routerPort));
    router.Start();
    neighbour.Start();
    ASSERT_EQ(neighbour.Gobgp({"global", "rib", "add", "10.9.0.0/16", "aspath", "65005", "nexthop",
                               "192.0.2.22"}),
              0);
    // The neighbour puts its own AS in front of what it sends.
    ASSERT_TRUE(
        RouteBecomes("10.9.1.1", "10.9.0.0/16 AS 65005 path 65001 65005 next-hop 192.0.2.22"))
        << Log() << router.Log();
    EXPECT_EQ(FListener->Counts().PeersUp, 1u) << Log();
    EXPECT_NE(Log().find("peer 127.0.0.1 AS 65001 (pre-policy) is up"), std::string::npos) << Log();

    neighbour.Kill();
    EXPECT_TRUE(RouteBecomes("10.9.1.1", "none")) << Log();
    EXPECT_TRUE(WaitFor([&] { return FListener->Counts().PeersUp == 0; }, 20s)) << Log();
    EXPECT_EQ(FListener->Counts().Malformed, 0u) << Log();
}

// The neighbour sends several paths a prefix (ADD-PATH: the router receives them, the neighbour
// sends up to four); the router's Peer Up says so and its Route Monitoring messages carry the
// path identifiers. The table keeps one route: the shortest AS path.
TEST_F(GobgpBmp, ReadsTheSeveralPathsOfANeighbourThatNegotiatedAddPath) {
    const std::uint16_t routerPort = FreePort(), neighbourPort = FreePort();
    auto neighbourOf = [](std::uint32_t as, std::uint16_t port, const std::string& addPaths) {
        return "[[neighbors]]\n  [neighbors.config]\n    neighbor-address = \"127.0.0.1\"\n"
               "    peer-as = " +
               std::to_string(as) +
               "\n  [neighbors.transport.config]\n"
               "    remote-port = " +
               std::to_string(port) + "\n" +
               "  [[neighbors.afi-safis]]\n    [neighbors.afi-safis.config]\n"
               "      afi-safi-name = \"ipv4-unicast\"\n"
               "    [neighbors.afi-safis.add-paths.config]\n" +
               addPaths +
               "  [[neighbors.afi-safis]]\n    [neighbors.afi-safis.config]\n"
               "      afi-safi-name = \"ipv6-unicast\"\n"
               "    [neighbors.afi-safis.add-paths.config]\n" +
               addPaths;
    };
    TGobgpd router(FFolder, "router",
                   "[global.config]\n  as = 65000\n  router-id = \"192.0.2.1\"\n  port = " +
                       std::to_string(routerPort) + "\n  local-address-list = [\"127.0.0.1\"]\n" +
                       neighbourOf(65001, neighbourPort, "      receive = true\n") +
                       BmpServer(FListener->Port(), "pre-policy"));
    TGobgpd neighbour(FFolder, "neighbour",
                      "[global.config]\n  as = 65001\n  router-id = \"192.0.2.2\"\n  port = " +
                          std::to_string(neighbourPort) +
                          "\n  local-address-list = [\"127.0.0.1\"]\n" +
                          neighbourOf(65000, routerPort, "      send-max = 4\n"));
    router.Start();
    neighbour.Start();
    for (const auto& [id, path, hop] :
         {std::tuple{"1", "65005,65006", "192.0.2.21"}, std::tuple{"2", "65007", "192.0.2.22"},
          std::tuple{"3", "65008,65009,65010", "192.0.2.23"}})
        ASSERT_EQ(neighbour.Gobgp({"global", "rib", "add", "10.9.0.0/16", "identifier", id,
                                   "aspath", path, "nexthop", hop}),
                  0);
    ASSERT_EQ(
        neighbour.Gobgp({"global", "rib", "add", "-a", "ipv6", "2001:db8:9::/48", "identifier", "5",
                         "aspath", "65011,65012", "nexthop", "2001:db8::21"}),
        0);
    ASSERT_EQ(neighbour.Gobgp({"global", "rib", "add", "-a", "ipv6", "2001:db8:9::/48",
                               "identifier", "6", "aspath", "65013", "nexthop", "2001:db8::22"}),
              0);
    ASSERT_TRUE(
        RouteBecomes("10.9.1.1", "10.9.0.0/16 AS 65007 path 65001 65007 next-hop 192.0.2.22"))
        << Log() << router.Log();
    ASSERT_TRUE(RouteBecomes("2001:db8:9::1",
                             "2001:db8:9::/48 AS 65013 path 65001 65013 next-hop 2001:db8::22"))
        << Log() << router.Log();
    EXPECT_NE(Log().find("sends several paths a prefix (ADD-PATH)"), std::string::npos) << Log();
    EXPECT_GT(FListener->Counts().UpdatesWithPathIds, 0u);
    EXPECT_EQ(FListener->Counts().Prefixes, 5u);

    // The winning path withdrawn: the next shortest takes its place.
    ASSERT_EQ(neighbour.Gobgp({"global", "rib", "del", "10.9.0.0/16", "identifier", "2"}), 0);
    EXPECT_TRUE(
        RouteBecomes("10.9.1.1", "10.9.0.0/16 AS 65006 path 65001 65005 65006 next-hop 192.0.2.21"))
        << Log();
    neighbour.Kill();
    EXPECT_TRUE(RouteBecomes("10.9.1.1", "none")) << Log();
    EXPECT_TRUE(RouteBecomes("2001:db8:9::1", "none")) << Log();
    EXPECT_EQ(FListener->Counts().Malformed, 0u) << Log();
}

// A passive BGP session instead of BMP: gobgpd has the collector as its eBGP neighbour and
// connects to it; the routes it sends (its AS in front) are kept, withdrawn when it withdraws
// them, and gone when the session drops.
TEST(GobgpBgp, ASessionOfARouterGivesItsRoutesAndTheirWithdrawal) {
    test::TTempFolder folder{"tallowmere-gobgp-"};
    std::mutex mutex;
    std::string log;
    TBmpListenerOptions options;
    options.ListenBmp = false;
    options.Bgp = true;
    options.BgpAddress = "127.0.0.1";
    options.BgpPort = 0;
    options.BgpAs = 64999;
    options.BgpId = 0xc0000264;  // 192.0.2.100
    options.BgpNeighbors = {TIpAddress::Parse("127.0.0.1")};
    options.PublishInterval = 50ms;
    TBmpListener listener(options, [&](int, const std::string& text) {
        std::lock_guard lock(mutex);
        log += text + "\n";
    });
    ASSERT_TRUE(listener.Start()) << listener.ErrorMsg();
    const auto Log = [&] {
        std::lock_guard lock(mutex);
        return log;
    };
    const auto route = [&](const char* address) {
        const auto table = listener.Table();
        const TRoute* found = table->Find(TIpAddress::Parse(address));
        return found ? found->ToString() : std::string("none");
    };
    const auto becomes = [&](const char* address, const std::string& expected) {
        return WaitFor([&] { return route(address) == expected; }, 30s);
    };
    TGobgpd router(folder, "router",
                   "[global.config]\n  as = 65000\n  router-id = \"192.0.2.1\"\n  port = " +
                       std::to_string(FreePort()) +
                       "\n  local-address-list = [\"127.0.0.1\"]\n"
                       "[[neighbors]]\n  [neighbors.config]\n"
                       "    neighbor-address = \"127.0.0.1\"\n    peer-as = 64999\n"
                       "  [neighbors.transport.config]\n    remote-port = " +
                       std::to_string(listener.BgpPort()) +
                       "\n  [[neighbors.afi-safis]]\n    [neighbors.afi-safis.config]\n"
                       "      afi-safi-name = \"ipv4-unicast\"\n"
                       "  [[neighbors.afi-safis]]\n    [neighbors.afi-safis.config]\n"
                       "      afi-safi-name = \"ipv6-unicast\"\n");
    router.Start();
    ASSERT_TRUE(WaitFor([&] { return listener.Counts().PeersUp == 1; }, 30s))
        << Log() << router.Log();
    ASSERT_EQ(router.Gobgp({"global", "rib", "add", "10.0.0.0/24", "aspath", "65001,65002",
                            "nexthop", "192.0.2.9"}),
              0);
    ASSERT_EQ(router.Gobgp({"global", "rib", "add", "-a", "ipv6", "2001:db8:1::/48", "aspath",
                            "65003", "nexthop", "2001:db8::9"}),
              0);
    // gobgpd puts its own AS in front and keeps the next hop it was given.
    EXPECT_TRUE(
        becomes("10.0.0.7", "10.0.0.0/24 AS 65002 path 65000 65001 65002 next-hop 192.0.2.9"))
        << route("10.0.0.7") << "\n"
        << Log();
    EXPECT_TRUE(
        becomes("2001:db8:1::1", "2001:db8:1::/48 AS 65003 path 65000 65003 next-hop 2001:db8::9"))
        << route("2001:db8:1::1") << "\n"
        << Log();
    ASSERT_EQ(router.Gobgp({"global", "rib", "del", "10.0.0.0/24"}), 0);
    EXPECT_TRUE(becomes("10.0.0.7", "none"));
    EXPECT_NE(route("2001:db8:1::1"), "none");
    EXPECT_NE(Log().find("BGP: session from 127.0.0.1 (AS 65000) is up, hold time 90 s"),
              std::string::npos)
        << Log();

    router.Kill();  // the session drops: its routes go
    EXPECT_TRUE(becomes("2001:db8:1::1", "none")) << Log();
    EXPECT_TRUE(WaitFor([&] { return listener.Counts().SessionsOpen == 0; }, 30s));
    EXPECT_EQ(listener.Counts().Malformed, 0u) << Log();
}

}  // namespace
}  // namespace tallowmere::bmp
