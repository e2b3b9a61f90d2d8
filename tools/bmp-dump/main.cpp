// tallowmere-bmp-dump: listens for BMP sessions as the collector does and prints what happens,
// and every route table it publishes: its counts, its routes (up to --routes N of them) and the
// route of each address given with --lookup. Runs until Ctrl-C or SIGTERM.
//   tallowmere-bmp-dump [--address A] [--port P] [--routes N] [--lookup ADDRESS]...
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "enrichment/bmp/TBmpListener.h"

using namespace tallowmere::bmp;

namespace {

// Set by the signal handlers and polled by the main loop; volatile sig_atomic_t is the plain type
// a handler may write.
volatile sig_atomic_t Stop = 0;

void PrintTable(const TRouteTable& table, const TBmpCounts& counts, std::size_t maxRoutes,
                const std::vector<TIpAddress>& lookups) {
    std::printf(
        "table %llu: %zu prefixes (%zu IPv4, %zu IPv6), %zu path sets; sessions %llu, "
        "peers up %llu, updates %llu, malformed %llu\n",
        static_cast<unsigned long long>(table.Generation()), table.Prefixes(),
        table.V4Routes().size(), table.V6Routes().size(), table.PathSets(),
        static_cast<unsigned long long>(counts.SessionsOpen),
        static_cast<unsigned long long>(counts.PeersUp),
        static_cast<unsigned long long>(counts.Updates),
        static_cast<unsigned long long>(counts.Malformed));
    // Counts over both address families, so maxRoutes limits the whole listing: with 50 allowed
    // and 40 IPv4 routes, at most 10 IPv6 routes follow.
    std::size_t shown = 0;
    for (const auto routes : {table.V4Routes(), table.V6Routes()})
        for (const TRoute& route : routes)
            if (shown++ < maxRoutes) std::printf("  %s\n", route.ToString().c_str());
    for (const TIpAddress& address : lookups) {
        const TRoute* route = table.Find(address);
        std::printf("  lookup %s: %s\n", address.ToString().c_str(),
                    route ? route->ToString().c_str() : "no route");
    }
    // Output to a pipe or a file is usually block-buffered; without the flush a table could stay
    // unseen until much later.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    TBmpListenerOptions options;
    std::size_t maxRoutes = 50;
    std::vector<TIpAddress> lookups;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last, without its value, fails this test in each branch and so ends in
        // the usage message.
        const bool hasValue = i + 1 < argc;
        if (arg == "--address" && hasValue) {
            options.Address = argv[++i];
        } else if (arg == "--port" && hasValue) {
            options.Port = static_cast<std::uint16_t>(std::stoul(argv[++i]));
        } else if (arg == "--routes" && hasValue) {
            maxRoutes = std::stoul(argv[++i]);
        } else if (arg == "--lookup" && hasValue) {
            lookups.push_back(TIpAddress::Parse(argv[++i]));
            // Family 0 marks a text that did not parse. The index has already moved on to the
            // value, so argv[i] in the message is the address itself.
            if (lookups.back().Family == 0) {
                std::fprintf(stderr, "tallowmere-bmp-dump: %s is not an address\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr,
                         "usage: tallowmere-bmp-dump [--address A] [--port P (%u)] [--routes N] "
                         "[--lookup ADDRESS]...\n",
                         DefaultBmpPort);
            return 2;
        }
    }
    // The handlers do nothing but set the flag; the loop then ends by itself and main returns
    // normally, which destroys the listener.
    signal(SIGINT, [](int) { Stop = 1; });
    signal(SIGTERM, [](int) { Stop = 1; });
    TBmpListener listener(options, [](int severity, const std::string& text) {
        std::fprintf(stderr, "[%s] %s\n",
                     severity >= 10  ? "E"
                     : severity == 3 ? "W"
                                     : "I",
                     text.c_str());
    });
    if (!listener.Start()) {
        std::fprintf(stderr, "tallowmere-bmp-dump: %s\n", listener.ErrorMsg().c_str());
        return 1;
    }
    // Starting from 0 means that a table of generation 0 is not printed; output begins with the
    // first other generation.
    std::uint64_t shown = 0;
    while (!Stop) {
        // Fetched once per pass, so the generation compared and the routes printed belong to the
        // same table. The counts are read separately.
        const auto table = listener.Table();
        if (table->Generation() != shown) {
            shown = table->Generation();
            PrintTable(*table, listener.Counts(), maxRoutes, lookups);
        }
        // Polling bounds the wait after a signal to about 100 ms. Tables replaced between two
        // passes are not printed, just the one current at the next pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}
