// tallowmere-loadgen: sends NetFlow V1, V5, V6, V7, V8 and V9 export datagrams and IPFIX messages
// (over UDP, IPFIX also over TCP) or syslog messages (over UDP or TCP) to a collector at a chosen
// rate, and can write the rows the collector must store for the NetFlow ones.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "tools/loadgen/TLoadGenerator.h"
#include "tools/loadgen/TLoadOptions.h"
#include "tools/loadgen/TTcpSender.h"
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

TTotals Run(const TLoadOptions& o, TLoadGenerator& gen, TSender& sender) {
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
            units += o.RatePerDatagram ? 1.0 : batch[n].PaceFlows;
            ++n;
        }
        if (n == 0) break;
        if (o.Rate > 0) {
            std::this_thread::sleep_until(start +
                                          std::chrono::duration_cast<TClock::duration>(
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
    return totals;
}

void PrintTotals(const std::vector<TTotals>& parts, double seconds) {
    TTotals t;
    for (const auto& p : parts) {
        t.Datagrams += p.Datagrams;
        t.Flows += p.Flows;
        t.Bytes += p.Bytes;
        t.Refused += p.Refused;
    }
    std::printf(
        "datagrams=%llu flows=%llu bytes=%llu refused=%llu seconds=%.3f "
        "flows_per_second=%.0f datagrams_per_second=%.0f\n",
        static_cast<unsigned long long>(t.Datagrams), static_cast<unsigned long long>(t.Flows),
        static_cast<unsigned long long>(t.Bytes), static_cast<unsigned long long>(t.Refused),
        seconds, seconds > 0 ? t.Flows / seconds : 0.0, seconds > 0 ? t.Datagrams / seconds : 0.0);
}

// Sender i of n: its own seed and its share of the rate and of the counts.
TLoadOptions ShareOf(const TLoadOptions& o, int i) {
    TLoadOptions s = o;
    const auto n = static_cast<std::uint64_t>(o.Threads);
    const auto share = [&](std::uint64_t total) {
        return total == 0 ? 0 : total / n + (static_cast<std::uint64_t>(i) < total % n ? 1 : 0);
    };
    s.Seed = o.Seed + static_cast<std::uint64_t>(i);
    s.Rate = o.Rate / static_cast<double>(n);
    s.Flows = share(o.Flows);
    s.Datagrams = share(o.Datagrams);
    s.MalformedCount = share(o.MalformedCount);
    return s;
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
    std::vector<TTotals> totals(static_cast<std::size_t>(options.Threads));
    std::vector<TLoadOptions> shares;
    std::vector<std::unique_ptr<TSender>> senders;
    for (int i = 0; i < options.Threads; ++i) {
        shares.push_back(ShareOf(options, i));
        bool opened = false;
        if (options.Tcp) {
            auto tcp = std::make_unique<TTcpSender>(options.Syslog ? options.SyslogFraming
                                                                   : TTcpFraming::tfNone);
            opened = tcp->Open(options.Host, options.Port, options.BindAddress, error);
            senders.push_back(std::move(tcp));
        } else {
            auto udp = std::make_unique<TUdpSender>();
            opened = udp->Open(options.Host, options.Port, options.BindAddress, error,
                               options.SourcePort);
            senders.push_back(std::move(udp));
        }
        if (!opened) {
            std::fprintf(stderr, "tallowmere-loadgen: %s\n", error.c_str());
            return 1;
        }
    }
    TSequenceSource sequence(options.Sequence);
    const auto start = TClock::now();
    std::unique_ptr<TLoadGenerator> first;
    {
        std::vector<std::jthread> threads;
        for (int i = 1; i < options.Threads; ++i) {
            threads.emplace_back([&, i] {
                TLoadGenerator gen(shares[i], senders[i]->IsIpv6(), sequence);
                totals[i] = Run(shares[i], gen, *senders[i]);
            });
        }
        first = std::make_unique<TLoadGenerator>(shares[0], senders[0]->IsIpv6(), sequence);
        totals[0] = Run(shares[0], *first, *senders[0]);
    }
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    if (!options.Quiet) PrintTotals(totals, seconds);
    if (!options.ExpectFolder.empty() &&
        !first->Expectation().WriteFiles(options.ExpectFolder, error)) {
        std::fprintf(stderr, "tallowmere-loadgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
