// tallowmere-loadgen: sends NetFlow V1, V5, V6, V7, V8 and V9 export datagrams to a collector at
// a chosen rate, and can write the rows the collector must store for them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <thread>
#include <vector>

#include "tools/loadgen/TLoadGenerator.h"
#include "tools/loadgen/TLoadOptions.h"
#include "tools/loadgen/TUdpSender.h"

using namespace tallowmere::loadgen;
using TClock = std::chrono::steady_clock;

namespace {

struct TTotals {
    std::uint64_t Datagrams = 0;
    std::uint64_t Flows = 0;
    std::uint64_t Bytes = 0;
    std::uint64_t Refused = 0;
};

// About a millisecond of traffic per system call, and never more than the kernel batches well.
std::size_t BatchSize(const TLoadOptions& o) {
    if (o.Rate <= 0) return 64;
    const double perDatagram = o.RatePerDatagram ? 1.0 : 20.0;
    const double datagramsPerMs = o.Rate / perDatagram / 1000.0;
    return static_cast<std::size_t>(std::clamp(datagramsPerMs, 1.0, 64.0));
}

TTotals Run(const TLoadOptions& o, TLoadGenerator& gen, TUdpSender& sender) {
    TTotals totals;
    const auto start = TClock::now();
    const auto deadline = start + std::chrono::duration_cast<TClock::duration>(
                                      std::chrono::duration<double>(o.Duration));
    const std::size_t batchSize = BatchSize(o);
    std::vector<TOutgoing> batch(batchSize);
    std::vector<std::span<const std::uint8_t>> spans;
    double units = 0;  // flows or datagrams offered so far, for the pacing
    bool more = true;
    while (more) {
        std::size_t n = 0;
        const double unitsBefore = units;
        while (n < batchSize && (more = gen.Next(batch[n]))) {
            units += o.RatePerDatagram ? 1.0 : std::max(1, batch[n].Records);
            ++n;
        }
        if (n == 0) break;
        if (o.Rate > 0) {
            std::this_thread::sleep_until(
                start + std::chrono::duration_cast<TClock::duration>(
                            std::chrono::duration<double>(unitsBefore / o.Rate)));
        }
        spans.clear();
        for (std::size_t i = 0; i < n; ++i) {
            spans.emplace_back(batch[i].Bytes);
            totals.Flows += batch[i].Records;
            totals.Bytes += batch[i].Bytes.size();
        }
        totals.Datagrams += n;
        totals.Refused += sender.Send(spans);
        if (o.Duration > 0 && TClock::now() >= deadline) break;
    }
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    if (!o.Quiet) {
        std::printf("datagrams=%llu flows=%llu bytes=%llu refused=%llu seconds=%.3f "
                    "flows_per_second=%.0f datagrams_per_second=%.0f\n",
                    static_cast<unsigned long long>(totals.Datagrams),
                    static_cast<unsigned long long>(totals.Flows),
                    static_cast<unsigned long long>(totals.Bytes),
                    static_cast<unsigned long long>(totals.Refused), seconds,
                    seconds > 0 ? totals.Flows / seconds : 0.0,
                    seconds > 0 ? totals.Datagrams / seconds : 0.0);
    }
    return totals;
}

}  // namespace

int main(int argc, char** argv) {
    TLoadOptions options;
    bool help = false;
    std::string error;
    if (!ParseLoadOptions(argc, argv, options, help, error)) {
        std::fprintf(stderr, "tallowmere-loadgen: %s\n%s", error.c_str(), LoadOptionsUsage());
        return 2;
    }
    if (help) {
        std::fputs(LoadOptionsUsage(), stdout);
        return 0;
    }
    TUdpSender sender;
    if (!sender.Open(options.Host, options.Port, options.BindAddress, error)) {
        std::fprintf(stderr, "tallowmere-loadgen: %s\n", error.c_str());
        return 1;
    }
    TLoadGenerator gen(options, sender.IsIpv6());
    Run(options, gen, sender);
    if (!options.ExpectFolder.empty() &&
        !gen.Expectation().WriteFiles(options.ExpectFolder, error)) {
        std::fprintf(stderr, "tallowmere-loadgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
