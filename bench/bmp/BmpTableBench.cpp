// A full table through one BMP session: 1,000,000 IPv4 and 200,000 IPv6 prefixes (by default)
// of a made-up Internet (origin ASes of many prefixes and of few, paths of 2 to 9 ASes through a
// core of transit ASes, most prefixes of an origin sharing its path), announced by one peer in
// UPDATEs of up to 12 prefixes that share attributes, and sent over a loopback TCP session to
// the listener. Prints the time until the published table holds every prefix, the growth of the
// process's resident memory, the table's own size, and longest-prefix lookups per second on one
// core. Prints figures; asserts nothing.
// With PEERS above 1 the session carries that many peers, each with the whole table (its own
// paths), so that every prefix has that many candidates for the winner.
//   bench_bmp_table [IPV4_PREFIXES [IPV6_PREFIXES [PEERS]]]
// With --feed PORT the same session goes to the BMP listener of a running collector on
// 127.0.0.1:PORT instead, and stays open until the process is ended (scripts/bench-collector.sh
// --bmp-table).
//   bench_bmp_table --feed PORT [IPV4_PREFIXES [IPV6_PREFIXES]]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>

#include "enrichment/bmp/TBmpListener.h"
#include "tests/bmp/BmpBuilder.h"
#include "tests/bmp/BmpSession.h"

using namespace tallowmere::bmp;
using namespace tallowmere::bmp::build;
using TClock = std::chrono::steady_clock;

namespace {

long StatusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string word;
    while (in >> word)
        if (word == key) {
            long value = 0;
            in >> value;
            return value;
        }
    return 0;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

double Seconds(TClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct TPrefixV {
    std::array<std::uint8_t, 16> Bytes{};
    std::uint8_t Length = 0;
};

// The made-up Internet: each origin has one to three paths; a prefix takes one of its origin's.
class TInternet {
  public:
    explicit TInternet(std::uint32_t seed) : FRandom(seed) {
        std::uniform_int_distribution<std::uint32_t> transit(1, 2000), length(1, 8);
        for (std::uint32_t origin = 0; origin < Origins; ++origin) {
            const std::uint32_t as = origin < 40000 ? 1000 + origin : 4200000000u + origin;
            const int paths = 1 + static_cast<int>(FRandom() % 3);
            for (int p = 0; p < paths; ++p) {
                std::vector<std::uint32_t> path{65000};
                for (std::uint32_t hop = 1, hops = length(FRandom); hop < hops; ++hop)
                    path.push_back(transit(FRandom) + 2000);
                path.push_back(as);
                FPaths[origin].push_back(path);
            }
        }
    }
    // Few origins hold many prefixes, most hold few (a Zipf-like pick).
    const std::vector<std::uint32_t>& PathFor() {
        const double u = std::uniform_real_distribution<double>(0, 1)(FRandom);
        const auto origin = static_cast<std::uint32_t>(std::pow(u, 3.0) * Origins) % Origins;
        const auto& paths = FPaths[origin];
        return paths[FRandom() % paths.size()];
    }
    std::mt19937_64& Random() { return FRandom; }

    static constexpr std::uint32_t Origins = 75000;

  private:
    std::mt19937_64 FRandom;
    std::vector<std::vector<std::vector<std::uint32_t>>> FPaths =
        std::vector<std::vector<std::vector<std::uint32_t>>>(Origins);
};

std::vector<TPrefixV> MakeV4(std::size_t count, std::mt19937_64& random) {
    std::unordered_set<std::uint64_t> seen;
    std::vector<TPrefixV> out;
    std::discrete_distribution<int> lengths(
        {1, 1, 2, 3, 6, 8, 10, 12, 15, 20, 60, 300});  // /13../24
    while (out.size() < count) {
        const int length = 13 + lengths(random);
        std::uint32_t address = static_cast<std::uint32_t>(random() % (223u << 24)) + (1u << 24);
        address &= ~0u << (32 - length);
        if (!seen.insert((std::uint64_t{address} << 8) | static_cast<unsigned>(length)).second)
            continue;
        TPrefixV prefix;
        for (int i = 0; i < 4; ++i)
            prefix.Bytes[i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
        prefix.Length = static_cast<std::uint8_t>(length);
        out.push_back(prefix);
    }
    return out;
}

std::vector<TPrefixV> MakeV6(std::size_t count, std::mt19937_64& random) {
    std::set<std::pair<std::uint64_t, int>> seen;
    std::vector<TPrefixV> out;
    std::discrete_distribution<int> lengths(
        {20, 3, 3, 4, 10, 10, 50});  // /32 /36 /40 /44 /46 /47 /48
    constexpr int Lengths[] = {32, 36, 40, 44, 46, 47, 48};
    while (out.size() < count) {
        const int length = Lengths[lengths(random)];
        std::uint64_t high = (0x2000ULL << 48) | (random() & 0x0fffffffffffffffULL);
        high &= ~0ULL << (64 - length);
        if (!seen.insert({high, length}).second) continue;
        TPrefixV prefix;
        for (int i = 0; i < 8; ++i)
            prefix.Bytes[i] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
        prefix.Length = static_cast<std::uint8_t>(length);
        out.push_back(prefix);
    }
    return out;
}

TBytes Nlri(const TPrefixV& prefix) {
    TBytes out;
    Put(out, prefix.Length, 1);
    for (int i = 0; i < (prefix.Length + 7) / 8; ++i)
        Put(out, prefix.Bytes[static_cast<std::size_t>(i)], 1);
    return out;
}

// The UPDATEs of one family: prefixes in runs of up to 12 that share a path.
TBytes Announcements(const std::vector<TPrefixV>& prefixes, bool v6, TInternet& internet,
                     const TBytes& peer, std::size_t& updates) {
    TBytes stream;
    for (std::size_t at = 0; at < prefixes.size();) {
        const auto& path = internet.PathFor();
        const std::size_t run =
            std::min<std::size_t>(1 + internet.Random()() % 12, prefixes.size() - at);
        TBytes nlri;
        for (std::size_t i = 0; i < run; ++i) Append(nlri, Nlri(prefixes[at + i]));
        at += run;
        const TBytes attributes = v6 ? Join({Origin(), AsPath(path), MpReach("2001:db8::1", nlri)})
                                     : Join({Origin(), AsPath(path), NextHop("192.0.2.1")});
        Append(stream, RouteMonitoring(peer, Update({}, attributes, v6 ? TBytes{} : nlri)));
        ++updates;
    }
    return stream;
}

// Sends the session to a collector's listener and holds it open until a signal ends the process.
int Feed(std::uint16_t port, const TBytes& stream) {
    const auto start = TClock::now();
    TBmpSession router(port);
    router.Send(stream);
    std::printf("feed: %.1f MB sent in %.2f s; the session stays open\n",
                static_cast<double>(stream.size()) / 1e6, Seconds(TClock::now() - start));
    std::fflush(stdout);
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t feed = 0;
    if (argc > 2 && std::string(argv[1]) == "--feed") {
        feed = static_cast<std::uint16_t>(std::stoul(argv[2]));
        argc -= 2;
        argv += 2;
    }
    const std::size_t v4Count = argc > 1 ? std::stoul(argv[1]) : 1'000'000;
    const std::size_t v6Count = argc > 2 ? std::stoul(argv[2]) : 200'000;
    const int peers = argc > 3 ? std::stoi(argv[3]) : 1;
    std::printf("load average before: %s\n", LoadAverage().c_str());

    TInternet internet(7);
    const auto v4 = MakeV4(v4Count, internet.Random());
    const auto v6 = MakeV6(v6Count, internet.Random());
    std::size_t updates = 0;
    TBytes stream = Initiation("bench-router");
    for (int p = 0; p < peers; ++p) {
        const TBytes peer = PeerHeader(("192.0.2." + std::to_string(2 + p)).c_str(), 65000);
        Append(stream, PeerUp(peer, 65000));
        Append(stream, Announcements(v4, false, internet, peer, updates));
        Append(stream, Announcements(v6, true, internet, peer, updates));
    }
    std::printf(
        "session: %d peer(s) of %zu IPv4 and %zu IPv6 prefixes in %zu UPDATEs, %.1f MB of BMP\n",
        peers, v4.size(), v6.size(), updates, static_cast<double>(stream.size()) / 1e6);
    if (feed != 0) return Feed(feed, stream);
    // The peak of resident memory counts from here (Linux: 5 into clear_refs resets it).
    std::ofstream("/proc/self/clear_refs") << "5";

    const long rssBefore = StatusKiB("VmRSS:");
    TBmpListenerOptions options;
    options.Address = "127.0.0.1";
    options.Port = 0;
    TBmpListener listener(options, [](int severity, const std::string& text) {
        if (severity > 2) std::fprintf(stderr, "%s\n", text.c_str());
    });
    if (!listener.Start()) {
        std::fprintf(stderr, "%s\n", listener.ErrorMsg().c_str());
        return 1;
    }
    const std::size_t total = v4.size() + v6.size();
    const std::size_t held = total * static_cast<std::size_t>(peers);
    const auto start = TClock::now();
    TBmpSession router(listener.Port());
    router.Send(stream);
    const auto sent = TClock::now();
    WaitFor([&] { return listener.Counts().Prefixes == held; }, std::chrono::seconds(600));
    const auto read = TClock::now();
    WaitFor([&] { return listener.Table()->Prefixes() == total; }, std::chrono::seconds(600));
    const auto published = TClock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the last publish settles
    const long rssAfter = StatusKiB("VmRSS:");
    const auto table = listener.Table();
    const auto counts = listener.Counts();

    std::printf(
        "load: all sent after %.2f s, all read after %.2f s, in a published table after %.2f s\n",
        Seconds(sent - start), Seconds(read - start), Seconds(published - start));
    std::printf("tables published during the load: %llu, the last built in %.0f ms\n",
                static_cast<unsigned long long>(counts.TablesPublished),
                counts.LastPublishMicros / 1000.0);
    std::printf("memory: resident %.1f MB more than before the listener (peak %.1f MB more)\n",
                static_cast<double>(rssAfter - rssBefore) / 1024.0,
                static_cast<double>(StatusKiB("VmHWM:") - rssBefore) / 1024.0);
    std::printf(
        "table: %zu prefixes, %zu distinct path and next-hop sets, %.1f MB of its own; malformed "
        "%llu\n",
        table->Prefixes(), table->PathSets(), static_cast<double>(table->Bytes()) / 1e6,
        static_cast<unsigned long long>(counts.Malformed));

    // Lookups: addresses drawn at random inside announced prefixes and anywhere.
    std::mt19937_64 random(11);
    std::vector<std::uint32_t> v4Keys(4'000'000);
    for (std::size_t i = 0; i < v4Keys.size(); ++i) {
        const auto& p = v4[random() % v4.size()];
        const std::uint32_t base = (std::uint32_t{p.Bytes[0]} << 24) |
                                   (std::uint32_t{p.Bytes[1]} << 16) |
                                   (std::uint32_t{p.Bytes[2]} << 8) | p.Bytes[3];
        v4Keys[i] = (i % 4 == 0) ? static_cast<std::uint32_t>(random())
                                 : base | static_cast<std::uint32_t>(random() & 0xff);
    }
    std::vector<TV6Key> v6Keys(2'000'000);
    for (std::size_t i = 0; i < v6Keys.size(); ++i) {
        TIpAddress address;
        address.Family = 6;
        address.Bytes = v6[random() % v6.size()].Bytes;
        v6Keys[i] = TV6Key::Of(address);
        v6Keys[i].Lo = random();
    }
    auto measure = [&](const char* what, auto& keys, auto find) {
        std::size_t found = 0;
        const auto begin = TClock::now();
        for (int pass = 0; pass < 3; ++pass)
            for (const auto& key : keys) found += find(key) != nullptr;
        const double seconds = Seconds(TClock::now() - begin);
        std::printf("lookups %s: %.1f million per second on one core (%.0f%% found)\n", what,
                    3.0 * static_cast<double>(keys.size()) / seconds / 1e6,
                    100.0 * static_cast<double>(found) / (3.0 * static_cast<double>(keys.size())));
    };
    measure("IPv4", v4Keys, [&](std::uint32_t key) { return table->FindV4(key); });
    // The load generator's addresses (uniformly random over the whole space), and addresses that
    // repeat as real traffic's do (4,096 hosts, a few picked far more often: u cubed).
    std::vector<std::uint32_t> uniform(v4Keys.size()), repeating(v4Keys.size());
    std::uniform_real_distribution<double> u(0, 1);
    for (std::size_t i = 0; i < uniform.size(); ++i) {
        uniform[i] = static_cast<std::uint32_t>(random());
        const double x = u(random);
        repeating[i] = v4Keys[static_cast<std::size_t>(x * x * x * 4096.0) % 4096];
    }
    measure("IPv4, uniformly random (the load generator's)", uniform,
            [&](std::uint32_t key) { return table->FindV4(key); });
    measure("IPv4, 4,096 hosts repeating, skewed", repeating,
            [&](std::uint32_t key) { return table->FindV4(key); });
    measure("IPv6", v6Keys, [&](const TV6Key& key) { return table->FindV6(key); });
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
}
