// Syslog messages per second on one core, read into their row as the decoders read them: RFC
// 3164 messages with a year-less timestamp (the collector's local time, in the zone of TZ or
// the machine's) and RFC 5424 messages with a full one, one after another from a small set, so
// that their timestamps differ. Threads: the same on several cores at once, as the decoders of
// several sockets read them.
// Run:
// TZ=Europe/Berlin taskset -c 2 build/.../syslog_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoding/syslog/TSyslogParser.h"

namespace tallowmere {
namespace {

constexpr std::int64_t Received = 1792900000LL * 1000000;  // 2026-10-25, after the clock change

std::vector<std::string> Messages(bool bsd) {
    std::vector<std::string> messages;
    for (int i = 0; i < 64; ++i) {
        const std::string hour = std::to_string(10 + i % 12);
        const std::string minute = std::to_string(10 + i % 50);
        if (bsd) {
            messages.push_back("<34>Oct " + std::to_string(10 + i % 15) + " " + hour + ":" +
                               minute + ":0" + std::to_string(i % 10) +
                               " mymachine su[230]: 'su root' failed for lonvick on /dev/pts/8");
        } else {
            messages.push_back("<165>1 2026-10-" + std::to_string(10 + i % 15) + "T" + hour + ":" +
                               minute + ":0" + std::to_string(i % 10) +
                               ".003Z mymachine.example.com evntslog - ID47 [exampleSDID@32473 "
                               "iut=\"3\" eventSource=\"Application\"] An application event");
        }
    }
    return messages;
}

void Read(benchmark::State& state, bool bsd) {
    const std::vector<std::string> messages = Messages(bsd);
    TRow row;
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string& text = messages[next++ % messages.size()];
        const std::span<const std::uint8_t> bytes(
            reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        TSyslogParser parser(bytes, text.size(), Received, "192.0.2.7");
        parser.FillRow(0, row);
        benchmark::DoNotOptimize(row);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void Rfc3164YearLess(benchmark::State& state) {
    Read(state, true);
}
BENCHMARK(Rfc3164YearLess);
BENCHMARK(Rfc3164YearLess)->Threads(4);

void Rfc5424(benchmark::State& state) {
    Read(state, false);
}
BENCHMARK(Rfc5424);

}  // namespace
}  // namespace tallowmere

BENCHMARK_MAIN();
