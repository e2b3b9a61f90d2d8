/*
 * Sorts the contents of an sFlow datagram into runs of rows and hands each run to the host for its
 * stream. Read checks the header, counts the numberings, then gathers offsets in one walk: flow
 * samples into one run, counter records into one run per layout. The values are decoded later by
 * the runs, from the same receive buffer. Streams are opened on first use and remembered in
 * FStreams until Restart.
 */
#include "decoding/sflow/TSFlowReader.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "decoding/sflow/TSFlowDatagram.h"
#include "decoding/sflow/TSFlowSampleRun.h"

namespace tallowmere {

std::unique_ptr<TReader> TSFlowReader::Make(TReaderHost& host, const TReaderOptions&) {
    return std::make_unique<TSFlowReader>(host);
}

// Reverses CounterStream: 0x7F001001 gives "sflowcounter1". Any number but FlowStream is taken as
// a counter stream.
std::string TSFlowReader::StreamName(int stream) {
    if (stream == FlowStream) return "sflowflow";
    return "sflowcounter" + std::to_string(stream - CounterStreamBase);
}

// Clearing FLimited with the map lets the limit be reported again once it is reached anew.
void TSFlowReader::Restart() {
    FStreams.clear();
    FLimited = false;
}

void TSFlowReader::Read(const TMessage& message) {
    if (!FHost.Decodes()) return;
    TSFlowDatagram datagram(message.Buffer, message.Size);
    const std::uint32_t version = datagram.Version();
    if (!datagram.HeaderFits()) {
        FHost.ReportMalformed(
            {version != TSFlowDatagram::Version5
                 ? "version " + std::to_string(version) + ", which is not decoded"
                 : "a datagram of " + std::to_string(datagram.Bytes().Size()) +
                       " bytes is too short for its header, or its agent address type is unknown"},
            "sFlow datagram");
        return;
    }
    const std::uint64_t agent = datagram.AgentKey();
    const std::uint32_t subAgent = datagram.SubAgentId();
    // The datagrams of each agent and sub-agent are numbered, and the samples of each source id
    // of each kind: the three numberings are kept apart by their top bits.
    FHost.CountSequence(TExportSequence{agent >> 2, datagram.Sequence(), 1, true});
    std::unique_ptr<TSFlowSampleRun> flows;
    std::vector<std::pair<const TSFlowCounterLayout*, std::unique_ptr<TSFlowSampleRun>>> counters;
    std::uint64_t rows = 0;
    datagram.Walk(
        [&](const TSFlowSampleHead& head, std::size_t offset) {
            // The multiplication spreads small ids over the high bits; without it the shift below
            // would give source indexes 4 to 7 one key.
            const std::uint64_t source =
                (std::uint64_t{head.SourceIdType} << 32 | head.SourceIdIndex) *
                0x9E3779B97F4A7C15ULL;
            // The shift frees the top two bits: 01 marks flow samples, 10 counter samples, and 00
            // is left to the datagrams.
            FHost.CountSequence(
                TExportSequence{(head.IsFlow ? 1ULL : 2ULL) << 62 | ((agent ^ source) >> 2),
                                head.Sequence, 1, false});
            // A counter sample makes no row itself; its records do, in the second callback.
            if (!head.IsFlow) return;
            if (!flows)
                flows = std::make_unique<TSFlowSampleRun>(message.Buffer, message.Size, nullptr);
            flows->AddFlowSample(offset);
            ++rows;
        },
        [&](const TSFlowSampleHead&, std::size_t offset, const TSFlowRecord& record) {
            const TSFlowCounterLayout* layout = FindSFlowCounterLayout(record.Format);
            auto run = std::find_if(counters.begin(), counters.end(),
                                    [&](const auto& c) { return c.first == layout; });
            if (run == counters.end()) {
                counters.emplace_back(layout, std::make_unique<TSFlowSampleRun>(
                                                  message.Buffer, message.Size, layout));
                // Growing the vector may invalidate run, so it is taken afresh.
                run = counters.end() - 1;
            }
            run->second->AddCounterRecord(offset, record);
            ++rows;
        });
    // Two flow samples and three counter records count as 5 rows, including those whose stream is
    // refused below.
    FHost.CountFlows(rows, 0);
    FHost.CountSkipped(datagram.SkippedSamples(), datagram.SkippedRecords());
    if (!datagram.Problems().empty()) FHost.ReportMalformed(datagram.Problems(), "sFlow datagram");
    // Without a stream (the output is closing) the rows go on to be refused and counted.
    if (flows) FHost.Queue(StreamOf(subAgent, FlowStream, nullptr), std::move(flows));
    for (auto& [layout, run] : counters)
        FHost.Queue(StreamOf(subAgent, CounterStream(layout->Format), layout), std::move(run));
}

TStreamRef TSFlowReader::StreamOf(std::uint32_t subAgent, int stream,
                                  const TSFlowCounterLayout* layout) {
    const std::uint64_t key = std::uint64_t{subAgent} << 32 | static_cast<std::uint32_t>(stream);
    const auto known = FStreams.find(key);
    // A remembered stream with handle 0 is asked for again, even when the map is full.
    if (known != FStreams.end() && known->second.Handle != 0) return known->second;
    if (known == FStreams.end() && FStreams.size() >= MaxStreams) {
        if (!FLimited)
            FHost.Report(TReportLevel::Error,
                         "This source sends more than " + std::to_string(MaxStreams) +
                             " sFlow streams (sub-agents and sample kinds); the samples of "
                             "further ones are not decoded");
        FLimited = true;
        // The refused key is not stored, so the map never grows past MaxStreams.
        return {};
    }
    // The sub-agent id is the stream's sender id, as the engine id is for NetFlow.
    const TStreamRef ref = FHost.Stream(
        stream, static_cast<int>(subAgent),
        layout ? TSFlowSampleRun::CounterFields(*layout) : TSFlowSampleRun::FlowFields());
    FStreams[key] = ref;
    return ref;
}

}  // namespace tallowmere
