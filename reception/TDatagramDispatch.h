// Which decoder reads a source's datagram, by its version, and which of the router's streams
// its records go to: the fixed layouts of V1 to V8, the V9 and IPFIX templates the source
// announced, and for an sFlow source its sub-agents' flow and counter samples. The records are
// left in the batch for the decoders.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "decoding/SFlowFields.h"
#include "decoding/TNetFlowV9Template.h"
#include "decoding/TNetFlowV9TemplateList.h"
#include "decoding/TV9DataFlowSplitter.h"
#include "reception/TReceivedBatch.h"
#include "reception/TSourceLosses.h"
#include "reception/TSourceReports.h"

namespace tallowmere {

class TDataWriter;

class TDatagramDispatch {
  public:
    // index: the source's place among those of its socket (it tags the source's record runs);
    // address: its name at the router. Null writer: versions are reported, nothing is decoded.
    // sflow: the source sends sFlow, not NetFlow.
    TDatagramDispatch(std::size_t index, TDataWriter* writer, const std::string& address,
                      const TSourceReports& reports, TSourceLosses& losses, bool sflow = false);

    // Forgets the streams of a run before, as a new receiver would.
    void Restart();
    // Datagram i of the batch: reports a new version, counts and queues its records.
    void Dispatch(TReceivedBatch& batch, std::size_t i);

  private:
    void DecodeFixedLayout(std::uint16_t version, TReceivedBatch& batch, std::size_t i);
    void DecodeV9(TReceivedBatch& batch, std::size_t i);
    void DecodeIpfix(TReceivedBatch& batch, std::size_t i);
    void DispatchSFlow(TReceivedBatch& batch, std::size_t i);
    // The router's handle of a sub-agent's stream (flow samples, or counter records of a
    // format); 0 past the streams a source may have.
    int HandleOfSFlowStream(std::uint32_t subAgent, int stream, const TSFlowCounterLayout* layout);
    // Leaves the run of a data flowset (set) in the batch for the decoders.
    void QueueRecords(TReceivedBatch& batch, const TNetFlowV9TemplateList& templates,
                      std::uint16_t version, std::uint32_t domain, const TNetFlowV9Template& tpl,
                      const TV9DataFlowSplitter& records);
    void LimitTemplates(TNetFlowV9TemplateList& templates, const char* what);
    int HandleOfTemplate(const TNetFlowV9TemplateList& templates, std::uint16_t version,
                         std::uint32_t domain, const TNetFlowV9Template& tpl);
    void ReportMalformed(const std::vector<std::string>& problems,
                         const char* what = "IPFIX message");

    const std::size_t FIndex;
    TDataWriter* const FDataWriter;
    const std::string& FAddress;
    const TSourceReports& FReports;
    TSourceLosses& FLosses;
    const bool FSFlow;

    int FHandle = 0;
    int FLastVersion = -1;  // of the last datagram from the source; -1 before the first
    int FLastV8Aggregation = -1;
    std::unique_ptr<TNetFlowV9TemplateList> FV9Templates;     // null until the first V9 datagram
    std::unique_ptr<TNetFlowV9TemplateList> FIpfixTemplates;  // null until the first IPFIX one
    // The router's handle for each V9 or IPFIX template (by domain and ID) as last stored (by its
    // serial in the list): a data flowset of a known template finds its stream without building
    // its header list. Cleared with every change of version.
    struct TTemplateHandle {
        std::uint64_t Serial = 0;
        int Handle = 0;
    };
    std::unordered_map<std::uint64_t, TTemplateHandle> FV9Handles;
    // sFlow: the handle of each (sub-agent, stream) pair.
    std::unordered_map<std::uint64_t, int> FSFlowHandles;
    bool FSFlowStreamsLimited = false;
    // Malformed messages are reported at most once a second, with how many came meanwhile.
    std::chrono::steady_clock::time_point FLastMalformedReport{};
    std::uint64_t FMalformedSince = 0;
};

}  // namespace tallowmere
