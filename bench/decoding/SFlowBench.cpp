// sFlow flow samples per second on one core: a datagram of 9 flow samples (a raw Ethernet, IPv4
// and TCP header and an extended switch record each, as a switch sends them), read as the
// receiver reads it (the datagram's samples found and their sequence numbers read) and as the
// decoders read it (one row per sample, filled again in place).
// Run:
// taskset -c 2 build/.../sflow_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "decoding/sflow/TSFlowDatagram.h"
#include "decoding/sflow/TSFlowSampleRun.h"
#include "tests/decoding/SFlowBuilders.h"

namespace tallowmere {
namespace {

using namespace test;

constexpr int Samples = 9;

std::vector<std::uint8_t> Datagram() {
    std::vector<TBytes> samples;
    for (int i = 0; i < Samples; ++i) {
        TDatagramBuilder sw;
        sw.U32(100 + i).U32(0).U32(100 + i).U32(0);
        const TBytes frame = EthernetFrame(
            0x0800, IPv4Packet(6, TcpHeader(static_cast<std::uint16_t>(40000 + i * 7919), 443,
                                            static_cast<std::uint8_t>(0x10 | i))));
        samples.push_back(SFlowItem(
            1, FlowSample({HeaderRecord(frame, 1, 64 + 97 * i), SFlowItem(1001, sw.Build())},
                          1000 + i)));
    }
    return InReceiveBuffer(SFlowDatagram(samples));
}

void FlowSamplesRefilled(benchmark::State& state) {
    const std::vector<std::uint8_t> buffer = Datagram();
    const std::size_t size = SFlowDatagram({}).size() + 144 * Samples;
    std::vector<TRow> rows(Samples);
    std::uint64_t sequences = 0;
    for (auto _ : state) {
        TSFlowDatagram datagram(buffer, size);
        TSFlowSampleRun run(buffer, size, nullptr);
        datagram.Walk(
            [&](const TSFlowSampleHead& head, std::size_t offset) {
                sequences += head.Sequence;
                run.AddFlowSample(offset);
            },
            [](const TSFlowSampleHead&, std::size_t, const TSFlowRecord&) {});
        for (int i = 0; i < run.Count(); ++i) run.FillRow(i, rows[static_cast<std::size_t>(i)]);
        benchmark::DoNotOptimize(rows.data());
    }
    benchmark::DoNotOptimize(sequences);
    if (rows[0].size() != sfFlowFieldCount) state.SkipWithError("the datagram was not read");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Samples);
}
BENCHMARK(FlowSamplesRefilled);

}  // namespace
}  // namespace tallowmere

BENCHMARK_MAIN();
