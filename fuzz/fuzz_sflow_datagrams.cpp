// libFuzzer target: one sFlow datagram through the datagram reader and the rows of its flow
// samples and counter records. The input is copied into a buffer of exactly its size, so any
// read beyond it is reported; it is also read with version 5 set, so that it reaches the samples.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "decoding/sflow/SFlowFields.h"
#include "decoding/sflow/TSFlowDatagram.h"
#include "decoding/sflow/TSFlowSampleRun.h"

namespace {

using tallowmere::TRow;
using tallowmere::TSFlowSampleRun;

void CheckRows(const TSFlowSampleRun& run) {
    const std::size_t columns = run.Fields().size();
    if (run.GetRow(-1) || run.GetRow(run.Count())) __builtin_trap();
    TRow row;
    for (int i = 0; i < run.Count(); ++i) {
        if (!run.FillRow(i, row) || row.size() != columns) __builtin_trap();
    }
}

void Exercise(const std::vector<std::uint8_t>& datagram, std::size_t received) {
    tallowmere::TSFlowDatagram reader(datagram, received);
    TSFlowSampleRun flows(datagram, received, nullptr);
    std::map<std::uint32_t, std::unique_ptr<TSFlowSampleRun>> counters;
    reader.Walk(
        [&](const tallowmere::TSFlowSampleHead& head, std::size_t offset) {
            if (head.IsFlow) flows.AddFlowSample(offset);
        },
        [&](const tallowmere::TSFlowSampleHead&, std::size_t offset,
            const tallowmere::TSFlowRecord& record) {
            auto& run = counters[record.Format];
            if (!run)
                run = std::make_unique<TSFlowSampleRun>(
                    datagram, received, tallowmere::FindSFlowCounterLayout(record.Format));
            run->AddCounterRecord(offset, record);
        });
    (void)reader.AgentAddress();
    CheckRows(flows);
    for (const auto& [format, run] : counters) CheckRows(*run);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> datagram(data, data + size);
    Exercise(datagram, size);
    // A caller claiming more bytes than the buffer holds must not widen the reads.
    Exercise(datagram, size + 4096);
    if (size < 4) return 0;
    datagram[0] = datagram[1] = datagram[2] = 0;
    datagram[3] = 5;
    Exercise(datagram, size);
    return 0;
}
