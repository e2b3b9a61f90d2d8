// The operator's networks file: its lines, the refusal of bad ones by line number, and the file
// read again when it changes and on Reload, while lookups go on.
#include <gtest/gtest.h>

#include "EnrichmentTestSupport.h"
#include "enrichment/TEnrichment.h"
#include "enrichment/TNetworkTable.h"

namespace tallowmere {
namespace {

using test::TTempFolder;
using test::WaitFor;
using test::WriteFile;

TAddress Addr(const std::string& text) {
    TAddress a;
    EXPECT_TRUE(ParseAddressText(text, a)) << text;
    return a;
}

const char* const Networks =
    "# prefix,name,role,site,region,tenant,AS\n"
    "10.0.0.0/8,corp,internal,,emea,,\n"
    "10.1.0.0/16, paris-dc , datacenter, par1, emea, acme, AS64500\n"
    "\n"
    "10.1.2.0/24,paris-dmz,dmz,par1,emea,acme,64500\n"
    "2001:db8:100::/40,v6-core,internal,fra1,emea,,64501\r\n"
    "192.0.2.0/24\n";

TEST(NetworksFile, EachLineGivesItsNetworkAndTheLongestPrefixAnswers) {
    const TNetworksRead read = ReadNetworks(Networks);
    EXPECT_TRUE(read.Refused.empty());
    ASSERT_EQ(read.Table->Networks.size(), 5u);
    struct TCase {
        const char* Address;
        const char* Name;
        const char* Role;
        const char* Site;
        const char* Tenant;
        std::uint32_t AS;
    } cases[] = {
        {"10.9.9.9", "corp", "internal", "", "", 0},
        {"10.1.9.9", "paris-dc", "datacenter", "par1", "acme", 64500},
        {"10.1.2.3", "paris-dmz", "dmz", "par1", "acme", 64500},
        {"2001:db8:1ff:ffff::1", "v6-core", "internal", "fra1", "", 64501},
        {"192.0.2.7", "", "", "", "", 0},
    };
    for (const TCase& c : cases) {
        const TNetwork* n = read.Table->Find(Addr(c.Address));
        ASSERT_NE(n, nullptr) << c.Address;
        EXPECT_EQ(n->Name, c.Name);
        EXPECT_EQ(n->Role, c.Role);
        EXPECT_EQ(n->Site, c.Site);
        EXPECT_EQ(n->Tenant, c.Tenant);
        EXPECT_EQ(n->AS, c.AS);
    }
    EXPECT_EQ(read.Table->Find(Addr("11.0.0.1")), nullptr);
    EXPECT_EQ(read.Table->Find(Addr("2001:db8:200::1")), nullptr);
}

TEST(NetworksFile, ABadLineIsRefusedWithItsNumberAndTheOthersStay) {
    const TNetworksRead read = ReadNetworks(
        "10.0.0.0/8,a\n"
        "10.0.0.1/8,host bits\n"
        "300.0.0.0/8,b\n"
        "10.2.0.0/16,c,,,,,ASx\n"
        "10.3.0.0/16,d,,,,,1,extra\n"
        "not a prefix\n"
        "10.4.0.0/16,e,,,,,4294967296\n"
        "10.5.0.0/16,f\n");
    ASSERT_EQ(read.Refused.size(), 6u);
    EXPECT_EQ(read.Refused[0].rfind("line 2: \"10.0.0.1/8\" is not a prefix", 0), 0u)
        << read.Refused[0];
    EXPECT_EQ(read.Refused[1].rfind("line 3: ", 0), 0u);
    EXPECT_EQ(read.Refused[2], "line 4: \"ASx\" is not an AS number (0 to 4294967295)");
    EXPECT_EQ(read.Refused[3], "line 5: more than 7 fields");
    EXPECT_EQ(read.Refused[4].rfind("line 6: ", 0), 0u);
    EXPECT_EQ(read.Refused[5].rfind("line 7: ", 0), 0u);
    ASSERT_EQ(read.Table->Networks.size(), 2u);
    EXPECT_EQ(read.Table->Find(Addr("10.5.1.1"))->Name, "f");
    EXPECT_EQ(read.Table->Find(Addr("10.2.1.1"))->Name, "a");
}

TEST(NetworksFile, AChangedFileIsReadAgainAndReloadReadsItAtOnce) {
    TTempFolder folder;
    const std::string path = folder / "networks.csv";
    WriteFile(path, "10.0.0.0/8,first\n");
    TEnrichmentSettings settings;
    settings.NetworksFile = path;
    settings.FileCheck = 1;
    test::TLogLines log;
    TEnrichment stage(settings, log.Sink());
    const TProviderStats& stats = stage.Stats(epNetworks);
    EXPECT_EQ(stats.State.load(), static_cast<int>(TProviderState::psReady));
    EXPECT_EQ(stats.Entries.load(), 1u);
    auto nameOf = [&](const char* address) {
        TEnrichment::TView view = stage.Take();
        TStreamEnrichment stream;
        THeaderList headers = {{"SrcAddress", 15, TFieldKind::fkIPv4}};
        stream.Inputs = EnrichmentInputsOf(headers);
        TRow row{address};
        view.Append(stream, row);
        return std::string(row[1 + ecSrcNetName]);
    };
    EXPECT_EQ(nameOf("10.1.1.1"), "first");

    // A changed file is seen by its time within a look or two.
    WriteFile(path, "10.0.0.0/8,second\nbad line\n10.1.0.0/16,inner\n");
    EXPECT_TRUE(WaitFor([&] { return nameOf("10.1.1.1") == "inner"; }, std::chrono::seconds(10)));
    EXPECT_EQ(nameOf("10.2.1.1"), "second");
    EXPECT_TRUE(log.Has("networks.csv, line 2: \"bad line\" is not a prefix"));
    EXPECT_EQ(stats.Entries.load(), 2u);

    // A file that goes away leaves the networks in force and says so.
    std::filesystem::remove(path);
    stage.Reload();
    EXPECT_TRUE(WaitFor([&] { return log.Has("cannot be read"); }, std::chrono::seconds(10)));
    EXPECT_EQ(nameOf("10.1.1.1"), "inner");
    EXPECT_EQ(stats.State.load(), static_cast<int>(TProviderState::psFailed));

    // Reload reads the new file at once, whatever its time.
    WriteFile(path, "10.0.0.0/8,third\n");
    stage.Reload();
    EXPECT_TRUE(WaitFor([&] { return nameOf("10.1.1.1") == "third"; }, std::chrono::seconds(3)));
    EXPECT_GE(stats.Refreshes.load(), 3u);
    const std::uint64_t unmatched = stats.Unmatched.load();
    EXPECT_EQ(nameOf("11.0.0.1"), "");
    EXPECT_EQ(stats.Unmatched.load(), unmatched + 1);
}

}  // namespace
}  // namespace tallowmere
