// Interface names over SNMP from Debian's real snmpd, started on loopback with a configuration
// of the test's own (a v2c community, a v3 user with SHA and AES, and an alias and speed of the
// loopback interface set by its "override"): v2c and v3 polls, the static table merged over
// them, an exporter that does not answer counted and left empty, and an unknown index asked again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "EnrichmentTestSupport.h"
#include "enrichment/TEnrichment.h"
#include "enrichment/TSnmpPoller.h"
#include "tests/support/PortClaims.h"

extern char** environ;

namespace tallowmere {
namespace {

using test::TTempFolder;
using test::WaitFor;

// A UDP port free on the loopback address of the family (4 or 6).
std::uint16_t FreeUdpPort(int family = 4) {
    return tallowmere::test::ClaimedFreePort(SOCK_DGRAM, family);
}

// The loopback address of a family, its text, and snmpd's transport for it.
struct TFamily {
    int Number;
    const char* Address;
    const char* Transport;  // "udp:127.0.0.1" or "udp6:[::1]"
};
const TFamily Ipv4{4, "127.0.0.1", "udp:127.0.0.1"};
const TFamily Ipv6{6, "::1", "udp6:[::1]"};

// snmpd listening on the loopback address of one family only.
class TSnmpd {
  public:
    explicit TSnmpd(const TTempFolder& folder, const TFamily& family = Ipv4)
        : FPort(FreeUdpPort(family.Number)) {
        test::WriteFile(folder / "snmpd.conf",
                        "rocommunity tmtest 127.0.0.1\n"
                        "rocommunity6 tmtest ::1\n"
                        "createUser tmuser SHA \"tmauthpass1\" AES \"tmprivpass1\"\n"
                        "rouser tmuser priv\n"
                        "override .1.3.6.1.2.1.31.1.1.1.18.1 octet_str \"loopback of the test\"\n"
                        "override .1.3.6.1.2.1.31.1.1.1.15.1 unsigned 40000\n");
        const std::string conf = folder / "snmpd.conf";
        const std::string endpoint = family.Transport + (":" + std::to_string(FPort));
        const std::string persist = "SNMP_PERSISTENT_DIR=" + (folder / "persist");
        std::vector<std::string> args = {
            "/usr/sbin/snmpd", "-f", "-Lf", folder / "snmpd.log", "-C", "-c", conf, endpoint};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {persist, "MIBS=", "PATH=/usr/sbin:/usr/bin:/bin"};
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&FPid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) FPid = 0;
    }
    ~TSnmpd() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
    }
    std::uint16_t Port() const { return FPort; }
    bool Running() const { return FPid > 0; }

  private:
    std::uint16_t FPort;
    pid_t FPid = 0;
};

TAddress Loopback(const TFamily& family = Ipv4) {
    TAddress a;
    ParseAddressText(family.Address, a);
    return a;
}

TSnmpTarget V2c(std::uint16_t port) {
    TSnmpTarget t;
    t.Version = 2;
    t.Port = port;
    t.Community = "tmtest";
    return t;
}

// The first poll may come before snmpd listens: ask until it answers.
bool PollUntilAnswered(const TSnmpTarget& target, std::vector<TInterfaceInfo>& interfaces,
                       std::string& error, const TFamily& family = Ipv4) {
    return WaitFor([&] { return PollInterfaces(Loopback(family), target, 1, interfaces, error); },
                   std::chrono::seconds(15));
}

const TInterfaceInfo* Named(const std::vector<TInterfaceInfo>& interfaces,
                            const std::string& name) {
    for (const TInterfaceInfo& i : interfaces)
        if (i.Name == name) return &i;
    return nullptr;
}

TSnmpTarget V3(std::uint16_t port) {
    TSnmpTarget t;
    t.Version = 3;
    t.Port = port;
    t.User = "tmuser";
    t.AuthProtocol = "SHA";
    t.AuthPassword = "tmauthpass1";
    t.PrivProtocol = "AES";
    t.PrivPassword = "tmprivpass1";
    return t;
}

class SnmpFamilyTest : public ::testing::TestWithParam<TFamily> {};

// The same polls over UDP and IPv4 and over UDP and IPv6, snmpd listening on that family alone.
TEST_P(SnmpFamilyTest, V2cAndV3PollsGiveTheAgentsInterfaces) {
    const TFamily& family = GetParam();
    TTempFolder folder;
    TSnmpd snmpd(folder, family);
    ASSERT_TRUE(snmpd.Running());
    std::vector<TInterfaceInfo> v2;
    std::string error;
    ASSERT_TRUE(PollUntilAnswered(V2c(snmpd.Port()), v2, error, family)) << error;
    const TInterfaceInfo* lo = Named(v2, "lo");
    ASSERT_NE(lo, nullptr);
    EXPECT_EQ(lo->Index, 1u);
    EXPECT_EQ(lo->Descr, "loopback of the test");  // ifAlias, set by override
    EXPECT_EQ(lo->Speed, 40000u);
    // The other interfaces have no alias: ifDescr stands in.
    for (const TInterfaceInfo& i : v2) EXPECT_FALSE(i.Descr.empty()) << i.Name;

    TSnmpTarget v3 = V3(snmpd.Port());
    std::vector<TInterfaceInfo> v3Found;
    ASSERT_TRUE(PollInterfaces(Loopback(family), v3, 2, v3Found, error)) << error;
    ASSERT_EQ(v3Found.size(), v2.size());
    for (std::size_t i = 0; i < v2.size(); ++i) {
        EXPECT_EQ(v3Found[i].Index, v2[i].Index);
        EXPECT_EQ(v3Found[i].Name, v2[i].Name);
    }
    // A user the agent does not know gets nothing.
    v3.User = "nobody";
    std::vector<TInterfaceInfo> none;
    EXPECT_FALSE(PollInterfaces(Loopback(family), v3, 1, none, error));
    // And so does a wrong community (snmpd does not answer it).
    TSnmpTarget wrong = V2c(snmpd.Port());
    wrong.Community = "other";
    EXPECT_FALSE(PollInterfaces(Loopback(family), wrong, 1, none, error));
    EXPECT_EQ(error, "no answer");
    // The other family's loopback address has no agent on that port.
    const TFamily& other = family.Number == 6 ? Ipv4 : Ipv6;
    EXPECT_FALSE(PollInterfaces(Loopback(other), V2c(snmpd.Port()), 1, none, error));
}

INSTANTIATE_TEST_SUITE_P(Families, SnmpFamilyTest, ::testing::Values(Ipv4, Ipv6),
                         [](const auto& info) {
                             return "Ipv" + std::to_string(info.param.Number);
                         });

// An exporter that sends from ::1 is polled by the stage's poller over UDP and IPv6 (v3), and
// its rows get its interfaces.
TEST(SnmpPoller, AnIpv6ExporterIsPolledOverUdp6AndItsRowsGetItsInterfaces) {
    TTempFolder folder;
    TSnmpd snmpd(folder, Ipv6);
    {
        std::vector<TInterfaceInfo> warm;
        std::string error;
        ASSERT_TRUE(PollUntilAnswered(V2c(snmpd.Port()), warm, error, Ipv6)) << error;
    }
    TEnrichmentSettings settings;
    TExporterSettings exporter;
    exporter.Address = Loopback(Ipv6);
    exporter.Name = "v6-edge";
    exporter.Snmp = V3(snmpd.Port());
    settings.Exporters.push_back(exporter);
    settings.SnmpTimeout = 1;
    test::TLogLines log;
    TEnrichment stage(settings, log.Sink());

    THeaderList headers = {{"IPV6_SRC_ADDR", 39, TFieldKind::fkIPv6},
                           {"INPUT_SNMP", 10, TFieldKind::fkDecimal, 4},
                           {"OUTPUT_SNMP", 10, TFieldKind::fkDecimal, 4}};
    TStreamEnrichment stream;
    stream.Inputs = EnrichmentInputsOf(headers);
    stream.HasSender = true;
    stream.Sender = Loopback(Ipv6);
    const std::size_t base = headers.size();
    TRow row;
    ASSERT_TRUE(WaitFor(
        [&] {
            row = TRow{"2001:db8::1", "1", "1"};
            TEnrichment::TView view = stage.Take();
            view.Append(stream, row);
            return row[base + ecInIfName] == "lo";
        },
        std::chrono::seconds(15)));
    EXPECT_EQ(row[base + ecExporterName], "v6-edge");
    EXPECT_EQ(row[base + ecInIfDescr], "loopback of the test");
    EXPECT_EQ(row[base + ecOutIfSpeed], "40000");
    EXPECT_EQ(stage.Stats(epExporters).Failures.load(), 0u);
}

TEST(SnmpPoller, RowsGetTheStaticTableMergedOverThePollAndASilentExporterIsCounted) {
    TTempFolder folder;
    TSnmpd snmpd(folder);
    {
        std::vector<TInterfaceInfo> warm;
        std::string error;
        ASSERT_TRUE(PollUntilAnswered(V2c(snmpd.Port()), warm, error)) << error;
    }
    TEnrichmentSettings settings;
    TExporterSettings polled;
    polled.Address = Loopback();
    polled.Name = "edge-1";
    polled.Snmp = V2c(snmpd.Port());
    TInterfaceInfo fixed;
    fixed.Index = 1;
    fixed.Descr = "set in the configuration";
    polled.Interfaces.push_back(fixed);
    TInterfaceInfo staticOnly;
    staticOnly.Index = 900;
    staticOnly.Name = "ge-0/0/900";
    staticOnly.Speed = 10000;
    polled.Interfaces.push_back(staticOnly);
    settings.Exporters.push_back(polled);
    // An exporter where nothing answers.
    TExporterSettings silent;
    ParseAddressText("127.0.0.2", silent.Address);
    silent.Name = "silent";
    silent.Snmp = V2c(FreeUdpPort());
    settings.Exporters.push_back(silent);
    settings.SnmpTimeout = 1;
    settings.SnmpUnknownAgain = 1;
    test::TLogLines log;
    TEnrichment stage(settings, log.Sink());

    THeaderList headers = {{"IPV4_SRC_ADDR", 15, TFieldKind::fkIPv4},
                           {"INPUT_SNMP", 10, TFieldKind::fkDecimal, 4},
                           {"OUTPUT_SNMP", 10, TFieldKind::fkDecimal, 4}};
    TStreamEnrichment stream;
    stream.Inputs = EnrichmentInputsOf(headers);
    stream.HasSender = true;
    stream.Sender = Loopback();
    auto enrich = [&](const TStreamEnrichment& s, TRow row) {
        TEnrichment::TView view = stage.Take();
        view.Append(s, row);
        return row;
    };
    const std::size_t base = headers.size();
    ASSERT_TRUE(WaitFor(
        [&] {
            return enrich(stream, TRow{"10.0.0.1", "1", "900"})[base + ecInIfName] == "lo";
        },
        std::chrono::seconds(15)));
    const TRow row = enrich(stream, TRow{"10.0.0.1", "1", "900"});
    EXPECT_EQ(row[base + ecExporterName], "edge-1");
    EXPECT_EQ(row[base + ecInIfDescr], "set in the configuration");
    EXPECT_EQ(row[base + ecInIfSpeed], "40000");
    EXPECT_EQ(row[base + ecOutIfName], "ge-0/0/900");
    EXPECT_EQ(row[base + ecOutIfSpeed], "10000");

    // The silent exporter: its name from the table, no interfaces, failures counted.
    TStreamEnrichment fromSilent = stream;
    fromSilent.Sender = silent.Address;
    EXPECT_TRUE(WaitFor([&] { return stage.Stats(epExporters).Failures.load() >= 1; },
                        std::chrono::seconds(10)));
    const TRow quiet = enrich(fromSilent, TRow{"10.0.0.1", "1", "2"});
    EXPECT_EQ(quiet[base + ecExporterName], "silent");
    EXPECT_EQ(quiet[base + ecInIfName], "");
    EXPECT_EQ(quiet[base + ecInIfSpeed], "0");
    EXPECT_TRUE(log.Has("SNMP: 127.0.0.2: no answer; asked again in 10 s"));
    EXPECT_GE(stage.Stats(epExporters).Refreshes.load(), 1u);

    // A row with an index the exporter's table lacks makes the poller ask it again, long before
    // its interval, and no sooner than unknown-again after the poll before.
    const std::uint64_t polls = stage.Stats(epExporters).Refreshes.load();
    const TRow unknown = enrich(stream, TRow{"10.0.0.1", "4242", "1"});
    EXPECT_EQ(unknown[base + ecInIfName], "");
    EXPECT_EQ(unknown[base + ecOutIfName], "lo");
    EXPECT_TRUE(WaitFor([&] { return stage.Stats(epExporters).Refreshes.load() > polls; },
                        std::chrono::seconds(10)));
}

}  // namespace
}  // namespace tallowmere
