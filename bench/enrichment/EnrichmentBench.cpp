// Prints what enrichment costs: longest-prefix lookups per second on one core over a full table
// (1,000,000 IPv4 and 200,000 IPv6 prefixes of lengths as a routing table has them), the time and
// memory to build it and to read it as a networks file, and the time to enrich one row with
// every provider on. With --write DIR [NETWORKS] it writes that networks file (or one of so many
// networks), a MaxMind-format test
// database and an enrichment file there instead, for scripts/bench-collector.sh --enrich DIR.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "enrichment/TEnrichment.h"
#include "enrichment/TNetworkTable.h"
#include "enrichment/TPrefixTable.h"

namespace tallowmere {
namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point since) {
    return std::chrono::duration<double>(TClock::now() - since).count();
}

long RssKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

struct TPrefix {
    TAddress Address;
    int Length;
};

// Lengths as a full table has them: most IPv4 prefixes /24, then /22, /23, /20 ...; IPv6 /48
// and /32 above all.
int V4Length(std::mt19937_64& random) {
    const unsigned r = static_cast<unsigned>(random() % 100);
    if (r < 58) return 24;
    if (r < 70) return 22;
    if (r < 80) return 23;
    if (r < 86) return 21;
    if (r < 91) return 20;
    if (r < 96) return 16 + static_cast<int>(random() % 4);
    if (r < 99) return 8 + static_cast<int>(random() % 8);
    return 25 + static_cast<int>(random() % 8);
}

int V6Length(std::mt19937_64& random) {
    const unsigned r = static_cast<unsigned>(random() % 100);
    if (r < 45) return 48;
    if (r < 65) return 32;
    if (r < 80) return 44 + static_cast<int>(random() % 4);
    if (r < 95) return 29 + static_cast<int>(random() % 15);
    return 49 + static_cast<int>(random() % 16);
}

std::vector<TPrefix> MakePrefixes(std::size_t v4, std::size_t v6) {
    std::mt19937_64 random(2027);
    std::vector<TPrefix> prefixes;
    prefixes.reserve(v4 + v6);
    for (std::size_t i = 0; i < v4; ++i) {
        TPrefix p{};
        p.Length = V4Length(random);
        // Unicast space, clustered as allocations are.
        std::uint32_t a = static_cast<std::uint32_t>(1 + random() % 223) << 24 |
                          static_cast<std::uint32_t>(random() & 0xFFFFFF);
        p.Address.V4 = a & (~0u << (32 - p.Length));
        prefixes.push_back(p);
    }
    for (std::size_t i = 0; i < v6; ++i) {
        TPrefix p{};
        p.Address.IsV6 = true;
        p.Length = V6Length(random);
        p.Address.V6[0] = static_cast<std::uint8_t>(0x20 + random() % 4);
        p.Address.V6[1] = static_cast<std::uint8_t>(random());
        for (std::size_t b = 2; b < 16; ++b) p.Address.V6[b] = static_cast<std::uint8_t>(random());
        for (int bit = p.Length; bit < 128; ++bit)
            p.Address.V6[static_cast<std::size_t>(bit / 8)] &=
                static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
        prefixes.push_back(p);
    }
    return prefixes;
}

// Addresses inside the table's prefixes (three in four) and anywhere (the rest).
std::vector<TAddress> MakeProbes(const std::vector<TPrefix>& prefixes, bool v6, std::size_t n) {
    std::mt19937_64 random(34);
    std::vector<const TPrefix*> family;
    for (const TPrefix& p : prefixes)
        if (p.Address.IsV6 == v6) family.push_back(&p);
    std::vector<TAddress> probes(n);
    for (TAddress& a : probes) {
        if (random() % 4 != 0) {
            a = family[random() % family.size()]->Address;
        } else {
            a.IsV6 = v6;
            a.V4 = static_cast<std::uint32_t>(random());
            a.V6[0] = static_cast<std::uint8_t>(0x20 + random() % 4);
        }
        a.V4 ^= static_cast<std::uint32_t>(random() & 0xFF);
        a.V6[15] = static_cast<std::uint8_t>(random());
    }
    return probes;
}

// IPv4 addresses as the load generator sends them: uniformly random over the whole space.
std::vector<TAddress> UniformV4(std::size_t n) {
    std::mt19937_64 random(35);
    std::vector<TAddress> probes(n);
    for (TAddress& a : probes) a.V4 = static_cast<std::uint32_t>(random());
    return probes;
}

// Addresses that repeat as real traffic's do: a pool of hosts drawn from probes, a few of them
// picked far more often than the rest (u cubed over the pool).
std::vector<TAddress> Repeating(const std::vector<TAddress>& probes, std::size_t pool,
                                std::size_t n) {
    std::mt19937_64 random(36);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<TAddress> out(n);
    for (TAddress& a : out) {
        const double x = u(random);
        a = probes[static_cast<std::size_t>(x * x * x * static_cast<double>(pool)) % pool];
    }
    return out;
}

void Lookups(const TPrefixTable& table, const std::vector<TAddress>& probes, const char* what) {
    std::uint64_t found = 0;
    const auto began = TClock::now();
    const int rounds = 4;
    for (int r = 0; r < rounds; ++r)
        for (const TAddress& a : probes) found += TPrefixTable::Found(table.Lookup(a)) ? 1 : 0;
    const double s = Seconds(began);
    std::printf("  %s lookups: %.1f million per second on one core (%.0f %% found)\n", what,
                static_cast<double>(probes.size()) * rounds / s / 1e6,
                100.0 * static_cast<double>(found) / (static_cast<double>(probes.size()) * rounds));
}

std::string NetworksText(const std::vector<TPrefix>& prefixes) {
    std::string text;
    text.reserve(prefixes.size() * 48);
    std::size_t i = 0;
    for (const TPrefix& p : prefixes) {
        text += FormatAddress(p.Address) + "/" + std::to_string(p.Length) + ",net-" +
                std::to_string(i) + ",role-" + std::to_string(i % 7) + ",site-" +
                std::to_string(i % 50) + ",emea,tenant-" + std::to_string(i % 300) + "," +
                std::to_string(64512 + i % 1000) + "\n";
        ++i;
    }
    return text;
}

int Write(const std::string& dir, std::size_t networks) {
    const std::vector<TPrefix> prefixes = MakePrefixes(networks * 5 / 6, networks / 6);
    std::ofstream(dir + "/networks.csv") << NetworksText(prefixes);
    const std::string mmdb =
        "perl " TM_SOURCE_DIR "/tests/enrichment/write-test-mmdb.pl " + dir + "/test.mmdb";
    if (std::system(mmdb.c_str()) != 0) return 1;
    std::ofstream conf(dir + "/enrichment.conf");
    conf << "[networks]\nfile = networks.csv\n[maxmind]\ndatabase = test.mmdb\n"
         << "[exporter 127.0.0.1]\nname = bench-exporter\n";
    for (int i = 0; i < 64; ++i)
        conf << "if." << i << " = et-0/0/" << i << "|port " << i << "|100000\n";
    std::printf("wrote %s/networks.csv (%zu networks), test.mmdb, enrichment.conf\n", dir.c_str(),
                prefixes.size());
    return 0;
}

int Run() {
    std::printf("Load: %s",
                [] {
                    std::ifstream f("/proc/loadavg");
                    std::string s;
                    std::getline(f, s);
                    return s + "\n";
                }()
                    .c_str());
    const std::vector<TPrefix> prefixes = MakePrefixes(1000000, 200000);
    const long before = RssKiB();
    auto began = TClock::now();
    TPrefixTable::TBuilder builder;
    for (std::size_t i = 0; i < prefixes.size(); ++i)
        builder.Add(prefixes[i].Address, prefixes[i].Length, static_cast<std::uint32_t>(i));
    const TPrefixTable table = builder.Build();
    const double build = Seconds(began);
    std::printf("Prefix table of 1,000,000 IPv4 and 200,000 IPv6 prefixes:\n");
    std::printf("  built in %.2f s, %.0f MiB (resident grew by %.0f MiB, builder included)\n",
                build, static_cast<double>(table.MemoryBytes()) / 1048576.0,
                static_cast<double>(RssKiB() - before) / 1024.0);
    const std::vector<TAddress> v4 = MakeProbes(prefixes, false, 1 << 24);
    Lookups(table, v4, "IPv4");
    Lookups(table, MakeProbes(prefixes, true, 1 << 22), "IPv6");
    Lookups(table, UniformV4(1 << 24), "IPv4, uniformly random (the load generator's)");
    Lookups(table, Repeating(v4, 4096, 1 << 24), "IPv4, 4,096 hosts repeating, skewed");

    const std::string text = NetworksText(prefixes);
    const long beforeFile = RssKiB();
    began = TClock::now();
    TNetworksRead read = ReadNetworks(text);
    std::printf(
        "Networks file of the same prefixes (%.0f MiB of text): read in %.2f s, %zu "
        "networks, resident grew by %.0f MiB\n",
        static_cast<double>(text.size()) / 1048576.0, Seconds(began), read.Table->Networks.size(),
        static_cast<double>(RssKiB() - beforeFile) / 1024.0);

    // One V9 row enriched with networks, a MaxMind-format database and the exporter table.
    char dir[] = "/tmp/tm-enrich-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    std::ofstream(std::string(dir) + "/networks.csv") << text;
    const std::string mmdb = "perl " TM_SOURCE_DIR "/tests/enrichment/write-test-mmdb.pl " +
                             std::string(dir) + "/t.mmdb";
    if (std::system(mmdb.c_str()) != 0) return 1;
    TEnrichmentSettings settings;
    settings.NetworksFile = std::string(dir) + "/networks.csv";
    settings.GeoDatabases.push_back(std::string(dir) + "/t.mmdb");
    TExporterSettings exporter;
    ParseAddressText("127.0.0.1", exporter.Address);
    exporter.Name = "bench";
    for (std::uint32_t i = 0; i < 64; ++i)
        exporter.Interfaces.push_back({i, "et-0/0/" + std::to_string(i), "port", 100000});
    settings.Exporters.push_back(exporter);
    TEnrichment stage(settings, nullptr);
    const THeaderList headers = {{"IPV4_SRC_ADDR", 15, TFieldKind::fkIPv4},
                                 {"IPV4_DST_ADDR", 15, TFieldKind::fkIPv4},
                                 {"INPUT_SNMP", 10, TFieldKind::fkDecimal, 4},
                                 {"OUTPUT_SNMP", 10, TFieldKind::fkDecimal, 4}};
    TStreamEnrichment stream;
    stream.Inputs = EnrichmentInputsOf(headers);
    stream.Sender = exporter.Address;
    stream.HasSender = true;
    const std::vector<TAddress> probes = MakeProbes(prefixes, false, 1 << 16);
    std::vector<std::string> texts;
    for (const TAddress& a : probes) texts.push_back(FormatAddress(a));
    TRow row;
    const std::size_t rows = 2000000;
    began = TClock::now();
    {
        TEnrichment::TView view = stage.Take();
        for (std::size_t i = 0; i < rows; ++i) {
            row.clear();
            row.push_back(texts[i & 0xFFFF]);
            row.push_back(texts[(i * 7) & 0xFFFF]);
            row.push_back(std::to_string(i & 63));
            row.push_back("2");
            view.Append(stream, row);
        }
    }
    const double enrich = Seconds(began);
    std::printf(
        "One row enriched by every provider (networks of 1,200,000 prefixes, a MaxMind "
        "database, 64 interfaces): %.0f ns (the row's own four values included)\n",
        enrich / static_cast<double>(rows) * 1e9);
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace tallowmere

int main(int argc, char** argv) {
    // --write DIR [NETWORKS]: 1,200,000 networks unless told.
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--write")
        return tallowmere::Write(argv[2], argc == 4 ? std::stoul(argv[3]) : 1200000);
    return tallowmere::Run();
}
