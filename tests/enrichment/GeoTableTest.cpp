// MaxMind-format databases written by Debian's MaxMind::DB::Writer (write-test-mmdb.pl),
// flattened into the prefix table: countries and AS numbers of both families, the IPv4 subtree
// reached once, and a changed database read again.
#include <gtest/gtest.h>

#include <cstdlib>

#include "EnrichmentTestSupport.h"
#include "enrichment/TEnrichment.h"
#include "enrichment/TGeoTable.h"

namespace tallowmere {
namespace {

using test::TTempFolder;

std::string WriteDatabase(const TTempFolder& folder, const char* variant) {
    const std::string path = folder / "test.mmdb";
    const std::string command = std::string("perl ") + TM_SOURCE_DIR +
                                "/tests/enrichment/write-test-mmdb.pl " + path + " " + variant;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

TAddress Addr(const std::string& text) {
    TAddress a;
    EXPECT_TRUE(ParseAddressText(text, a)) << text;
    return a;
}

TEST(GeoDatabase, CountriesAndASNumbersOfBothFamiliesAreFound) {
    TTempFolder folder;
    const TGeoRead read = ReadGeoDatabase(WriteDatabase(folder, "a"));
    ASSERT_TRUE(read.Table) << read.Error;
    EXPECT_EQ(read.Table->DatabaseType, "Tallowmere-Test-Country-ASN");
    struct TCase {
        const char* Address;
        const char* Country;
        std::uint32_t AS;
        const char* Org;
    } cases[] = {
        {"192.0.2.1", "DE", 64500, "Example Transit"},
        {"192.0.2.200", "FR", 64501, "Example Access"},
        {"198.51.100.9", "US", 0, ""},
        {"203.0.113.5", "NL", 64502, "Example Hosting"},  // registered_country stands in
        {"10.200.1.1", "GB", 65000, "Private Example"},
        {"2001:db8:ffff::1", "SE", 64510, "Example IPv6"},
        {"2001:db8:1:2::3", "NO", 64511, "Example IPv6 Customer"},
    };
    for (const TCase& c : cases) {
        const TGeoRecord* r = read.Table->Find(Addr(c.Address));
        ASSERT_NE(r, nullptr) << c.Address;
        EXPECT_EQ(r->Country, c.Country) << c.Address;
        EXPECT_EQ(r->AS, c.AS) << c.Address;
        EXPECT_EQ(r->ASOrg, c.Org) << c.Address;
    }
    for (const char* none : {"192.0.3.1", "8.8.8.8", "2001:db9::1", "::1"})
        EXPECT_EQ(read.Table->Find(Addr(none)), nullptr) << none;
    // The writer keeps a network with a smaller one inside as the pieces around it: 5 IPv4
    // networks (192.0.2.0/24 in two halves) and 17 IPv6 ones (2001:db8::/32 around its /48).
    // The aliases of the IPv4 subtree in the IPv6 tree (::ffff:0:0/96, 2002::/16) are not walked.
    EXPECT_EQ(read.Table->Prefixes.Prefixes(), 22u);
}

TEST(GeoDatabase, AFileThatIsNoDatabaseIsRefusedWithWhy) {
    TTempFolder folder;
    test::WriteFile(folder / "bad.mmdb", "not a database at all");
    const TGeoRead bad = ReadGeoDatabase(folder / "bad.mmdb");
    EXPECT_FALSE(bad.Table);
    EXPECT_NE(bad.Error.find("metadata"), std::string::npos) << bad.Error;
    const TGeoRead missing = ReadGeoDatabase(folder / "missing.mmdb");
    EXPECT_FALSE(missing.Table);
    EXPECT_NE(missing.Error.find("No such file"), std::string::npos) << missing.Error;
}

TEST(GeoDatabase, AChangedDatabaseIsReadAgainAndRowsGetItsCountries) {
    TTempFolder folder;
    TEnrichmentSettings settings;
    settings.GeoDatabases.push_back(WriteDatabase(folder, "a"));
    settings.FileCheck = 1;
    test::TLogLines log;
    TEnrichment stage(settings, log.Sink());
    THeaderList headers = {{"IPV4_SRC_ADDR", 15, TFieldKind::fkIPv4},
                           {"IPV4_DST_ADDR", 15, TFieldKind::fkIPv4},
                           {"IPV6_SRC_ADDR", 39, TFieldKind::fkIPv6},
                           {"IPV6_DST_ADDR", 39, TFieldKind::fkIPv6}};
    TStreamEnrichment stream;
    stream.Inputs = EnrichmentInputsOf(headers);
    auto enrich = [&](TRow row) {
        TEnrichment::TView view = stage.Take();
        view.Append(stream, row);
        return row;
    };
    TRow v4 = enrich(TRow{"192.0.2.1", "198.51.100.9", "", ""});
    EXPECT_EQ(v4[4 + ecSrcCountry], "DE");
    EXPECT_EQ(v4[4 + ecDstCountry], "US");
    EXPECT_EQ(v4[4 + ecSrcAS], "64500");
    EXPECT_EQ(v4[4 + ecDstAS], "0");
    EXPECT_EQ(v4[4 + ecSrcASOrg], "Example Transit");
    TRow v6 = enrich(TRow{"", "", "2001:0DB8:0001:0000:0000:0000:0000:0001",
                          "2001:0DB8:FFFF:0000:0000:0000:0000:0001"});
    EXPECT_EQ(v6[4 + ecSrcCountry], "NO");
    EXPECT_EQ(v6[4 + ecDstCountry], "SE");
    EXPECT_EQ(v6[4 + ecDstAS], "64510");

    WriteDatabase(folder, "b");
    EXPECT_TRUE(test::WaitFor(
        [&] {
            return enrich(TRow{"192.0.2.1", "198.51.100.9", "", ""})[4 + ecDstCountry] == "JP";
        },
        std::chrono::seconds(10)));
    EXPECT_GE(stage.Stats(epGeo).Refreshes.load(), 2u);
    EXPECT_EQ(stage.Stats(epGeo).State.load(), static_cast<int>(TProviderState::psReady));
    EXPECT_TRUE(log.Has("Tallowmere-Test-Country-ASN"));
}

}  // namespace
}  // namespace tallowmere
